// Base of the elements of a KoralSinglyLinkedList. A copy is never linked.
#pragma once

class KoralSinglyLinkedListItem {
public:
    KoralSinglyLinkedListItem() : next(nullptr) {}
    KoralSinglyLinkedListItem(const KoralSinglyLinkedListItem&) : next(nullptr) {}
    KoralSinglyLinkedListItem& operator=(const KoralSinglyLinkedListItem&) {
        next = nullptr;
        return *this;
    }
    // Leaves the link alone: unlink an item before destroying it.
    virtual ~KoralSinglyLinkedListItem();

    KoralSinglyLinkedListItem* getNext() const { return next; }

private:
    friend class KoralSinglyLinkedList;
    KoralSinglyLinkedListItem* next;
};
