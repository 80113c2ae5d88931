// Walks and edits a KoralFDList_Base. The position is an item of the list or
// the sentinel (the end); stepping past the sentinel wraps round the ring.
#pragma once
#include "oslib/fdlist/KoralFDList.h"

class KoralFDListIterator_Base {
public:
    explicit KoralFDListIterator_Base(KoralFDList_Base& walked) : list(&walked), current(walked.getNext()) {}

    void reset() { current = list->getNext(); }
    void resetEnd() { current = list->getBaseItem(); }
    // The current item, or 0 at the end.
    KoralFDListItem* peek() const { return current == list ? nullptr : current; }
    // The item before the current one, or 0 when that is the sentinel.
    KoralFDListItem* peekPrev() const { return current->prev == list ? nullptr : current->prev; }
    void step() { current = current->next; }
    void stepBack() { current = current->prev; }

    // Removes and returns the current item and moves to its successor; 0 at the end.
    KoralFDListItem* remove();
    // Removes and returns the item before the current one, or 0.
    KoralFDListItem* removePrev();
    // Links the item (taken off any list) just before the current position.
    void insert(KoralFDListItem* item);
    // The same, then the item becomes the current position.
    void insertAfter(KoralFDListItem* item);

private:
    KoralFDList_Base* list;
    KoralFDListItem* current;
};

template <class T>
class KoralFDListIterator_T : public KoralFDListIterator_Base {
public:
    explicit KoralFDListIterator_T(KoralFDList_T<T>& walked) : KoralFDListIterator_Base(walked) {}
    T* peek() const { return static_cast<T*>(KoralFDListIterator_Base::peek()); }
    T* peekPrev() const { return static_cast<T*>(KoralFDListIterator_Base::peekPrev()); }
    T* remove() { return static_cast<T*>(KoralFDListIterator_Base::remove()); }
    T* removePrev() { return static_cast<T*>(KoralFDListIterator_Base::removePrev()); }
    void insert(T* item) { KoralFDListIterator_Base::insert(item); }
    void insertAfter(T* item) { KoralFDListIterator_Base::insertAfter(item); }
};
