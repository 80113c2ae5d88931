/*
 * Exercises a hash table, a circular doubly linked list and a list iterator whose links live
 * inside the items themselves. The tests own the items and compare addresses to see which one a
 * call returned. An item is in one place at a time: putting it elsewhere takes it from its old
 * position, and destroying it takes it out. The table tests set up a TestKernel first, so that
 * allocation counts and forced failures can be checked. A seeded random run compares the table
 * with a plain vector of ids.
 */
#include "oslib/fdlist/KoralHashTable.h"
#include "oslib/tests/OslibTestKernel.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <vector>

namespace {

// The id tells entries with equal keys apart, which the key alone cannot do.
struct Entry : KoralHashTableItem {
    Entry(uint32_t entryKey, int entryId) : KoralHashTableItem(entryKey), id(entryId) {}
    int id;
};

TEST(HashTable, BucketCountIsAPowerOfTwoFromSixteen) {
    TestKernel kernel;
    // Sizes round up to a power of two and never below 16, so 16 stays 16 while 17 becomes 32.
    struct Case {
        unsigned size, buckets;
    } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {32, 32}, {33, 64}, {1000, 1024}};
    for (auto [size, buckets] : cases) {
        KoralHashTable_Base table(size);
        EXPECT_EQ(table.numberOfBuckets(), buckets) << size;
        // A power of two lets the mask pick the bucket: with 16 buckets the mask is 15, and key 21
        // lands in bucket 5.
        EXPECT_EQ(table.getMask(), buckets - 1) << size;
    }
    EXPECT_EQ(kernel.allocations, 0);
}

TEST(HashTable, SizesBeyondTheBoundAndFailedAllocationsAreRefused) {
    TestKernel kernel;
    Entry item(5, 0);
    // Rounding 0x80000001 up would need 2^32, which a 32-bit unsigned cannot hold, so such sizes
    // must be refused before rounding.
    for (unsigned size : {KoralHashTable_Base::maximumBuckets + 1, 0x80000001u, 0xFFFFFFFFu}) {
        KoralHashTable_Base table;
        EXPECT_EQ(table.init(size), -1) << size;
        EXPECT_EQ(table.numberOfBuckets(), 0u);
        EXPECT_EQ(table.putItem(&item), -1);
        EXPECT_EQ(table.peekItem(5), nullptr);
        EXPECT_EQ(table.getItem(5), nullptr);
    }
    // A constructor has no return value, so zero buckets is the sign that the array could not be
    // allocated.
    AllocationLimit none(kernel, 0);
    KoralHashTable_Base table(16);
    EXPECT_EQ(table.numberOfBuckets(), 0u);
    EXPECT_EQ(table.putItem(&item), -1);
    // A refused put must leave the item unlinked, or the item would claim a bucket that does not
    // exist.
    EXPECT_FALSE(item.onList());
}

TEST(HashTable, CollidingAndEqualKeysComeBackInPutOrder) {
    TestKernel kernel;
    // With 16 buckets, keys 5 and 21 share bucket 5, so a lookup has to compare keys and not just
    // take the first item there.
    Entry five(5, 1), twentyOne(21, 2), again(21, 3), other(21, 4);
    KoralHashTable_Base table(16);
    table.putItem(&five), table.putItem(&twentyOne), table.putItem(&again), table.putItem(&other);
    EXPECT_EQ(table.peekItem(5), &five);
    EXPECT_EQ(table.getItem(21), &twentyOne);
    table.putItem(&again);  // already in: moves behind `other`
    EXPECT_EQ(table.getItem(21), &other);
    EXPECT_EQ(table.getItem(21), &again);
    EXPECT_EQ(table.getItem(21), nullptr);
    {
        Entry doomed(37, 5);  // bucket 5 too
        table.putItem(&doomed);
    }  // destroyed while in its bucket: it leaves it
    EXPECT_EQ(table.peekItem(37), nullptr);
    EXPECT_EQ(table.getItem(5), &five);
    EXPECT_EQ(table.peekItem(5), nullptr);
}

// Random puts, gets, peeks and deletions against a list of (key, id) in put order.
TEST(HashTable, MatchesAModelOnRandomOperations) {
    TestKernel kernel;
    std::mt19937 random(14);
    std::vector<std::unique_ptr<Entry>> items;
    // The table below gets 32 buckets, and these keys reach only buckets 0 to 2 and 16 to 18: key
    // 3 * 16 + 2 = 50 gives 50 & 31 = 18.
    for (int i = 0; i < 64; ++i)
        items.push_back(std::make_unique<Entry>(random() % 40 * 16 + random() % 3, i));  // many collisions
    std::vector<int> model;  // ids in the table, in put order
    // Finds the oldest id with the key, the one getItem and peekItem must return among equal keys.
    auto firstWithKey = [&](uint32_t key) {
        auto it = std::find_if(model.begin(), model.end(), [&](int id) { return items[id]->getKey() == key; });
        return it;
    };
    {
        // The table dies before the items, so its destruction is also tested with entries still in
        // their buckets.
        KoralHashTable_Base table(20);
        for (int step = 0; step < 5000; ++step) {
            int id = random() % 64;
            uint32_t key = items[id]->getKey();
            auto found = firstWithKey(key);
            switch (random() % 4) {
            case 0:
                ASSERT_EQ(table.putItem(items[id].get()), 0);
                // A repeated put moves the item to the back, so the old position goes first and an
                // id appears at most once in the model.
                model.erase(std::remove(model.begin(), model.end(), id), model.end());
                model.push_back(id);
                break;
            case 1: {
                auto* got = static_cast<Entry*>(table.getItem(key));
                ASSERT_EQ(got ? got->id : -1, found == model.end() ? -1 : *found);
                if (got)
                    model.erase(found);
                break;
            }
            case 2: {
                auto* peeked = static_cast<Entry*>(table.peekItem(key));
                ASSERT_EQ(peeked ? peeked->id : -1, found == model.end() ? -1 : *found);
                break;
            }
            case 3:  // destroy and remake an item
                // The new entry keeps the key but is in no bucket until it is put; the old one
                // unlinks itself when the assignment destroys it.
                items[id] = std::make_unique<Entry>(key, id);
                model.erase(std::remove(model.begin(), model.end(), id), model.end());
                break;
            }
        }
        for (int id : model)
            EXPECT_TRUE(items[id]->onList());
    }
    EXPECT_EQ(kernel.allocations, 0);
}

struct Plain : KoralFDListItem {};

TEST(FDList, ItemsMoveBetweenListsAndRemoveThemselves) {
    Plain a, b, c;
    KoralFDList_Base one, other;
    EXPECT_TRUE(one.isEmpty());
    EXPECT_EQ(one.peekFirst(), nullptr);
    EXPECT_EQ(one.getFirst(), nullptr);
    one.putLast(&a), one.putLast(&b);
    other.putFirst(&c);
    other.putFirst(&a);  // taken from `one`
    EXPECT_EQ(one.peekFirst(), &b);
    EXPECT_EQ(other.getFirst(), &a);
    EXPECT_FALSE(a.onList());
    // An unlinked item points to itself, which is also why a second remove has nothing to change.
    EXPECT_EQ(a.getNext(), &a);
    b.remove();
    b.remove();  // not on a list: nothing
    EXPECT_TRUE(one.isEmpty());
    {
        KoralFDListItem joins(other);  // joins at the end
        EXPECT_EQ(c.getNext(), &joins);
    }
    // The list is a ring closed by its base item, so the last item's successor is the base and not
    // null.
    EXPECT_EQ(c.getNext(), other.getBaseItem());
    EXPECT_EQ(other.getPrev(), &c);
    other.getFirst();
}

TEST(FDListIterator, WalksWrapsAndEdits) {
    Plain a, b, c, d;
    KoralFDList_Base list;
    list.putLast(&a), list.putLast(&b), list.putLast(&c);
    KoralFDListIterator_Base it(list);
    EXPECT_EQ(it.peek(), &a);
    EXPECT_EQ(it.peekPrev(), nullptr);
    it.resetEnd();
    EXPECT_EQ(it.peek(), nullptr);
    EXPECT_EQ(it.remove(), nullptr);
    EXPECT_EQ(it.peekPrev(), &c);
    it.step();  // past the sentinel: wraps to the first item
    EXPECT_EQ(it.peek(), &a);
    // From a, the first step back reaches the sentinel and the second reaches c.
    it.stepBack();
    it.stepBack();
    EXPECT_EQ(it.peek(), &c);

    it.reset();
    it.step();  // on b
    it.insert(&d);  // before b, behind the iterator
    EXPECT_EQ(it.peek(), &b);
    EXPECT_EQ(it.peekPrev(), &d);
    EXPECT_EQ(it.remove(), &b);  // now on c
    EXPECT_EQ(it.peek(), &c);
    EXPECT_EQ(it.removePrev(), &d);
    // The list is now a, c with the iterator on c. The new item goes in before c and becomes
    // current, giving a, b, c.
    it.insertAfter(&b);
    EXPECT_EQ(it.peek(), &b);
    it.insert(&b);  // the current item itself: nothing
    std::vector<KoralFDListItem*> order;
    for (KoralFDListItem* at = list.getNext(); at != &list; at = at->getNext())
        order.push_back(at);
    EXPECT_EQ(order, (std::vector<KoralFDListItem*>{&a, &b, &c}));
    it.reset();
    EXPECT_EQ(it.removePrev(), nullptr);
    // Each remove advances to the following item, so the loop empties the list and ends when the
    // sentinel yields null.
    while (it.remove()) {
    }
    EXPECT_TRUE(list.isEmpty());
}

}  // namespace
