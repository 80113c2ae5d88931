// The name-keyed hash table of the symbols that load modules link against.
// It owns its chains and, through them, its items; names are unique.
#pragma once
#include <stdint.h>
#include "oslib/symbols/HashTableItemList.h"

class VexTableOfSymbols {
public:
    static constexpr int defaultSize = 1499;

    // Without memory for the buckets the table stays empty and refuses items;
    // a size below 1 gives one bucket.
    VexTableOfSymbols();
    explicit VexTableOfSymbols(int size);
    ~VexTableOfSymbols();

    // 0 when added; -1 when not (a name already present, or no memory): the
    // item then stays the caller's.
    int addItem(HashTableItem* item);
    HashTableItem* getItem(const char* name);
    unsigned hashValue(const char* name) const;
    // One line per bucket on the console: "[index]:count".
    void statistics();
    unsigned numberOfBuckets() const { return size; }

private:
    VexTableOfSymbols(const VexTableOfSymbols&);
    VexTableOfSymbols& operator=(const VexTableOfSymbols&);
    void makeBuckets(int count);

    HashTableItemList** table;
    unsigned size;
};
