/*
 * Keeps untyped pointers in a doubly linked list by wrapping each one in a node. Insertions run
 * through store, which deletes the new node again when the base refuses to link it; removals run
 * through release, which reads the pointer before deleting the node. Removal by value walks with
 * searchCursor, and the insertions test that cursor first.
 */
#include "oslib/lists/KoralIndDoublyLinkedList.h"
#include "oslib/lists/BrenaDoublyLinkedNode.h"
#include "oslib/lists/KoralIndListNodes.h"

using namespace KoralIndListNodes;
using Node = BrenaDoublyLinkedNode;

KoralIndDoublyLinkedList::KoralIndDoublyLinkedList() : searchCursor(new KoralCursor) {}

KoralIndDoublyLinkedList::~KoralIndDoublyLinkedList() {
    // Each node is unlinked before its delete, because destroying an item leaves its neighbours'
    // links pointing at it.
    while (Base::Item* node = Base::unlinkFirst())
        delete node;
    delete searchCursor;
}

int KoralIndDoublyLinkedList::insertFirst(void* value) {
    return searchCursor && store<Node>(value, [this](Node* node) { return Base::insertFirst(node); });
}

int KoralIndDoublyLinkedList::insertLast(void* value) {
    return searchCursor && store<Node>(value, [this](Node* node) { return Base::insertLast(node); });
}

int KoralIndDoublyLinkedList::insertAfter(const KoralCursor* cursor, void* value) {
    return searchCursor && store<Node>(value, [&](Node* node) { return Base::insertAfter(cursor, node); });
}

int KoralIndDoublyLinkedList::insertBefore(const KoralCursor* cursor, void* value) {
    return searchCursor && store<Node>(value, [&](Node* node) { return Base::insertBefore(cursor, node); });
}

void* KoralIndDoublyLinkedList::unlinkFirst() { return release<Node>(Base::unlinkFirst()); }
void* KoralIndDoublyLinkedList::unlinkLast() { return release<Node>(Base::unlinkLast()); }
void* KoralIndDoublyLinkedList::unlink(KoralCursor* cursor) { return release<Node>(Base::unlink(cursor)); }

void* KoralIndDoublyLinkedList::unlink(void* value) {
    // The cast makes the helper use the base's next and unlink, which yield nodes; the versions
    // here hide them and yield stored pointers.
    return unlinkValue<Node>(static_cast<Base&>(*this), searchCursor, value);
}

void* KoralIndDoublyLinkedList::next(KoralCursor* cursor) { return valueOf<Node>(Base::next(cursor)); }
void* KoralIndDoublyLinkedList::previous(KoralCursor* cursor) { return valueOf<Node>(Base::previous(cursor)); }
void* KoralIndDoublyLinkedList::get(const KoralCursor* cursor) const { return valueOf<Node>(Base::get(cursor)); }
void* KoralIndDoublyLinkedList::getFirst() const { return valueOf<Node>(Base::getFirst()); }
void* KoralIndDoublyLinkedList::getLast() const { return valueOf<Node>(Base::getLast()); }
