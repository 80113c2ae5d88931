// A position in a KoralDoublyLinkedList or KoralSinglyLinkedList that stays
// valid while the list changes: the list corrects its connected cursors on
// every unlink.
#pragma once

class KoralCursor {
public:
    enum State {
        notConnected = 0,
        onItem = 1,        // on itemPointer, or past the end when it is 0
        itemUnlinked = 3,  // itemPointer holds the unlinked item's successor
        atStart = 5,       // before the first item
        listEmptied = 7,   // the list became empty under the cursor
    };

    KoralCursor() : itemPointer(nullptr), cursorState(notConnected), listPtr(nullptr) {}
    // Copies position and state only from a cursor of the same list.
    KoralCursor& operator=(const KoralCursor& other);

    void setItemPointer(void* item) { itemPointer = item; }
    void* getItemPointer() const { return itemPointer; }
    void setState(int state) { cursorState = state; }
    int getState() const { return cursorState; }
    void setListPtr(const void* list) { listPtr = list; }
    const void* getListPtr() const { return listPtr; }

    // Forward step shared by both lists: first is the list's first item,
    // successor gives the item after a given one.
    void* stepForward(void* first, void* (*successor)(void*));
    // The correction for an unlink of item, whose successor is given;
    // lastItem tells that the list becomes empty.
    void correctForUnlink(void* item, void* successor, bool lastItem);

private:
    KoralCursor(const KoralCursor&);  // cursors are not copied

    void* itemPointer;
    int cursorState;
    const void* listPtr;
};
