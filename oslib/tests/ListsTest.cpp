/*
 * Checks two intrusive linked lists and the cursors that walk them. A random run compares each
 * list type with a deque of ids after every step, and fixed scenarios then pin down single
 * transitions: what a cursor holds when its item is unlinked, where it stands past the end, how
 * the list's vector of cursors grows and shrinks, and which calls are refused. The links live in
 * the items themselves, so items must stay alive while they are linked, and a cursor must be
 * connected to a list before that list accepts it. Declaration order therefore matters: the test
 * kernel comes first so that it is destroyed last.
 */
#include "oslib/lists/BrenaLLVector.h"
#include "oslib/lists/KoralDoublyLinkedList.h"
#include "oslib/lists/KoralSinglyLinkedList.h"
#include "oslib/tests/OslibTestKernel.h"
#include <algorithm>
#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <type_traits>
#include <vector>

namespace {

// The link fields come from the base class; id ties an item to its entry in the model deque.
struct DItem : KoralDoublyLinkedListItem {
    int id = 0;
};
struct SItem : KoralSinglyLinkedListItem {
    int id = 0;
};

// Selects the item type whose base fits the list under test, so one test body serves both lists.
template <class List>
using ItemOf = std::conditional_t<std::is_same_v<List, KoralDoublyLinkedList>, DItem, SItem>;
// The overloads take a pointer so that a null List pointer picks one at compile time, without
// building a list.
constexpr bool isDoubly(const KoralDoublyLinkedList*) { return true; }
constexpr bool isDoubly(const KoralSinglyLinkedList*) { return false; }

template <class List>
class RandomOperations : public ::testing::Test {};
using ListTypes = ::testing::Types<KoralDoublyLinkedList, KoralSinglyLinkedList>;
TYPED_TEST_SUITE(RandomOperations, ListTypes);

// Random operations, many through cursors, against a deque of ids; after
// each step the links and count match the model and every cursor holds
// either nothing or an item that is still on the list.
TYPED_TEST(RandomOperations, MatchAModelAndKeepCursorsOnTheList) {
    using List = TypeParam;
    using Item = ItemOf<List>;
    // As a constant it can drive if constexpr, so calls to previous, insertBefore, unlinkLast and
    // getPrev are not instantiated for the singly linked list.
    constexpr bool doubly = isDoubly(static_cast<List*>(nullptr));
    TestKernel kernel;
    // The fixed seed repeats the same sequence on every run, so a step number in a failure message
    // can be reproduced.
    std::mt19937 random(13);
    // Lives outside the inner block because the items are read again after the list is gone. The
    // vector is never resized, since the list keeps pointers to its elements.
    std::vector<Item> items(40);
    for (int i = 0; i < 40; ++i)
        items[i].id = i;
    std::deque<int> model;
    {
        // The inner block ends the list's life before the final checks. The cursors are declared
        // after the list and so are destroyed before it.
        List list;
        KoralCursor cursors[3];
        for (auto& cursor : cursors)
            ASSERT_EQ(list.connectCursor(&cursor), 1);
        auto onList = [&](int id) { return std::find(model.begin(), model.end(), id) != model.end(); };
        // Meaningful only for an id that is in the model; otherwise it yields the end, which must
        // not be erased. Callers establish that first.
        auto position = [&](int id) { return std::find(model.begin(), model.end(), id) - model.begin(); };

        for (int step = 0; step < 4000; ++step) {
            int id = random() % 40;
            KoralCursor& cursor = cursors[random() % 3];
            // Taken before the operation, which may move the cursor; null when the cursor is not
            // on an item.
            auto* at = static_cast<Item*>(list.get(&cursor));
            switch (random() % 9) {
            case 0:
                // An insert may be refused only because the item is linked already, which the else
                // branch checks against the model.
                if (list.insertFirst(&items[id]))
                    model.push_front(id);
                else
                    EXPECT_TRUE(onList(id));
                break;
            case 1:
                if (list.insertLast(&items[id]))
                    model.push_back(id);
                else
                    EXPECT_TRUE(onList(id));
                break;
            case 2: {
                auto* removed = static_cast<Item*>(list.unlinkFirst());
                // Ids run from 0 to 39, so -1 can stand for an empty list on both sides.
                EXPECT_EQ(removed ? removed->id : -1, model.empty() ? -1 : model.front());
                if (!model.empty())
                    model.pop_front();
                break;
            }
            case 3: {
                bool present = onList(id);
                auto* removed = list.unlink(&items[id]);
                EXPECT_EQ(removed != nullptr, present);
                if (present)
                    model.erase(model.begin() + position(id));
                break;
            }
            case 4:
            case 5:
                // The result is not compared here; the cursor checks at the end of the step cover
                // the state it leaves. Two of the nine cases land here, so cursors advance more
                // often than they do anything else.
                list.next(&cursor);
                break;
            case 6:
                // The new item goes directly behind the cursor's item. With model 4, 9 and the
                // cursor on 4, inserting 7 uses position 0 + 1 and gives 4, 7, 9.
                if (list.insertAfter(&cursor, &items[id])) {
                    ASSERT_TRUE(at);
                    model.insert(model.begin() + position(at->id) + 1, id);
                } else {
                    // A refusal needs one of two reasons: no item under the cursor, or an item
                    // that is linked already.
                    EXPECT_TRUE(!at || onList(id));
                }
                break;
            case 7: {
                // Unlinking through a cursor returns the item it stood on, or null if there was
                // none, which is exactly what was read into at.
                auto* removed = static_cast<Item*>(list.unlink(&cursor));
                EXPECT_EQ(removed, at);
                if (removed)
                    model.erase(model.begin() + position(removed->id));
                break;
            }
            case 8:
                // For the singly linked list this case changes nothing, but the checks after the
                // switch still run.
                if constexpr (doubly) {
                    switch (random() % 3) {
                    case 0:
                        list.previous(&cursor);
                        break;
                    case 1:
                        if (list.insertBefore(&cursor, &items[id])) {
                            ASSERT_TRUE(at);
                            // Inserting at the position of the cursor's item pushes that item one
                            // place back.
                            model.insert(model.begin() + position(at->id), id);
                        }
                        break;
                    case 2: {
                        auto* removed = static_cast<Item*>(list.unlinkLast());
                        EXPECT_EQ(removed ? removed->id : -1, model.empty() ? -1 : model.back());
                        if (!model.empty())
                            model.pop_back();
                        break;
                    }
                    }
                }
                break;
            }

            // The fatal assertions stop at the first step that differs, because after that the
            // model says nothing useful about later steps.
            ASSERT_EQ(list.numberOfElements(), model.size()) << "step " << step;
            std::vector<int> walked;
            // Walks the forward links themselves rather than using a cursor, so a broken link
            // shows even if the count is right.
            for (auto* item = list.getFirst(); item; item = item->getNext())
                walked.push_back(static_cast<Item*>(item)->id);
            ASSERT_EQ(walked, std::vector<int>(model.begin(), model.end())) << "step " << step;
            EXPECT_EQ(list.getLast() ? static_cast<Item*>(list.getLast())->id : -1, model.empty() ? -1 : model.back());
            if constexpr (doubly) {
                std::vector<int> back;
                // Each id is put in front of the earlier ones, so the backward walk comes out in
                // forward order and can be compared directly.
                for (auto* item = list.getLast(); item; item = item->getPrev())
                    back.insert(back.begin(), static_cast<Item*>(item)->id);
                ASSERT_EQ(back, walked);
            }
            for (auto& c : cursors) {
                // Unlike list.get, this also shows the successor that a cursor keeps after its own
                // item was unlinked, and that successor must still be linked.
                auto* held = static_cast<Item*>(c.getItemPointer());
                ASSERT_TRUE(!held || onList(held->id)) << "cursor holds unlinked item, step " << step;
                int state = c.getState();
                // A connected cursor is on an item (1), on an unlinked one (3), at the start (5)
                // or on an emptied list (7). The last two hold nothing; the first two may also
                // hold null at the end of the list.
                ASSERT_TRUE(state == 1 || state == 3 || state == 5 || state == 7);
                if (state == 5 || state == 7) {
                    ASSERT_EQ(held, nullptr);
                }
            }
        }
    }
    for (auto& item : items)  // the destroyed list unlinked what it held
        EXPECT_EQ(item.getNext(), nullptr);
    // Checked after the list's destruction: the memory for its cursor vector has been given back.
    EXPECT_EQ(kernel.allocations, 0);
}

// Links a, b and c in that order and connects one cursor. Members are destroyed in reverse, so the
// cursor goes first, then the list, then the items and last the kernel.
struct ThreeItems : ::testing::Test {
    TestKernel kernel;
    DItem a, b, c, front, back, middle;  // outlive the list
    KoralDoublyLinkedList list;
    KoralCursor cursor;
    void SetUp() override {
        a.id = 1, b.id = 2, c.id = 3;
        list.insertLast(&a), list.insertLast(&b), list.insertLast(&c);
        ASSERT_EQ(list.connectCursor(&cursor), 1);
    }
    // The item must be on the list: past the end, next keeps returning null and the loop would not
    // finish. Reaching c takes three calls of next.
    void moveTo(DItem* item) {
        list.resetToStart(&cursor);
        while (list.next(&cursor) != item) {
        }
    }
};

TEST_F(ThreeItems, CursorOnAnUnlinkedItemHoldsItsSuccessor) {
    moveTo(&b);
    list.unlink(&b);
    EXPECT_EQ(cursor.getState(), KoralCursor::itemUnlinked);
    // The cursor now holds the place where next will go, while get returns null because b itself
    // is gone.
    EXPECT_EQ(cursor.getItemPointer(), &c);
    EXPECT_EQ(list.get(&cursor), nullptr);
    EXPECT_EQ(list.next(&cursor), &c);  // not skipped
    EXPECT_EQ(list.next(&cursor), nullptr);

    // The list is now a, c. Unlinking c leaves no successor, so the cursor holds null and previous
    // has to go to the last item, a.
    moveTo(&c);
    list.unlink(&c);
    EXPECT_EQ(list.previous(&cursor), &a);  // from the held position back
}

TEST_F(ThreeItems, CursorOnTheLastItemEndsPastTheEnd) {
    moveTo(&c);
    list.unlinkLast();
    EXPECT_EQ(cursor.getState(), KoralCursor::itemUnlinked);
    EXPECT_EQ(cursor.getItemPointer(), nullptr);
    EXPECT_EQ(list.next(&cursor), nullptr);
    // Stepping on from an unlinked last item gives state onItem with a null item, which is how a
    // position past the end is represented.
    EXPECT_EQ(cursor.getState(), KoralCursor::onItem);
    list.insertLast(&c);
    EXPECT_EQ(list.next(&cursor), nullptr);  // past the end stays there
    EXPECT_EQ(list.previous(&cursor), &c);   // and steps back to the new last
    EXPECT_EQ(list.previous(&cursor), &b);
}

// Stepping back from the first item does not stay on it: the cursor returns to the start, so the
// following next yields a again.
TEST_F(ThreeItems, PreviousFromTheFirstItemGoesToTheStart) {
    moveTo(&a);
    EXPECT_EQ(list.previous(&cursor), nullptr);
    EXPECT_EQ(cursor.getState(), KoralCursor::atStart);
    EXPECT_EQ(list.next(&cursor), &a);
}

TEST_F(ThreeItems, InsertingThroughACursorAtTheEnds) {
    moveTo(&a);
    EXPECT_EQ(list.insertBefore(&cursor, &front), 1);
    EXPECT_EQ(list.getFirst(), &front);
    moveTo(&c);
    EXPECT_EQ(list.insertAfter(&cursor, &back), 1);
    EXPECT_EQ(list.getLast(), &back);
    // insertAfter left the cursor on c, so middle lands between c and back and the order is front,
    // a, b, c, middle, back.
    EXPECT_EQ(list.insertAfter(&cursor, &middle), 1);
    EXPECT_EQ(c.getNext(), &middle);
    EXPECT_EQ(back.getPrev(), &middle);
    EXPECT_EQ(list.numberOfElements(), 6u);
    list.resetToEnd(&cursor);  // past the end is not an item
    EXPECT_EQ(list.insertAfter(&cursor, &front), 0);
}

// Three cursors see the only item go: one on it, one past the end and one at the start. Only the
// first remembers the removal as listEmptied; the one past the end falls back to the start, so it
// finds d later.
TEST(CursorCorrection, OneItemListEmptiedUnderTwoCursors) {
    TestKernel kernel;
    DItem a, d;
    KoralDoublyLinkedList list;
    KoralCursor onA, pastEnd, atStart;
    list.insertLast(&a);
    list.connectCursor(&onA), list.connectCursor(&pastEnd), list.connectCursor(&atStart);
    list.next(&onA);
    list.resetToEnd(&pastEnd);
    list.unlinkFirst();
    EXPECT_EQ(onA.getState(), KoralCursor::listEmptied);
    EXPECT_EQ(pastEnd.getState(), KoralCursor::atStart);
    EXPECT_EQ(atStart.getState(), KoralCursor::atStart);
    EXPECT_EQ(list.next(&onA), nullptr);  // empty: from 7 to 5
    EXPECT_EQ(onA.getState(), KoralCursor::atStart);
    list.insertLast(&d);
    EXPECT_EQ(list.next(&onA), &d);
    EXPECT_EQ(list.next(&pastEnd), &d);
    list.unlinkFirst();
}

// Follows one cursor through two removals. On y, it first loses its item with no successor; when x
// goes too, that held end turns into listEmptied, and the next step takes it to atStart.
TEST(CursorCorrection, HeldEndOfListBecomesEmptiedWithTheList) {
    TestKernel kernel;
    SItem x, y;
    KoralSinglyLinkedList slist;
    KoralCursor s;
    slist.insertLast(&x), slist.insertLast(&y);
    slist.connectCursor(&s);
    slist.next(&s), slist.next(&s);
    slist.unlink(&y);  // s: 3 holding 0
    EXPECT_EQ(s.getState(), KoralCursor::itemUnlinked);
    slist.unlinkFirst();  // the only item goes: 3 -> 7
    EXPECT_EQ(s.getState(), KoralCursor::listEmptied);
    EXPECT_EQ(slist.next(&s), nullptr);
    EXPECT_EQ(s.getState(), KoralCursor::atStart);
}

TEST(CursorVector, GrowsByFiveAndShrinksBackToTen) {
    TestKernel kernel;
    KoralDoublyLinkedList list;
    KoralCursor cursors[16];
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(list.connectCursor(&cursors[i]), 1);
    // The first ten cursors fit; the eleventh makes the vector grow by five.
    EXPECT_EQ(list.cursors()->capacity(), 15u);
    // Leaves 8 connected and 7 free, one short of the number that triggers shrinking.
    for (int i = 10; i >= 8; --i)
        list.disconnectCursor(&cursors[i]);
    EXPECT_EQ(list.cursors()->capacity(), 15u);
    list.disconnectCursor(&cursors[7]);  // 7 left, 8 free = 10 / 3 + 5
    EXPECT_EQ(list.cursors()->capacity(), 10u);
    // Even with all ten places free the capacity stays, so ten is the floor.
    for (int i = 6; i >= 0; --i)
        list.disconnectCursor(&cursors[i]);
    EXPECT_EQ(list.cursors()->capacity(), 10u);
    EXPECT_EQ(cursors[0].getState(), KoralCursor::notConnected);
    EXPECT_EQ(cursors[0].getListPtr(), nullptr);
}

TEST(CursorVector, AConnectThatCannotGrowLeavesTheCursorUnconnected) {
    TestKernel kernel;
    KoralSinglyLinkedList list;
    KoralCursor cursors[11];
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(list.connectCursor(&cursors[i]), 1);
    // Set only after ten cursors are connected, so it is the growth for the eleventh that is
    // refused.
    AllocationLimit none(kernel, 0);
    EXPECT_EQ(list.connectCursor(&cursors[10]), 0);
    EXPECT_EQ(cursors[10].getState(), KoralCursor::notConnected);
    EXPECT_EQ(list.cursors()->numberOfEntries(), 10u);
    EXPECT_EQ(list.connectCursor(&cursors[0]), 0);  // connected already
}

TEST(CursorVector, ListWithoutItsVectorRefusesCursorsOnly) {
    TestKernel kernel;
    // In force before the list is constructed, so the list cannot get memory for its cursor
    // vector. Linking an item needs none and still works.
    AllocationLimit none(kernel, 0);
    KoralDoublyLinkedList list;
    DItem a;
    KoralCursor cursor;
    EXPECT_EQ(list.connectCursor(&cursor), 0);
    EXPECT_EQ(cursor.getState(), KoralCursor::notConnected);
    EXPECT_EQ(list.insertLast(&a), 1);
    // Also empties the list before a goes out of scope; a is declared after the list and is
    // destroyed before it.
    EXPECT_EQ(list.unlinkFirst(), &a);
}

TEST(Cursors, AssignmentCopiesOnlyFromTheSameList) {
    TestKernel kernel;
    DItem a;
    KoralDoublyLinkedList one, other;
    one.insertLast(&a);
    KoralCursor x, y, z;
    one.connectCursor(&x), one.connectCursor(&y), other.connectCursor(&z);
    one.next(&x);
    // Both cursors belong to the same list, so item and state are taken over. The same assignment
    // to z, connected to the other list, leaves z's item, state and list as they were.
    y = x;
    EXPECT_EQ(y.getItemPointer(), &a);
    EXPECT_EQ(y.getState(), KoralCursor::onItem);
    z = x;
    EXPECT_EQ(z.getItemPointer(), nullptr);
    EXPECT_EQ(z.getState(), KoralCursor::atStart);
    EXPECT_EQ(z.getListPtr(), &other);
}

TEST(Misuse, IsRefusedWithoutChangingTheList) {
    TestKernel kernel;
    DItem a, b, stray;
    KoralDoublyLinkedList one, other;
    one.insertLast(&a), one.insertLast(&b);
    KoralCursor foreign;
    other.connectCursor(&foreign);
    other.insertLast(&stray);
    other.next(&foreign);
    EXPECT_EQ(one.unlink(&foreign), nullptr);  // a cursor of another list
    EXPECT_EQ(one.insertAfter(&foreign, &b), 0);
    EXPECT_EQ(one.next(&foreign), nullptr);
    // Asking the wrong list to disconnect has no effect; the cursor stays with its own list.
    one.disconnectCursor(&foreign);
    EXPECT_EQ(foreign.getListPtr(), &other);
    EXPECT_EQ(one.unlink(&stray), nullptr);  // an item of another list
    DItem loose;
    EXPECT_EQ(one.unlink(&loose), nullptr);  // an item on no list
    EXPECT_EQ(one.insertFirst(&b), 0);       // linked already
    EXPECT_EQ(one.numberOfElements(), 2u);
    EXPECT_EQ(one.getFirst(), &a);
    EXPECT_EQ(one.getLast(), &b);

    SItem x, absent;
    KoralSinglyLinkedList slist;
    slist.insertLast(&x);
    EXPECT_EQ(slist.unlink(&absent), nullptr);
    EXPECT_EQ(slist.insertLast(&x), 0);
    EXPECT_EQ(slist.numberOfElements(), 1u);
}

// A copied link would make a second item claim a place in the list. Here a has a successor and b a
// predecessor, yet the constructed copy and the assigned target both start with null links.
TEST(Items, CopiesAreNeverLinked) {
    TestKernel kernel;
    DItem a, b;
    KoralDoublyLinkedList linked;
    linked.insertLast(&a), linked.insertLast(&b);
    DItem copy(a);
    EXPECT_EQ(copy.getNext(), nullptr);
    DItem target;
    target = b;
    EXPECT_EQ(target.getPrev(), nullptr);
    linked.unlinkFirst(), linked.unlinkFirst();
}

}  // namespace
