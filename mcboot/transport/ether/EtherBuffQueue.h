// The received Ethernet buffers waiting for the raw transport's signal, in
// arrival order, each with the interface it came in on. Items come from a
// spare list that starts with `initialItems` and may grow `extensions` times
// by `extendSize`, so at most initialItems + extensions * extendSize wait.
#pragma once
#include "prom/ether/NetMsg.h"

struct ListItem {
    NetMsg* dataM;
    int interface;
    ListItem* next;
};

class EtherBuffList {
public:
    EtherBuffList(int itemsPerExtension, int extensionsLeft)
        : extendSize(itemsPerExtension), extentions(extensionsLeft) {}
    ~EtherBuffList();
    void link(ListItem* item);  // appends
    ListItem* unlink();         // the first item, or null
    // Adds extendSize fresh items; false when no extension is left or memory is out.
    bool extend();
    bool isEmpty() const { return !list; }
    bool maxReached() const { return extentions <= 0; }

    ListItem* list = nullptr;
    ListItem* last = nullptr;
    int extendSize;
    int extentions;

private:
    static constexpr int maxBlocks = 8;
    ListItem* blocks[maxBlocks] = {};
    int noOfBlocks = 0;
};

class EtherBuffQueue {
public:
    static constexpr int initialItems = 20;
    static constexpr int extendSize = 20;
    static constexpr int extensions = 5;
    static constexpr int capacity = initialItems + extendSize * extensions;  // 120

    EtherBuffQueue();
    // Buffers still queued go back to their drivers.
    virtual ~EtherBuffQueue();
    // Queues a buffer; false when every place is taken (the buffer is not queued).
    bool enQueue(NetMsg* msg, int interface);
    // The oldest buffer, or null; its interface in `interface`.
    NetMsg* deQueue(int& interface);
    bool isEmpty() const { return list.isEmpty(); }
    bool isFull() const { return freeList.isEmpty() && freeList.maxReached(); }
    // Whether the spare items could be set up.
    bool usable() const { return !freeList.isEmpty(); }

private:
    EtherBuffList list;
    EtherBuffList freeList;
};
