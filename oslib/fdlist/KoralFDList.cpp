/*
 * Edits the ring through its sentinel; each put unlinks the item first, so the neighbours are read
 * from a ring without it.
 */
#include "oslib/fdlist/KoralFDList.h"

void KoralFDList_Base::putFirst(KoralFDListItem* item) {
    item->remove();
    item->linkBetween(this, getNext());
}

void KoralFDList_Base::putLast(KoralFDListItem* item) {
    item->remove();
    item->linkBetween(getPrev(), this);
}

KoralFDListItem* KoralFDList_Base::getFirst() {
    KoralFDListItem* item = peekFirst();
    if (item)
        item->remove();
    return item;
}
