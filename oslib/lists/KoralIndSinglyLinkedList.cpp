/*
 * Stores untyped pointers in a singly linked list, one allocated node per pointer. The base does
 * the linking and cursor work on nodes, and the methods here translate between nodes and pointers
 * on the way in and out.
 */
#include "oslib/lists/KoralIndSinglyLinkedList.h"
#include "oslib/lists/BrenaSinglyLinkedNode.h"
#include "oslib/lists/KoralIndListNodes.h"

using namespace KoralIndListNodes;
using Node = BrenaSinglyLinkedNode;

KoralIndSinglyLinkedList::KoralIndSinglyLinkedList() : searchCursor(new KoralCursor) {}

KoralIndSinglyLinkedList::~KoralIndSinglyLinkedList() {
    // The base destructor merely clears the links of items it still finds, so nodes left to it
    // would leak.
    while (Base::Item* node = Base::unlinkFirst())
        delete node;
    delete searchCursor;
}

int KoralIndSinglyLinkedList::insertFirst(void* value) {
    return searchCursor && store<Node>(value, [this](Node* node) { return Base::insertFirst(node); });
}

int KoralIndSinglyLinkedList::insertLast(void* value) {
    return searchCursor && store<Node>(value, [this](Node* node) { return Base::insertLast(node); });
}

int KoralIndSinglyLinkedList::insertAfter(const KoralCursor* cursor, void* value) {
    return searchCursor && store<Node>(value, [&](Node* node) { return Base::insertAfter(cursor, node); });
}

void* KoralIndSinglyLinkedList::unlinkFirst() { return release<Node>(Base::unlinkFirst()); }
// The base searches from the front for the node's predecessor, so the cost grows with the node's
// position, unlike unlinkFirst.
void* KoralIndSinglyLinkedList::unlink(KoralCursor* cursor) { return release<Node>(Base::unlink(cursor)); }

void* KoralIndSinglyLinkedList::unlink(void* value) {
    // One walk finds the value; the base's unlink then makes a second walk to find the
    // predecessor.
    return unlinkValue<Node>(static_cast<Base&>(*this), searchCursor, value);
}

void* KoralIndSinglyLinkedList::next(KoralCursor* cursor) { return valueOf<Node>(Base::next(cursor)); }
void* KoralIndSinglyLinkedList::get(const KoralCursor* cursor) const { return valueOf<Node>(Base::get(cursor)); }
void* KoralIndSinglyLinkedList::getFirst() const { return valueOf<Node>(Base::getFirst()); }
void* KoralIndSinglyLinkedList::getLast() const { return valueOf<Node>(Base::getLast()); }
