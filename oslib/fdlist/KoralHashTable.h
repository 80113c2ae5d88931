// A hash table of KoralHashTableItem objects keyed by an unsigned number,
// one FD list per bucket. The table owns its bucket array, never the items.
#pragma once
#include <stdint.h>
#include "oslib/fdlist/KoralFDListIterator.h"
#include "oslib/fdlist/KoralHashTableItem.h"

using KoralFDList_T_KoralHashTableItem = KoralFDList_T<KoralHashTableItem>;
using KoralFDListIterator_T_KoralHashTableItem = KoralFDListIterator_T<KoralHashTableItem>;

class KoralHashTable_Base {
public:
    static constexpr uint32_t minimumBuckets = 16;
    // The most buckets a table may have (their array takes 128 MB).
    static constexpr uint32_t maximumBuckets = 1u << 24;

    // A table whose init fails has no buckets and refuses items.
    explicit KoralHashTable_Base(unsigned size) : buckets(nullptr), bucketCount(0), mask(0) { init(size); }
    KoralHashTable_Base() : buckets(nullptr), bucketCount(0), mask(0) {}
    ~KoralHashTable_Base();

    // Makes 16 buckets, doubled until not below size. 0, or -1 (and no
    // buckets) when size is above maximumBuckets or there is no memory.
    // Buckets made before are destroyed first.
    int init(unsigned size);
    // Links the item at the back of its bucket (taking it off any list):
    // 0, or -1 when the table has no buckets.
    int putItem(KoralHashTableItem* item);
    // The first item with the key, or 0; getItem also takes it out.
    KoralHashTableItem* peekItem(uint32_t key) const;
    KoralHashTableItem* getItem(uint32_t key);

    unsigned numberOfBuckets() const { return bucketCount; }
    uint32_t getMask() const { return mask; }

private:
    KoralHashTable_Base(const KoralHashTable_Base&);
    KoralHashTable_Base& operator=(const KoralHashTable_Base&);

    KoralFDList_T_KoralHashTableItem* buckets;
    unsigned bucketCount;
    uint32_t mask;
};
