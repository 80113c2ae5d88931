// The node in which a KoralIndDoublyLinkedList keeps one stored pointer.
#pragma once
#include "oslib/lists/KoralDoublyLinkedListItem.h"

class BrenaDoublyLinkedNode : public KoralDoublyLinkedListItem {
public:
    explicit BrenaDoublyLinkedNode(void* payload) : item(payload) {}
    ~BrenaDoublyLinkedNode() override;
    void* getItem() const { return item; }

private:
    void* item;
};
