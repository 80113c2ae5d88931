/*
 * Links items into a null-ended chain and keeps connected cursors usable as it changes. Insertions
 * end in linkBetween and unlinks in unlinkItem, which update links, ends and count together; their
 * callers first check the item's links or the cursor. Forward steps are left to the cursor's
 * stepForward, while backward steps are worked out here because they need the prev links.
 */
#include "oslib/lists/KoralDoublyLinkedList.h"

namespace {
void* successorOf(void* item) { return static_cast<KoralDoublyLinkedListItem*>(item)->getNext(); }
}  // namespace

KoralDoublyLinkedList::KoralDoublyLinkedList()
    : first(nullptr), last(nullptr), itemCount(0) {}

KoralDoublyLinkedList::~KoralDoublyLinkedList() {
    while (first) {
        Item* item = first;
        first = item->next;
        // Null links let isFree accept the item again later; the base destructor, which runs after
        // this one, disconnects the cursors.
        item->next = item->prev = nullptr;
    }
}

// Whether the item's neighbours (or the list ends) point back at it.
bool KoralDoublyLinkedList::holds(const Item* item) const {
    return (item->prev ? item->prev->next == item : first == item) &&
           (item->next ? item->next->prev == item : last == item);
}

void KoralDoublyLinkedList::linkBetween(Item* item, Item* before, Item* after) {
    // A null neighbour stands for a list end: in an empty list both are null, so the item becomes
    // first and last.
    item->prev = before;
    item->next = after;
    (before ? before->next : first) = item;
    (after ? after->prev : last) = item;
    ++itemCount;
}

int KoralDoublyLinkedList::insertFirst(Item* item) {
    if (!isFree(item))
        return 0;
    linkBetween(item, nullptr, first);
    return 1;
}

int KoralDoublyLinkedList::insertLast(Item* item) {
    if (!isFree(item))
        return 0;
    linkBetween(item, last, nullptr);
    return 1;
}

int KoralDoublyLinkedList::insertAfter(const KoralCursor* cursor, Item* item) {
    // Gives 0 right after the cursor's item was unlinked, so the insert is refused until the
    // cursor steps onto an item.
    Item* at = cursorItem(cursor);
    if (!at || !isFree(item))
        return 0;
    linkBetween(item, at, at->next);
    return 1;
}

int KoralDoublyLinkedList::insertBefore(const KoralCursor* cursor, Item* item) {
    Item* at = cursorItem(cursor);
    if (!at || !isFree(item))
        return 0;
    linkBetween(item, at->prev, at);
    return 1;
}

KoralDoublyLinkedList::Item* KoralDoublyLinkedList::unlinkItem(Item* item) {
    // Cursors are corrected while item->next still names the successor; a count of 1 means that
    // the list is about to become empty.
    correctForUnlink(item, item->next, itemCount == 1);
    (item->prev ? item->prev->next : first) = item->next;
    (item->next ? item->next->prev : last) = item->prev;
    --itemCount;
    item->next = item->prev = nullptr;
    return item;
}

KoralDoublyLinkedList::Item* KoralDoublyLinkedList::unlinkFirst() { return first ? unlinkItem(first) : nullptr; }
KoralDoublyLinkedList::Item* KoralDoublyLinkedList::unlinkLast() { return last ? unlinkItem(last) : nullptr; }

KoralDoublyLinkedList::Item* KoralDoublyLinkedList::unlink(Item* item) {
    return item && holds(item) ? unlinkItem(item) : nullptr;
}

// Leaves the cursor holding the successor, if any, so a loop of next and unlink reaches each
// following item.
KoralDoublyLinkedList::Item* KoralDoublyLinkedList::unlink(KoralCursor* cursor) {
    Item* item = cursorItem(cursor);
    return item ? unlinkItem(item) : nullptr;
}

KoralDoublyLinkedList::Item* KoralDoublyLinkedList::next(KoralCursor* cursor) {
    if (!isMine(cursor))
        return nullptr;
    return static_cast<Item*>(cursor->stepForward(first, successorOf));
}

KoralDoublyLinkedList::Item* KoralDoublyLinkedList::previous(KoralCursor* cursor) {
    if (!isMine(cursor))
        return nullptr;
    auto* item = static_cast<Item*>(cursor->getItemPointer());
    switch (cursor->getState()) {
    case KoralCursor::onItem:
    case KoralCursor::itemUnlinked:
        // Past the end, or after the tail was unlinked, the step back lands on the last item.
        if (!item) {
            cursor->setItemPointer(last);
            cursor->setState(KoralCursor::onItem);
            return last;
        }
        // This fits both states: with A, B, C and B just unlinked, item is C, whose prev is
        // already A.
        cursor->setItemPointer(item->prev);
        cursor->setState(item->prev ? KoralCursor::onItem : KoralCursor::atStart);
        return item->prev;
    case KoralCursor::listEmptied:
        cursor->setState(KoralCursor::atStart);
        return nullptr;
    default:
        return nullptr;
    }
}

KoralDoublyLinkedList::Item* KoralDoublyLinkedList::get(const KoralCursor* cursor) const { return cursorItem(cursor); }

void KoralDoublyLinkedList::resetToEnd(KoralCursor* cursor) {
    if (!isMine(cursor))
        return;
    // A null pointer with onItem means past the end, so previous gives the last item and next
    // gives 0.
    cursor->setItemPointer(nullptr);
    cursor->setState(KoralCursor::onItem);
}
