#include "oslib/symbols/HashTableItemList.h"

namespace {
bool sameName(const char* a, const char* b) {
    while (*a && *a == *b)
        ++a, ++b;
    return *a == *b;
}
}  // namespace

// The chain is taken apart node by node, so a long chain needs no deep stack.
HashTableItemList::~HashTableItemList() {
    HashTableItemList* rest = next;
    while (rest) {
        HashTableItemList* node = rest;
        rest = node->next;
        node->next = nullptr;
        delete node;
    }
    delete item;
}

HashTableItem* HashTableItemList::getItem(const char* name) {
    for (HashTableItemList* node = this; node; node = node->next)
        if (sameName(node->getName(), name))
            return node->item;
    return nullptr;
}
