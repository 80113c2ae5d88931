/*
 * Runs one set of tests on both a doubly and a singly linked list that store pointers in
 * separately allocated nodes. The list owns the nodes but not what they point to, so the same
 * pointer may be stored several times. Cursors connected to a list are kept valid when nodes are
 * removed, and the list uses a search cursor of its own to find a pointer. The fixture's
 * TestKernel counts allocations, exposing leaked nodes and letting tests force failures. Backward
 * operations are tested on the doubly linked list alone.
 */
#include "oslib/lists/KoralIndDoublyLinkedList.h"
#include "oslib/lists/KoralIndSinglyLinkedList.h"
#include "oslib/tests/OslibTestKernel.h"
#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// The kernel belongs to the fixture, so it outlives the lists that test bodies create. Those
// bodies need this-> because the base class depends on the template parameter.
template <class List>
class IndirectList : public ::testing::Test {
protected:
    TestKernel kernel;
    int a = 1, b = 2, c = 3;

    // Walks with a cursor of its own, so a test's cursor is not moved. A null ends the walk, so
    // stored pointers must not be null.
    std::vector<void*> contents(List& list) {
        std::vector<void*> out;
        KoralCursor walk;
        list.connectCursor(&walk);
        while (void* value = list.next(&walk))
            out.push_back(value);
        list.disconnectCursor(&walk);
        return out;
    }
};
using IndirectLists = ::testing::Types<KoralIndDoublyLinkedList, KoralIndSinglyLinkedList>;
TYPED_TEST_SUITE(IndirectList, IndirectLists);

TYPED_TEST(IndirectList, UnlinkOfAPointerRemovesTheFirstNodeHoldingIt) {
    TypeParam list;
    list.insertLast(&this->a), list.insertLast(&this->b), list.insertLast(&this->a), list.insertLast(&this->c);
    EXPECT_EQ(list.unlink(&this->a), &this->a);
    EXPECT_EQ(this->contents(list), (std::vector<void*>{&this->b, &this->a, &this->c}));
    EXPECT_EQ(list.unlink(&this->a), &this->a);
    EXPECT_EQ(list.unlink(&this->a), nullptr);
    // Four insertions less two successful unlinks leave two nodes; the third unlink finds nothing
    // and frees nothing.
    EXPECT_EQ(this->kernel.allocations, 1 + 1 + 1 + 2);  // vector, its array, search cursor, two nodes
}

TYPED_TEST(IndirectList, UnlinkOfAnAbsentPointerChangesNothing) {
    TypeParam list;
    list.insertLast(&this->a), list.insertLast(&this->b);
    KoralCursor user;
    list.connectCursor(&user);
    list.next(&user);
    // The search runs over the whole list without disturbing the user's cursor, which stays on a.
    EXPECT_EQ(list.unlink(&this->c), nullptr);
    EXPECT_EQ(user.getState(), KoralCursor::onItem);
    EXPECT_EQ(list.get(&user), &this->a);
    EXPECT_EQ(list.numberOfElements(), 2u);
}

TYPED_TEST(IndirectList, UserCursorOnTheRemovedNodeMovesToTheFollowingOne) {
    TypeParam list;
    list.insertLast(&this->a), list.insertLast(&this->b), list.insertLast(&this->c);
    KoralCursor user;
    list.connectCursor(&user);
    list.next(&user), list.next(&user);
    EXPECT_EQ(list.unlink(&this->b), &this->b);
    // The cursor remembers that its node is gone, so the next call returns c instead of skipping
    // it.
    EXPECT_EQ(user.getState(), KoralCursor::itemUnlinked);
    EXPECT_EQ(list.next(&user), &this->c);
}

TYPED_TEST(IndirectList, FailedInsertionsLeaveNothingAllocated) {
    TypeParam list;
    // Taken after construction, so the list's own vector and search cursor are not mistaken for a
    // leak.
    int baseline = this->kernel.allocations;
    KoralCursor user;
    list.connectCursor(&user);  // at the start: not on a node
    EXPECT_EQ(list.insertAfter(&user, &this->a), 0);
    EXPECT_EQ(this->kernel.allocations, baseline);
    {
        // The limit applies only within this block; the insertions after it must succeed again,
        // showing that failures did not damage the list.
        AllocationLimit none(this->kernel, 0);
        EXPECT_EQ(list.insertFirst(&this->a), 0);
        EXPECT_EQ(list.insertLast(&this->a), 0);
    }
    EXPECT_EQ(list.numberOfElements(), 0u);
    EXPECT_EQ(list.insertFirst(&this->b), 1);
    EXPECT_EQ(list.insertFirst(&this->a), 1);
    EXPECT_EQ(this->contents(list), (std::vector<void*>{&this->a, &this->b}));
    EXPECT_EQ(list.unlinkFirst(), &this->a);
    EXPECT_EQ(list.getFirst(), &this->b);
    EXPECT_EQ(list.getLast(), &this->b);
}

TYPED_TEST(IndirectList, WithoutItsSearchCursorTheListRefusesToStore) {
    // The vector and its array use up both allocations, so the third request, for the search
    // cursor, fails. The limit must exist before the list is constructed.
    AllocationLimit granted(this->kernel, 2);  // the cursor vector, not the search cursor
    TypeParam list;
    EXPECT_EQ(list.insertLast(&this->a), 0);
    EXPECT_EQ(list.unlink(&this->a), nullptr);
}

TYPED_TEST(IndirectList, DestructionFreesTheNodesAndDisconnectsCursors) {
    auto* pointees = new int[3]{7, 8, 9};
    // Declared outside the block so that its state can still be read after the list is gone.
    KoralCursor user;
    {
        TypeParam list;
        for (int i = 0; i < 3; ++i)
            list.insertLast(&pointees[i]);
        list.connectCursor(&user);
        list.next(&user);
    }
    EXPECT_EQ(this->kernel.allocations, 0);
    EXPECT_EQ(user.getState(), KoralCursor::notConnected);
    // Reading a pointee after the list's destruction shows that only nodes were freed, not the
    // values.
    EXPECT_EQ(pointees[2], 9);
    delete[] pointees;
}

// Random insertions and removals, duplicates included, against a deque.
TYPED_TEST(IndirectList, MatchesAModelOnRandomOperations) {
    std::mt19937 random(15);
    // Only the addresses matter, so the values are never set or read.
    int values[8];
    std::deque<void*> model;
    {
        TypeParam list;
        for (int step = 0; step < 3000; ++step) {
            void* value = &values[random() % 8];
            switch (random() % 4) {
            case 0:
                ASSERT_EQ(list.insertFirst(value), 1);
                model.push_front(value);
                break;
            case 1:
                ASSERT_EQ(list.insertLast(value), 1);
                model.push_back(value);
                break;
            case 2:
                ASSERT_EQ(list.unlinkFirst(), model.empty() ? nullptr : model.front());
                if (!model.empty())
                    model.pop_front();
                break;
            case 3: {
                // std::find stops at the first match, the same duplicate that unlink must remove.
                auto found = std::find(model.begin(), model.end(), value);
                ASSERT_EQ(list.unlink(value), found == model.end() ? nullptr : value);
                if (found != model.end())
                    model.erase(found);
                break;
            }
            }
            ASSERT_EQ(this->contents(list), std::vector<void*>(model.begin(), model.end())) << step;
            // The forward walk does not show whether the list's record of its last node is stale,
            // for instance after the tail was unlinked, so it is checked separately.
            ASSERT_EQ(list.getLast(), model.empty() ? nullptr : model.back());
        }
    }
    EXPECT_EQ(this->kernel.allocations, 0);
}

TEST(IndirectDoublyList, BackwardOperationsReturnThePointers) {
    TestKernel kernel;
    int a, b, c;
    KoralIndDoublyLinkedList list;
    list.insertLast(&a), list.insertLast(&c);
    KoralCursor cursor;
    list.connectCursor(&cursor);
    list.resetToEnd(&cursor);
    EXPECT_EQ(list.previous(&cursor), &c);
    // The cursor stays on c while b goes in between a and c, so the next step back finds b and
    // unlink at the cursor removes it.
    EXPECT_EQ(list.insertBefore(&cursor, &b), 1);
    EXPECT_EQ(list.previous(&cursor), &b);
    EXPECT_EQ(list.unlink(&cursor), &b);
    EXPECT_EQ(list.unlinkLast(), &c);
    EXPECT_EQ(list.getLast(), &a);
}

}  // namespace
