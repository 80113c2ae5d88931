/*
 * Checks a bounded set of ints that hands its members back in the order they were put. Fixed cases
 * come first, then random operations run against a std::deque as the model, then sets that got no
 * storage. Each test makes its TestKernel before any set. A copy from readTop ends in -1 and goes
 * back through oslib_ZdaPv.
 */
#include "mcboot/codec/VexMulticastNumberSet.h"
#include "oslib/tests/OslibTestKernel.h"
#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <random>

namespace {

// Reads the copy up to its -1 and frees it. The loop dereferences the result at once, so this must
// not be used on a set whose readTop returns null.
std::vector<int> top(const VexMulticastNumberSet& set, int depth) {
    int* array = set.readTop(depth);
    std::vector<int> values;
    for (int* at = array; *at != -1; ++at)
        values.push_back(*at);
    oslib_ZdaPv(array);
    return values;
}

TEST(MulticastNumberSet, EdgeCases) {
    TestKernel kernel;
    VexMulticastNumberSet set(10);
    EXPECT_EQ(set.get(), -1);
    EXPECT_TRUE(set.isEmpty());
    int* empty = set.readTop(0);
    EXPECT_EQ(empty[0], -1);
    oslib_ZdaPv(empty);
    set.put(7);
    set.put(7);
    set.put(-1);
    set.put(11);
    set.put(10);
    set.put(0);
    // Six puts leave three members: the second 7 is a duplicate, -1 and 11 lie outside 0..10, and
    // both bounds are accepted.
    EXPECT_EQ(set.getSize(), 3);
    EXPECT_EQ(top(set, 100), (std::vector<int>{7, 10, 0}));
    EXPECT_EQ(top(set, 2), (std::vector<int>{7, 10}));
    EXPECT_EQ(top(set, 0), std::vector<int>{});
    EXPECT_EQ(top(set, -3), std::vector<int>{});
    EXPECT_EQ(set.get(10), 1);
    EXPECT_EQ(set.get(10), 0);
    EXPECT_EQ(set.get(11), 0);
    EXPECT_EQ(set.get(), 7);
    // This 0 is the member 0, the last one put. Only the -1 of the next call means that the set is
    // empty.
    EXPECT_EQ(set.get(), 0);
    EXPECT_EQ(set.get(), -1);
    EXPECT_NE(set.getArray(), nullptr);
}

// Against a plain model over random operations.
TEST(MulticastNumberSet, BehavesLikeAnInsertionOrderedSet) {
    TestKernel kernel;
    // The fixed seed makes a failing sequence repeat on each run.
    std::mt19937 random(6102);
    for (int range : {0, 1, 5, 63}) {
        VexMulticastNumberSet set(range);
        std::deque<int> model;
        for (int step = 0; step < 3000; ++step) {
            // With range 0 the values are -1, 0, 1 and 2, so only one of the four can enter the
            // set.
            int value = static_cast<int>(random() % (range + 4)) - 1;  // -1 .. range + 2
            switch (random() % 4) {
            case 0:
            case 1:
                set.put(value);
                if (value >= 0 && value <= range && std::find(model.begin(), model.end(), value) == model.end())
                    model.push_back(value);
                break;
            case 2: {
                int expected = model.empty() ? -1 : model.front();
                if (!model.empty())
                    model.pop_front();
                ASSERT_EQ(set.get(), expected);
                break;
            }
            default: {
                auto it = std::find(model.begin(), model.end(), value);
                ASSERT_EQ(set.get(value), it != model.end() ? 1 : 0);
                if (it != model.end())
                    model.erase(it);
            }
            }
            ASSERT_EQ(set.getSize(), static_cast<int>(model.size()));
            ASSERT_EQ(set.isEmpty(), model.empty() ? 1 : 0);
        }
        // 1000 is above the 64 members that range 63 allows, so the whole order is compared.
        EXPECT_EQ(top(set, 1000), std::vector<int>(model.begin(), model.end()));
    }
}

TEST(MulticastNumberSet, WithoutItsArrayTheSetRefusesEverything) {
    TestKernel kernel;
    // Built before the limit below, so its missing array comes from the range -1 and not from lack
    // of memory.
    VexMulticastNumberSet negative(-1);
    {
        AllocationLimit none(kernel, 0);
        VexMulticastNumberSet starved(10);
        for (VexMulticastNumberSet* set : {&negative, &starved}) {
            set->put(1);
            EXPECT_EQ(set->get(), -1);
            EXPECT_EQ(set->get(1), 0);
            EXPECT_EQ(set->getSize(), 0);
            EXPECT_TRUE(set->isEmpty());
            EXPECT_EQ(set->readTop(5), nullptr);
            EXPECT_EQ(set->getArray(), nullptr);
        }
    }
    AllocationLimit one(kernel, 1);
    VexMulticastNumberSet set(3);  // the array takes the one block
    set.put(2);
    EXPECT_EQ(set.readTop(5), nullptr);  // no memory for the copy
    EXPECT_EQ(set.get(), 2);
}

}  // namespace
