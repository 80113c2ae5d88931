// A circular doubly linked list that is its own sentinel: next is the first
// item, prev the last, and an empty list links to itself. No bookkeeping
// beyond the links; the list never owns its items.
#pragma once
#include "oslib/fdlist/KoralFDListItem.h"

class KoralFDList_Base : public KoralFDListItem {
public:
    KoralFDList_Base() {}
    // The sentinel leaves the ring; the items stay linked among themselves.
    ~KoralFDList_Base() {}

    // Take the item off any list, then link it at the front or the back.
    void putFirst(KoralFDListItem* item);
    void putLast(KoralFDListItem* item);
    // Removes and returns the first item, or 0 when empty.
    KoralFDListItem* getFirst();
    KoralFDListItem* peekFirst() const { return isEmpty() ? nullptr : getNext(); }
    bool isEmpty() const { return !onList(); }
    KoralFDListItem* getBaseItem() { return this; }
};

// The list of one item type: adds nothing but the type.
template <class T>
class KoralFDList_T : public KoralFDList_Base {
public:
    void putFirst(T* item) { KoralFDList_Base::putFirst(item); }
    void putLast(T* item) { KoralFDList_Base::putLast(item); }
    T* getFirst() { return static_cast<T*>(KoralFDList_Base::getFirst()); }
    T* peekFirst() const { return static_cast<T*>(KoralFDList_Base::peekFirst()); }
};
