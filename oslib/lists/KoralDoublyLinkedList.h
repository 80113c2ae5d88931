// An intrusive doubly linked list of KoralDoublyLinkedListItem objects,
// walked by KoralCursor objects that it corrects on every unlink. The list
// never owns its items; it owns the vector of its connected cursors.
// Operations that are given a cursor of another list, or an item that is
// visibly not where the operation needs it, change nothing and return 0.
#pragma once
#include "oslib/lists/BrenaLLVector.h"
#include "oslib/lists/KoralDoublyLinkedListItem.h"

class KoralDoublyLinkedList : public KoralListCursors {
public:
    using Item = KoralDoublyLinkedListItem;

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

    void resetToEnd(KoralCursor* cursor);

private:
    KoralDoublyLinkedList(const KoralDoublyLinkedList&);
    KoralDoublyLinkedList& operator=(const KoralDoublyLinkedList&);

    Item* cursorItem(const KoralCursor* cursor) const {
        return static_cast<Item*>(KoralListCursors::cursorItem(cursor));
    }
    bool holds(const Item* item) const;
    bool isFree(const Item* item) const { return !item->next && !item->prev && item != first; }
    void linkBetween(Item* item, Item* before, Item* after);
    Item* unlinkItem(Item* item);

    Item* first;
    Item* last;
    unsigned itemCount;
};
