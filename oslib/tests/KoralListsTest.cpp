/*
 * Tests three lists whose links are part of the items: an ordered one, a circular one and one that
 * can only be appended to. Ordered items place themselves through their own precedes predicate,
 * and inserting a linked item again moves it. Items of the circular list leave it when destroyed,
 * whereas destroying a linked item of the append-only list is a fatal error, observed here through
 * a replaced kernel entry. A random run checks the ordered list against a sorted vector.
 */
#include "oslib/minlists/KoralLists.h"
#include "oslib/tests/OslibTestKernel.h"
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Shared by all Ordered items; a test resets it just before the insertion it wants to measure.
int predicateCalls;

// The nonStrict flag makes equal values precede each other, so an item even precedes itself. The
// cast in precedes requires that a list hold nothing but Ordered items.
struct Ordered final : KoralODListItem {
    explicit Ordered(int v, bool equalPrecedes = false) : value(v), nonStrict(equalPrecedes) {}
    int precedes(const KoralODListItem* other) const override {
        ++predicateCalls;
        int o = static_cast<const Ordered*>(other)->value;
        return nonStrict ? value <= o : value < o;
    }
    int value;
    bool nonStrict;
};

// Returns the items in forward order and checks that each successor's back link leads to the item
// just visited.
std::vector<const KoralDListItem*> ring(const KoralDList& list) {
    std::vector<const KoralDListItem*> out;
    for (const KoralDListItem* at = list.getNext(); at != list.getEnd(); at = at->getNext()) {
        EXPECT_EQ(at->getNext()->getPrev(), at);
        out.push_back(at);
    }
    return out;
}

TEST(OrderedList, InsertKeepsOrderWithTheExpectedPredicateCalls) {
    KoralODList list;
    Ordered one(1), three(3), five(5), four(4), anotherThree(3);
    predicateCalls = 0;
    list.insert(three);
    EXPECT_EQ(predicateCalls, 0);  // empty list: never asked
    list.insert(one), list.insert(five);
    predicateCalls = 0;
    list.insert(four);
    // The walk starts at the front and asks whether 4 precedes each item: not 1, not 3, but 5,
    // where it stops.
    EXPECT_EQ(predicateCalls, 3);  // against 1, 3 and 5
    list.insert(anotherThree);     // equal: behind the existing 3
    EXPECT_EQ(ring(list), (std::vector<const KoralDListItem*>{&one, &three, &anotherThree, &four, &five}));
}

TEST(OrderedList, ReinsertingAnItemMovesItAndNeverDropsIt) {
    KoralODList list, other;
    Ordered a(1, true), b(2, true), c(3, true);
    list.insert(a), list.insert(b), list.insert(c);
    list.insert(b);  // b precedes itself under a non-strict order
    EXPECT_EQ(ring(list), (std::vector<const KoralDListItem*>{&a, &b, &c}));
    // Changing the value does not move the item; only the next insert takes it out and finds its
    // new place behind 3.
    b.value = 9;
    list.insert(b);
    EXPECT_EQ(ring(list).back(), &b);
    other.insert(a);  // from one list to another
    EXPECT_EQ(ring(list), (std::vector<const KoralDListItem*>{&c, &b}));
    EXPECT_EQ(ring(other), (std::vector<const KoralDListItem*>{&a}));
}

// Random inserts and re-inserts against a stable ordering by value.
TEST(OrderedList, MatchesAStableOrderOnRandomOperations) {
    std::mt19937 random(16);
    std::vector<std::unique_ptr<Ordered>> items;
    for (int i = 0; i < 30; ++i)
        items.push_back(std::make_unique<Ordered>(0));
    std::vector<Ordered*> model;  // in list order
    KoralODList list;
    for (int step = 0; step < 2000; ++step) {
        Ordered* item = items[random() % items.size()].get();
        item->value = random() % 10;
        // The item's value has just changed, so it must leave the vector before upper_bound, which
        // needs a sorted range.
        model.erase(std::remove(model.begin(), model.end(), item), model.end());
        // upper_bound lands behind equal values, as the strict predicate does: a 5 going into 2,
        // 5, 5, 7 is placed before the 7.
        auto at = std::upper_bound(model.begin(), model.end(), item,
                                   [](const Ordered* a, const Ordered* b) { return a->value < b->value; });
        model.insert(at, item);
        list.insert(*item);
        ASSERT_EQ(ring(list), std::vector<const KoralDListItem*>(model.begin(), model.end())) << step;
    }
    items.clear();  // items leave the list as they are destroyed
    EXPECT_EQ(list.getFirst(), nullptr);
}

TEST(CircularList, ItemsJoinByConstructionAndLeaveByDestruction) {
    KoralDList list;
    // Given the list, an item joins at the end, so a comes before c.
    KoralDListItem a(list), c(list);
    {
        KoralDListItem b(c);  // joins before its anchor
        EXPECT_EQ(ring(list), (std::vector<const KoralDListItem*>{&a, &b, &c}));
    }
    EXPECT_EQ(ring(list), (std::vector<const KoralDListItem*>{&a, &c}));
    KoralDListItem loose;
    EXPECT_FALSE(loose.onList());
    EXPECT_EQ(list.getFirst(), &a);
    EXPECT_EQ(list.getLast(), &c);
    {
        KoralDList doomed;
        KoralDListItem x(doomed), y(doomed);
        doomed.~KoralDList();
        // A new list is built in the same storage because the destructor runs again at the end of
        // the block and needs a live object.
        new (&doomed) KoralDList;  // the old items keep a ring of their own
        EXPECT_EQ(x.getNext(), &y);
        EXPECT_EQ(y.getNext(), &x);
    }
}

TEST(AppendOnlyList, DestroyingALinkedItemStopsTheSystem) {
    TestKernel kernel;
    // Static, so that the lambda below can use it without a capture; it is cleared because it
    // keeps its text between runs.
    static std::string stopped;
    stopped.clear();
    // The replacement returns instead of stopping, so the test can go on and examine the message.
    kernel.table.reloadRequest = [](const char* text) { stopped = text; };
    KoralSList list;
    {
        KoralSListItem free;
    }
    EXPECT_EQ(stopped, "");
    {
        KoralSListItem first(list), second(list);
        EXPECT_EQ(list.getFirst(), &first);
        EXPECT_EQ(first.getNext(), &second);
        // The last linked item has a null successor, so null cannot mean unlinked; the separate
        // value notOnList() marks that.
        EXPECT_EQ(second.getNext(), nullptr);
        EXPECT_EQ(list.getLast(), &second);
    }
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves open what follows the colon.
    EXPECT_EQ(stopped.rfind("Assertion \"next == notOnList()\" failed at KoralLists.cpp:", 0), 0u) << stopped;
    EXPECT_NE(stopped.find("[KORAL_MI_IDENTITY KORAL_MI_VERSION]"), std::string::npos) << stopped;
}

}  // namespace
