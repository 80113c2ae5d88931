/*
 * Checks the timeout table by calling tick() by hand, so that time passes only when a test says
 * so. A Probe is attached through its static run function, which notes the current tick and then
 * calls the test's lambda, whose result goes back to the table. Tests compare the noted ticks with
 * the expected ones and use freeCount() to see that entries of the 32-entry table are given back.
 */
#include "platform/hosted/HostedPorts.h"
#include "prom/kernel/PromTimeoutHandler.h"
#include "prom/kernel/tests/BoardFixture.h"
#include <functional>
#include <vector>

namespace {

// A timeout whose behaviour the test writes as a lambda.
struct Probe {
    std::function<int()> body = [] { return 1; };
    std::vector<uint32_t> calls;  // ticks at which it ran
    PromTimeoutHandler* table = nullptr;
    // The call is noted before the body runs, so a body that looks at calls.size() already counts
    // itself.
    static int run(void* info) {
        auto* probe = static_cast<Probe*>(info);
        probe->calls.push_back(probe->table->currentTick());
        return probe->body();
    }
};

class Timeouts : public testing::Test {
protected:
    PromTimeoutHandler table;
    // Returns a copy, so a test must attach the address of its own variable, and that variable
    // must outlive the attachment.
    Probe probe(std::function<int()> body = [] { return 1; }) {
        Probe p;
        p.body = body;
        p.table = &table;
        return p;
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i)
            table.tick();
    }
};

TEST_F(Timeouts, OneShotsFireOnceAfterTheirDelayAndFreeTheirEntry) {
    // The rounds share one table whose tick runs on, so the due tick is relative: the 3 ms round
    // starts at tick 10 and fires at 13. Five ticks outlast the longest delay and would show a
    // second call.
    for (uint32_t ms : {0u, 1u, 3u}) {
        SCOPED_TRACE(ms);
        Probe p = probe();
        uint32_t start = table.currentTick();
        table.attachTimeout(Probe::run, &p, ms);
        EXPECT_EQ(table.freeCount(), 31u);
        ticks(5);
        uint32_t due = start + (ms ? ms : 1);  // 0 ms: the next tick
        EXPECT_EQ(p.calls, std::vector<uint32_t>{due});
        EXPECT_EQ(table.freeCount(), 32u);
    }
}

TEST_F(Timeouts, IdentifiersAreTheLowestFreeEntryAndAreReused) {
    Probe p = probe();
    EXPECT_EQ(table.attachTimeout(Probe::run, &p, 1), 10000);
    EXPECT_EQ(table.attachTimeout(Probe::run, &p, 5), 10001);
    ticks(1);
    // The first timeout fired at tick 1 and gave back entry 0, so 10000 is handed out again while
    // 10001 is still in use. One-shot and periodic timeouts draw from the same entries.
    EXPECT_EQ(table.attachTimeout(Probe::run, &p, 1), 10000);
    EXPECT_EQ(table.detachTimeout(10001), 1);
    EXPECT_EQ(table.attachPeriodicTimeout(Probe::run, &p, 1), 10001);
}

TEST_F(Timeouts, PeriodicTimeoutsRunOnlyWhileStartedAndStopOnAZeroResult) {
    int calls = 0;
    Probe p = probe([&] { return ++calls == 3 ? 0 : 1; });
    int id = table.attachPeriodicTimeout(Probe::run, &p, 2);
    ticks(4);
    EXPECT_TRUE(p.calls.empty());
    // Started at tick 4 with 0, which keeps the attached period of 2: calls at 6, 8 and 10.
    table.startPeriodicTimeout(id, 0);
    ticks(10);
    EXPECT_EQ(p.calls, (std::vector<uint32_t>{6, 8, 10}));  // the third returned 0
    // A zero result only stopped the timeout; its entry is still attached and can be started
    // again. The 5 replaces the period, so from tick 14 it fires at 19 and 24.
    table.startPeriodicTimeout(id, 5);
    ticks(10);
    EXPECT_EQ(p.calls, (std::vector<uint32_t>{6, 8, 10, 19, 24}));
    table.stopPeriodicTimeout(id);
    ticks(10);
    EXPECT_EQ(p.calls.size(), 5u);
    // Stopping does not free the entry either; detaching does.
    EXPECT_EQ(table.detachPeriodicTimeout(id), 1);
    EXPECT_EQ(table.freeCount(), 32u);
}

TEST_F(Timeouts, AHandlerMayDetachItself) {
    int id = 0;
    // id is captured by reference because it is known only after the attach. The comma expression
    // detaches and then returns 1.
    Probe once = probe([&] { return table.detachTimeout(id), 1; });
    id = table.attachTimeout(Probe::run, &once, 1);
    ticks(1);
    EXPECT_EQ(table.freeCount(), 32u);

    // The result 1 would keep a periodic timeout running, but the detach has to win: one call in
    // three ticks.
    Probe periodic = probe([&] { return table.detachPeriodicTimeout(id), 1; });
    id = table.attachPeriodicTimeout(Probe::run, &periodic, 1);
    table.startPeriodicTimeout(id, 0);
    ticks(3);
    EXPECT_EQ(periodic.calls.size(), 1u);
    EXPECT_EQ(table.freeCount(), 32u);
}

// Detaching and attaching again from inside the call gets the same entry:
// the new attachment must survive the end of the call that fired.
TEST_F(Timeouts, AHandlerThatDetachesAndReattachesItselfKeepsItsNewAttachment) {
    int id = 0;
    Probe p;
    p = probe([&] {
        table.detachTimeout(id);
        // The first and second call see sizes 1 and 2 and attach again; the third sees 3 and
        // leaves the entry free.
        if (p.calls.size() < 3)
            id = table.attachTimeout(Probe::run, &p, 2);
        return 1;
    });
    id = table.attachTimeout(Probe::run, &p, 2);
    ticks(10);
    EXPECT_EQ(p.calls, (std::vector<uint32_t>{2, 4, 6}));
    EXPECT_EQ(table.freeCount(), 32u);

    Probe periodic;
    // The first call comes after the old period of 1, the second 3 ticks later with the new
    // period, hence start + 1 and start + 4. The second call only detaches.
    periodic = probe([&] {
        table.detachPeriodicTimeout(id);
        if (periodic.calls.size() < 2) {
            id = table.attachPeriodicTimeout(Probe::run, &periodic, 3);
            table.startPeriodicTimeout(id, 0);
        }
        return 0;  // would stop the entry that fired, not the new one
    });
    id = table.attachPeriodicTimeout(Probe::run, &periodic, 1);
    table.startPeriodicTimeout(id, 0);
    uint32_t start = table.currentTick();
    ticks(10);
    EXPECT_EQ(periodic.calls, (std::vector<uint32_t>{start + 1, start + 4}));
    EXPECT_EQ(table.freeCount(), 32u);
}

TEST(TimeoutsAcrossTheTickWrap, ExpiryUsesTheDistanceNotTheAbsoluteTick) {
    // 0xFFFFFFFD + 5 wraps to 2. The four ticks below reach 0xFFFFFFFE, 0xFFFFFFFF, 0 and 1, and
    // the fifth reaches 2. Comparing absolute ticks would fire at once, since 0xFFFFFFFE is above
    // 2.
    PromTimeoutHandler table(0xFFFFFFFDu);
    int calls = 0;
    auto count = [](void* info) { return ++*static_cast<int*>(info), 1; };
    table.attachTimeout(count, &calls, 5);  // expires at tick 2 after the wrap
    for (int i = 0; i < 4; ++i)
        table.tick();
    EXPECT_EQ(calls, 0);
    table.tick();
    EXPECT_EQ(calls, 1);
}

int never(void*) { return 1; }

TEST(TimeoutFailures, ResetTheBoardWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(PromTimeoutHandler&)> act;
        const char* message;
    };
    // Valid identifiers are 10000 to 10031, so 9999 and 10032 lie just outside, while 10005 is in
    // range but not attached. The 33rd attach finds all 32 entries taken, as no tick ever frees
    // one.
    const Case cases[] = {
        {"33rd attach",
         [](PromTimeoutHandler& t) {
             for (int i = 0; i < 33; ++i)
                 t.attachTimeout(never, nullptr, 1000);
         },
         "No timers available !!"},
        {"id below range", [](PromTimeoutHandler& t) { t.detachTimeout(9999); },
         "Timeout::detach with invalid id !!"},
        {"id above range", [](PromTimeoutHandler& t) { t.detachTimeout(10032); },
         "Timeout::detach with invalid id !!"},
        {"not attached", [](PromTimeoutHandler& t) { t.detachTimeout(10005); },
         "Timeout::detach of non-existent timer!!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends the process it runs in, so it gets a child process and a fresh table.
        EXPECT_EXIT(
            {
                consoleToStderr();
                PromTimeoutHandler table;
                c.act(table);
            },
            testing::ExitedWithCode(HostedPorts::resetExitCode), c.message);
    }
}

}  // namespace
