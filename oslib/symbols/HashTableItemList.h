// One node of a VexTableOfSymbols bucket chain: an item and the next node.
#pragma once
#include "oslib/symbols/HashTableItem.h"

class HashTableItemList {
public:
    explicit HashTableItemList(HashTableItem* listed) : item(listed), next(nullptr) {}
    // Destroys the nodes behind this one and the items of all of them.
    ~HashTableItemList();

    // From this node along the chain: the first item of that name, or 0.
    HashTableItem* getItem(const char* name);
    const char* getName() { return item->getName(); }
    HashTableItem* getItemRef() { return item; }
    HashTableItemList* getNextItem() { return next; }
    void setNextItem(HashTableItemList* node) { next = node; }

private:
    HashTableItemList(const HashTableItemList&);
    HashTableItemList& operator=(const HashTableItemList&);
    HashTableItem* item;
    HashTableItemList* next;
};
