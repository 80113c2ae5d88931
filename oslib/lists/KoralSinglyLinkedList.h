// An intrusive singly linked list of KoralSinglyLinkedListItem objects,
// walked by KoralCursor objects that it corrects on every unlink. The list
// never owns its items; it owns the vector of its connected cursors.
// Operations that are given a cursor of another list, or an item that is
// not where the operation needs it, change nothing and return 0.
#pragma once
#include "oslib/lists/BrenaLLVector.h"
#include "oslib/lists/KoralSinglyLinkedListItem.h"

class KoralSinglyLinkedList : public KoralListCursors {
public:
    using Item = KoralSinglyLinkedListItem;

    KoralSinglyLinkedList();
    // Disconnects every cursor and unlinks every item.
    ~KoralSinglyLinkedList();

    // 1, or 0 for an item that is linked already.
    int insertFirst(Item* item);
    int insertLast(Item* item);
    Item* unlinkFirst();
    // Searches the item's predecessor: 0 when the item is not on the list.
    Item* unlink(Item* item);
    Item* unlink(KoralCursor* cursor);
    int insertAfter(const KoralCursor* cursor, Item* item);

    Item* next(KoralCursor* cursor);
    Item* get(const KoralCursor* cursor) const;
    Item* getFirst() const { return first; }
    Item* getLast() const { return last; }
    unsigned numberOfElements() const { return itemCount; }



private:
    KoralSinglyLinkedList(const KoralSinglyLinkedList&);
    KoralSinglyLinkedList& operator=(const KoralSinglyLinkedList&);

    Item* cursorItem(const KoralCursor* cursor) const {
        return static_cast<Item*>(KoralListCursors::cursorItem(cursor));
    }
    bool isFree(const Item* item) const { return !item->next && item != last; }
    void linkAfter(Item* item, Item* before);
    Item* unlinkAfter(Item* before, Item* item);
    Item* unlinkFound(Item* item);

    Item* first;
    Item* last;
    unsigned itemCount;
};
