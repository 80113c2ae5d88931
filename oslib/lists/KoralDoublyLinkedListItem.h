// Base of the elements of a KoralDoublyLinkedList. A copy is never linked.
#pragma once

class KoralDoublyLinkedListItem {
public:
    KoralDoublyLinkedListItem() : next(nullptr), prev(nullptr) {}
    KoralDoublyLinkedListItem(const KoralDoublyLinkedListItem&) : next(nullptr), prev(nullptr) {}
    KoralDoublyLinkedListItem& operator=(const KoralDoublyLinkedListItem&) {
        next = prev = nullptr;
        return *this;
    }
    // Leaves the links alone: unlink an item before destroying it.
    virtual ~KoralDoublyLinkedListItem();

    KoralDoublyLinkedListItem* getNext() const { return next; }
    KoralDoublyLinkedListItem* getPrev() const { return prev; }

private:
    friend class KoralDoublyLinkedList;
    KoralDoublyLinkedListItem* next;
    KoralDoublyLinkedListItem* prev;
};
