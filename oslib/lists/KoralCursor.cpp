/*
 * Moves a position forward and repairs it when an item leaves the list. When a cursor's item goes,
 * correctForUnlink parks the successor in the cursor, and the next stepForward hands that out
 * instead of advancing, so unlinking during a walk does not skip the item after.
 */
#include "oslib/lists/KoralCursor.h"

KoralCursor& KoralCursor::operator=(const KoralCursor& other) {
    if (&other != this && other.listPtr == listPtr) {
        itemPointer = other.itemPointer;
        cursorState = other.cursorState;
    }
    return *this;
}

void* KoralCursor::stepForward(void* first, void* (*successor)(void*)) {
    switch (cursorState) {
    case onItem:
        if (!itemPointer)
            return nullptr;
        itemPointer = successor(itemPointer);
        return itemPointer;
    // With A, B, C and the cursor on B, unlinking B stores C; this step returns C, not the item
    // after it.
    case itemUnlinked:
        cursorState = onItem;
        return itemPointer;
    case atStart:
    case listEmptied:
        if (!first) {
            cursorState = atStart;
            return nullptr;
        }
        itemPointer = first;
        cursorState = onItem;
        return first;
    default:
        return nullptr;
    }
}

void KoralCursor::correctForUnlink(void* item, void* successor, bool lastItem) {
    // Also matches a parked successor that is unlinked in turn; the cursor then takes the one
    // after it.
    if (itemPointer == item) {
        itemPointer = lastItem ? nullptr : successor;
        cursorState = lastItem ? listEmptied : itemUnlinked;
    } else if (lastItem) {
        if (cursorState == onItem)
            cursorState = atStart;
        else if (cursorState == itemUnlinked)
            cursorState = listEmptied;
    }
}
