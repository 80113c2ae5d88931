/*
 * Keeps the ring whole as items join, leave or are destroyed; an unlinked item links to itself, so
 * a second remove does nothing.
 */
#include "oslib/fdlist/KoralFDListItem.h"
#include "oslib/fdlist/KoralFDList.h"

KoralFDListItem::KoralFDListItem(KoralFDList_Base& list) : prev(this), next(this) { list.putLast(this); }

KoralFDListItem::~KoralFDListItem() {
    if (next && onList()) {
        prev->next = next;
        next->prev = prev;
    }
    prev = next = nullptr;
}

void KoralFDListItem::remove() {
    if (!onList())
        return;
    prev->next = next;
    next->prev = prev;
    // Self-links are the state that onList reads as being off any list.
    prev = next = this;
}

void KoralFDListItem::linkBetween(KoralFDListItem* before, KoralFDListItem* after) {
    prev = before;
    next = after;
    before->next = this;
    after->prev = this;
}
