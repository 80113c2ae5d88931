// The node in which a KoralIndSinglyLinkedList keeps one stored pointer.
#pragma once
#include "oslib/lists/KoralSinglyLinkedListItem.h"

class BrenaSinglyLinkedNode : public KoralSinglyLinkedListItem {
public:
    explicit BrenaSinglyLinkedNode(void* payload) : item(payload) {}
    ~BrenaSinglyLinkedNode() override;
    void* getItem() const { return item; }

private:
    void* item;
};
