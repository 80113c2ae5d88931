// What the two indirect lists share: turning their nodes back into the
// stored pointers, and the search for a stored pointer through a cursor.
#pragma once
#include "oslib/lists/KoralCursor.h"

namespace KoralIndListNodes {

// The node's stored pointer, or 0 for no node.
template <class Node, class Item>
void* valueOf(Item* node) {
    return node ? static_cast<Node*>(node)->getItem() : nullptr;
}

// Destroys a node the list gave up and returns its stored pointer.
template <class Node, class Item>
void* release(Item* node) {
    void* value = valueOf<Node>(node);
    delete node;
    return value;
}

// Wraps the pointer in a new node and links it by `link`; 1, or 0 with
// nothing left allocated when there is no memory or the link is refused.
template <class Node, class Link>
int store(void* value, Link link) {
    Node* node = new Node(value);
    if (!node)
        return 0;
    if (link(node))
        return 1;
    delete node;
    return 0;
}

// Unlinks the first node from the start that holds value, walking with the
// list's own cursor so that the search takes part in cursor correction.
template <class Node, class List>
void* unlinkValue(List& list, KoralCursor* cursor, void* value) {
    if (!cursor || !list.connectCursor(cursor))
        return nullptr;
    void* found = nullptr;
    while (auto* node = list.next(cursor)) {
        if (static_cast<Node*>(node)->getItem() == value) {
            found = release<Node>(list.unlink(cursor));
            break;
        }
    }
    list.disconnectCursor(cursor);
    return found;
}

}  // namespace KoralIndListNodes
