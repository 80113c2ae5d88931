/*
 * Keeps received buffers in arrival order on one linked list and recycles emptied items through a
 * second, spare list. Items move between the two lists, but their memory belongs to the spare
 * list, whose destructor frees whole blocks. Nothing here locks, so callers guard against
 * interrupts themselves.
 */
#include "mcboot/transport/ether/EtherBuffQueue.h"

EtherBuffList::~EtherBuffList() {
    for (int i = 0; i < noOfBlocks; ++i)
        delete[] blocks[i];
}

void EtherBuffList::link(ListItem* item) {
    item->next = nullptr;
    if (last)
        last->next = item;
    else
        list = item;
    last = item;
}

ListItem* EtherBuffList::unlink() {
    ListItem* item = list;
    if (!item)
        return nullptr;
    list = item->next;
    if (!list)
        last = nullptr;
    item->next = nullptr;
    return item;
}

bool EtherBuffList::extend() {
    if (maxReached() || noOfBlocks >= maxBlocks)
        return false;
    ListItem* block = new ListItem[extendSize];
    if (!block)
        return false;
    --extentions;
    blocks[noOfBlocks++] = block;
    for (int i = 0; i < extendSize; ++i)
        link(&block[i]);
    return true;
}

// The constructor uses the first of 6 allowed extensions for the initial 20 items; 5 remain,
// giving 20 + 5 * 20 = 120 places.
EtherBuffQueue::EtherBuffQueue() : list(0, 0), freeList(extendSize, extensions + 1) { freeList.extend(); }

EtherBuffQueue::~EtherBuffQueue() {
    int interface;
    while (NetMsg* msg = deQueue(interface))
        if (msg->deallocate)
            msg->deallocate(msg);
}

bool EtherBuffQueue::enQueue(NetMsg* msg, int interface) {
    // Grows only once the spare items have run out; on false the caller still owns the buffer.
    if (freeList.isEmpty() && !freeList.extend())
        return false;
    ListItem* item = freeList.unlink();
    item->dataM = msg;
    item->interface = interface;
    list.link(item);
    return true;
}

NetMsg* EtherBuffQueue::deQueue(int& interface) {
    ListItem* item = list.unlink();
    if (!item)
        return nullptr;
    NetMsg* msg = item->dataM;
    interface = item->interface;
    item->dataM = nullptr;
    freeList.link(item);
    return msg;
}
