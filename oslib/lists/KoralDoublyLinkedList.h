// An intrusive doubly linked list of KoralDoublyLinkedListItem objects,
// walked by KoralCursor objects that it corrects on every unlink. The list
// never owns its items; it owns the vector of its connected cursors.
// Operations that are given a cursor of another list, or an item that is
// visibly not where the operation needs it, change nothing and return 0.
#pragma once
#include "oslib/lists/KoralCursor.h"
#include "oslib/lists/KoralDoublyLinkedListItem.h"

class BrenaLLVector;

class KoralDoublyLinkedList {
public:
    using Item = KoralDoublyLinkedListItem;

    // Without memory for the cursor vector the list works but refuses cursors.
    KoralDoublyLinkedList();
    // Disconnects every cursor and unlinks every item.
    ~KoralDoublyLinkedList();

    // 1, or 0 for an item that is linked already.
    int insertFirst(Item* item);
    int insertLast(Item* item);
    Item* unlinkFirst();
    Item* unlinkLast();
    Item* unlink(Item* item);
    Item* unlink(KoralCursor* cursor);
    int insertAfter(const KoralCursor* cursor, Item* item);
    int insertBefore(const KoralCursor* cursor, Item* item);

    Item* next(KoralCursor* cursor);
    Item* previous(KoralCursor* cursor);
    Item* get(const KoralCursor* cursor) const;
    Item* getFirst() const { return first; }
    Item* getLast() const { return last; }
    unsigned numberOfElements() const { return itemCount; }

    int connectCursor(KoralCursor* cursor);
    void disconnectCursor(KoralCursor* cursor);
    void resetToStart(KoralCursor* cursor);
    void resetToEnd(KoralCursor* cursor);

    // The cursor vector, for inspection.
    const BrenaLLVector* cursors() const { return vec; }

private:
    KoralDoublyLinkedList(const KoralDoublyLinkedList&);
    KoralDoublyLinkedList& operator=(const KoralDoublyLinkedList&);

    bool isMine(const KoralCursor* cursor) const { return cursor->getListPtr() == this; }
    Item* cursorItem(const KoralCursor* cursor) const;
    bool holds(const Item* item) const;
    bool isFree(const Item* item) const { return !item->next && !item->prev && item != first; }
    void linkBetween(Item* item, Item* before, Item* after);
    Item* unlinkItem(Item* item);

    Item* first;
    Item* last;
    unsigned itemCount;
    BrenaLLVector* vec;
};
