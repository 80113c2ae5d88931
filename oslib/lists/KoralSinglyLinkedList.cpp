/*
 * Chains caller-supplied items through their own next field. Insertions check the item and meet in
 * linkAfter; removals determine the predecessor and meet in unlinkAfter, which also corrects the
 * cursors. Those two helpers keep first, last and itemCount in step.
 */
#include "oslib/lists/KoralSinglyLinkedList.h"

namespace {
// Lets the cursor, which handles items as untyped pointers, advance without knowing their type.
void* successorOf(void* item) { return static_cast<KoralSinglyLinkedListItem*>(item)->getNext(); }
}  // namespace

KoralSinglyLinkedList::KoralSinglyLinkedList()
    : first(nullptr), last(nullptr), itemCount(0) {}

KoralSinglyLinkedList::~KoralSinglyLinkedList() {
    while (first) {
        Item* item = first;
        first = item->next;
        // Cleared so that the item counts as unlinked and can be inserted again; isFree rejects a
        // non-null next.
        item->next = nullptr;
    }
}

// Links the item behind `before`, or at the front when it is 0.
void KoralSinglyLinkedList::linkAfter(Item* item, Item* before) {
    // Refers to the link that must point at the item. Putting X after A in the list A, B binds it
    // to A's next, so X gets B as successor and A gets X. On an empty list insertLast passes a
    // null last, and the item becomes first.
    Item*& link = before ? before->next : first;
    item->next = link;
    link = item;
    if (!item->next)
        last = item;
    ++itemCount;
}

int KoralSinglyLinkedList::insertFirst(Item* item) {
    // The tail has a null next just like an unlinked item, which is why isFree also compares with
    // last.
    if (!isFree(item))
        return 0;
    linkAfter(item, nullptr);
    return 1;
}

int KoralSinglyLinkedList::insertLast(Item* item) {
    if (!isFree(item))
        return 0;
    linkAfter(item, last);
    return 1;
}

int KoralSinglyLinkedList::insertAfter(const KoralCursor* cursor, Item* item) {
    Item* at = cursorItem(cursor);
    if (!at || !isFree(item))
        return 0;
    linkAfter(item, at);
    return 1;
}

// Unlinks the item behind `before` (the first item when it is 0).
KoralSinglyLinkedList::Item* KoralSinglyLinkedList::unlinkAfter(Item* before, Item* item) {
    // Must run before the links and count change: it needs the item's successor, and a count of 1
    // still means that this is the only item.
    correctForUnlink(item, item->next, itemCount == 1);
    (before ? before->next : first) = item->next;
    // Removing the only item has a null before, so first and last both become null.
    if (last == item)
        last = before;
    --itemCount;
    item->next = nullptr;
    return item;
}

KoralSinglyLinkedList::Item* KoralSinglyLinkedList::unlinkFound(Item* item) {
    Item* before = nullptr;
    for (Item* at = first; at; before = at, at = at->next)
        if (at == item)
            return unlinkAfter(before, item);
    return nullptr;
}

KoralSinglyLinkedList::Item* KoralSinglyLinkedList::unlinkFirst() { return first ? unlinkAfter(nullptr, first) : nullptr; }

KoralSinglyLinkedList::Item* KoralSinglyLinkedList::unlink(Item* item) { return item ? unlinkFound(item) : nullptr; }

KoralSinglyLinkedList::Item* KoralSinglyLinkedList::unlink(KoralCursor* cursor) {
    Item* item = cursorItem(cursor);
    return item ? unlinkFound(item) : nullptr;
}

KoralSinglyLinkedList::Item* KoralSinglyLinkedList::next(KoralCursor* cursor) {
    if (!isMine(cursor))
        return nullptr;
    return static_cast<Item*>(cursor->stepForward(first, successorOf));
}

KoralSinglyLinkedList::Item* KoralSinglyLinkedList::get(const KoralCursor* cursor) const { return cursorItem(cursor); }

