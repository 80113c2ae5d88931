/*
 * Edits the list at a position that must itself stay linked, since steps and inserts go through
 * its links.
 */
#include "oslib/fdlist/KoralFDListIterator.h"

KoralFDListItem* KoralFDListIterator_Base::remove() {
    KoralFDListItem* item = peek();
    if (item) {
        // Moves on first, because remove makes the item's next point to itself.
        current = item->next;
        item->remove();
    }
    return item;
}

KoralFDListItem* KoralFDListIterator_Base::removePrev() {
    KoralFDListItem* item = peekPrev();
    if (item)
        item->remove();
    return item;
}

// Inserting the current item itself would take the position off the list.
void KoralFDListIterator_Base::insert(KoralFDListItem* item) {
    if (item == current || item == list)
        return;
    // When item already is the predecessor, current->prev has to be read after this.
    item->remove();
    item->linkBetween(current->prev, current);
}

void KoralFDListIterator_Base::insertAfter(KoralFDListItem* item) {
    insert(item);
    current = item;
}
