/*
 * Spreads items over a power-of-two array of FD lists by the low bits of their key. Storing and
 * looking up pick the bucket with the same mask, and both fail until init has made buckets.
 */
#include "oslib/fdlist/KoralHashTable.h"

// The buckets go from the last to the first; the items are not destroyed.
KoralHashTable_Base::~KoralHashTable_Base() { delete[] buckets; }

int KoralHashTable_Base::init(unsigned size) {
    delete[] buckets;
    buckets = nullptr;
    bucketCount = 0;
    mask = 0;
    if (size > maximumBuckets)
        return -1;
    unsigned count = minimumBuckets;
    // A size of 100 gives 128 buckets and mask 127; size 0 keeps 16.
    while (count < size)
        count <<= 1;
    buckets = new KoralFDList_T_KoralHashTableItem[count];
    if (!buckets)
        return -1;
    bucketCount = count;
    mask = count - 1;
    return 0;
}

int KoralHashTable_Base::putItem(KoralHashTableItem* item) {
    if (!buckets)
        return -1;
    buckets[item->getKey() & mask].putLast(item);
    return 0;
}

KoralHashTableItem* KoralHashTable_Base::peekItem(uint32_t key) const {
    if (!buckets)
        return nullptr;
    KoralFDListIterator_T_KoralHashTableItem walk(buckets[key & mask]);
    // Keys may repeat: the walk starts at the front, so of equal keys the item put earliest is
    // found.
    for (; walk.peek(); walk.step())
        if (walk.peek()->getKey() == key)
            return walk.peek();
    return nullptr;
}

KoralHashTableItem* KoralHashTable_Base::getItem(uint32_t key) {
    KoralHashTableItem* item = peekItem(key);
    if (item)
        item->remove();
    return item;
}
