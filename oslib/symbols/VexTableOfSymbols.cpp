/*
 * Keeps named items in an array of bucket chains. Adding and looking up both hash the name to
 * choose a bucket and then compare names along its chain; adding looks the name up first, so a
 * name occurs once. A table whose bucket array could not be allocated has size 0, and every
 * operation tests for that or loops zero times.
 */
#include "oslib/symbols/VexTableOfSymbols.h"
#include "oslib/runtime/Ostream.h"

namespace {
Ostream console;

// The first r bytes in memory order set, as little-endian words.
constexpr uint32_t CharMask[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};

// The sign is extended on purpose of the cast: byte 0xE9 becomes 0xFFFFFFE9, so characters above
// 0x7F also affect the higher bits of the hash.
uint32_t widened(char c) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c))); }
}  // namespace

VexTableOfSymbols::VexTableOfSymbols() { makeBuckets(defaultSize); }
VexTableOfSymbols::VexTableOfSymbols(int bucketCount) { makeBuckets(bucketCount); }

void VexTableOfSymbols::makeBuckets(int count) {
    if (count < 1)
        count = 1;
    table = new HashTableItemList*[count];
    // A size of 0 marks the failed allocation for the other methods.
    size = table ? count : 0;
    for (unsigned i = 0; i < size; ++i)
        table[i] = nullptr;
}

VexTableOfSymbols::~VexTableOfSymbols() {
    // Deleting a chain's head also destroys the nodes behind it and their items.
    for (unsigned i = 0; i < size; ++i)
        delete table[i];
    delete[] table;
}

unsigned VexTableOfSymbols::hashValue(const char* name) const {
    uint32_t n = 0;
    while (name[n])
        ++n;
    // The length seeds the hash. For "main" it is 4 ^ 0x6D61696E = 0x6D61696A, which lands in
    // bucket 738 of 1499.
    uint32_t h = n;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
        h ^= widened(name[i]) << 24 ^ widened(name[i + 1]) << 16 ^ widened(name[i + 2]) << 8 ^ widened(name[i + 3]);
    if (n % 4)
        h ^= widened(name[i]) & CharMask[n % 4];
    // Avoids a division by zero in a table without buckets.
    return size ? h % size : 0;
}

HashTableItem* VexTableOfSymbols::getItem(const char* name) {
    if (!size)
        return nullptr;
    HashTableItemList* chain = table[hashValue(name)];
    return chain ? chain->getItem(name) : nullptr;
}

int VexTableOfSymbols::addItem(HashTableItem* item) {
    const char* name = item->getName();
    // Tested before a node is made, so a refused item has not been linked or taken over.
    if (!size || getItem(name))
        return -1;
    auto* node = new HashTableItemList(item);
    if (!node)
        return -1;
    // A reference to the bucket's head, so the new node goes in front and an empty bucket needs no
    // special case.
    HashTableItemList*& chain = table[hashValue(name)];
    node->setNextItem(chain);
    chain = node;
    return 0;
}

void VexTableOfSymbols::statistics() {
    for (unsigned i = 0; i < size; ++i) {
        int count = 0;
        for (HashTableItemList* node = table[i]; node; node = node->getNextItem())
            ++count;
        console << "[" << static_cast<int>(i) << "]:" << count << "\n";
    }
}
