// The abstract item of a VexTableOfSymbols: something with a name.
#pragma once

class HashTableItem {
public:
    virtual ~HashTableItem();
    // The item's name, NUL-terminated.
    virtual const char* getName() = 0;
    HashTableItem* getItem() { return this; }
};
