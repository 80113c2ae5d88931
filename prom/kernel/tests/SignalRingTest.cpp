/*
 * Checks the order in which PromScheduler runs supervisor signals, and that none runs nested in
 * another. The tests post runStep with a Step, and runStep writes the step's name to trace on
 * entry and "/name" on exit, so one comparison of the list shows both order and nesting. The
 * fixture clears this shared record and enables interrupts before each test. Signals are started
 * by a direct call of the ring's handler, by a post outside interrupts, or by an interrupt raised
 * on the hosted board.
 */
#include "prom/kernel/tests/BoardFixture.h"
#include "prom/kernel/Cpu.h"
#include <vector>

namespace {

// What ran, in order; an entry is "name" at the start of a signal function.
std::vector<std::string> trace;
int depth;
int deepest;

struct Step {
    std::string name;
    std::vector<Step*> postsWhileRunning;  // signals this one posts from inside
};

// Posts between the two trace entries: a posted signal that ran at once would land between "name"
// and "/name" and raise deepest to 2.
void runStep(void* info) {
    auto* step = static_cast<Step*>(info);
    ++depth;
    deepest = std::max(deepest, depth);
    trace.push_back(step->name);
    for (Step* posted : step->postsWhileRunning)
        PromScheduler::sendSupervisorSignal(runStep, posted);
    trace.push_back("/" + step->name);
    --depth;
}

class SignalRing : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        trace.clear();
        depth = deepest = 0;
        Exception::enableInterrupts(0);
    }
    // The ring is given pointers to these elements, so the returned vector must keep its size and
    // stay alive until its signals have run.
    std::vector<Step> steps(int count) {
        std::vector<Step> s(count);
        for (int i = 0; i < count; ++i)
            s[i].name = std::to_string(i);
        return s;
    }
};

TEST_F(SignalRing, EarlySignalsWaitForTheCallerAndRunInPostingOrder) {
    auto s = steps(5);
    std::vector<int> used;
    for (Step& step : s)
        used.push_back(PromScheduler::sendEarlySupervisorSignal(runStep, &step));
    EXPECT_TRUE(trace.empty());
    // Only the distance between posts is checked, modulo 16, because the first position depends on
    // what ran before: 14, 15, 0, 1, 2 is as good as 0 to 4.
    for (size_t i = 1; i < used.size(); ++i)
        EXPECT_EQ(used[i], (used[i - 1] + 1) % 16);
    PromScheduler::signalInterruptHandler();
    EXPECT_EQ(trace, (std::vector<std::string>{"0", "/0", "1", "/1", "2", "/2", "3", "/3", "4", "/4"}));
}

TEST_F(SignalRing, ASignalPostedOutsideInterruptsHasRunWhenThePostReturns) {
    Step a{"a", {}};
    PromScheduler::sendSupervisorSignal(runStep, &a);
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "/a"}));
    EXPECT_TRUE(cpuInterruptsEnabled());
}

// A signal posted by a running signal runs after it and after every signal
// already pending, never nested inside it, however full the ring is.
TEST_F(SignalRing, SignalsPostedFromARunningSignalRunLastAndNeverNested) {
    struct Case {
        int pendingBehindFirst;
        int postsFromFirst;
    };
    // The last two cases fill the ring exactly. With 14 behind the first and 2 posts, or 15 and 1,
    // 16 signals wait once the first has left its place, so that place must be free before its
    // function runs.
    for (Case c : {Case{0, 1}, Case{1, 1}, Case{14, 2}, Case{15, 1}}) {
        SCOPED_TRACE("pending " + std::to_string(c.pendingBehindFirst) + ", posts " +
                     std::to_string(c.postsFromFirst));
        trace.clear();
        deepest = 0;
        auto s = steps(1 + c.pendingBehindFirst);
        // Sized once, before the addresses of its elements are stored in s[0]; growing it later
        // would leave those pointers dangling.
        std::vector<Step> posted(c.postsFromFirst);
        for (int i = 0; i < c.postsFromFirst; ++i) {
            posted[i].name = "p" + std::to_string(i);
            s[0].postsWhileRunning.push_back(&posted[i]);
        }
        for (Step& step : s)
            PromScheduler::sendEarlySupervisorSignal(runStep, &step);
        PromScheduler::signalInterruptHandler();

        // For one pending and one post the list is 0, /0, 1, /1, p0, /p0.
        std::vector<std::string> expected;
        for (Step& step : s) {
            expected.push_back(step.name);
            expected.push_back("/" + step.name);
        }
        for (Step& step : posted) {
            expected.push_back(step.name);
            expected.push_back("/" + step.name);
        }
        EXPECT_EQ(trace, expected);
        EXPECT_EQ(deepest, 1);
    }
}

TEST_F(SignalRing, SixteenSignalsPostedFromAnInterruptAreKeptAndRunAtItsExit) {
    // Static, so that the handler lambda can use it without a capture.
    static std::vector<Step> s;
    s = steps(16);
    Exception::installCHandler([] {
        for (Step& step : s)
            PromScheduler::sendSupervisorSignal(runStep, &step);
        // Still inside the handler: all 16 posts must only have been stored.
        EXPECT_TRUE(trace.empty());
    }, 5);
    openLine(5);
    HostedBoard::raiseIrq(5);
    // Two entries for each of 16 signals, with the names at the even positions. The assertion
    // stops the test here, since the loop below indexes up to 30.
    ASSERT_EQ(trace.size(), 32u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(trace[2 * i], std::to_string(i));
    EXPECT_EQ(PromScheduler::flag, 0);
}

// An interrupt during a signal function whose handler posts: the new signal
// waits until the interrupted function has returned.
TEST_F(SignalRing, AnInterruptDuringASignalDoesNotNestItsSignal) {
    static Step fromInterrupt{"irq", {}};
    Exception::installCHandler([] { PromScheduler::sendSupervisorSignal(runStep, &fromInterrupt); }, 9);
    openLine(9);
    PromScheduler::sendSupervisorSignal([](void*) {
        trace.push_back("interrupted");
        // The handler posts while this function is between its two entries, so a nested run would
        // put "irq" before "/interrupted".
        HostedBoard::raiseIrq(9);
        trace.push_back("/interrupted");
    }, nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"interrupted", "/interrupted", "irq", "/irq"}));
}

TEST_F(SignalRing, TheSeventeenthPendingSignalDumpsTheRingAndResets) {
    // The statement runs in a child process, so neither the full ring nor the changed flag reaches
    // other tests. The dump must list positions 0 to 15 and then the post that failed, number 16.
    EXPECT_EXIT(
        {
            consoleToStderr();
            PromScheduler::flag = 1;  // inside an interrupt handler: nothing runs
            for (int i = 0; i < 17; ++i)
                PromScheduler::sendSupervisorSignal(runStep, nullptr);
        },
        testing::ExitedWithCode(HostedPorts::resetExitCode),
        "Signal 0 to [0-9a-f]+\n\r(.|\n)*Signal 15 to [0-9a-f]+\n\rFailed signal 16 to [0-9a-f]+\n\r"
        "Supervisor signal overrun!!\n\rReloading....");
}

// Here the ring is reached through a raised interrupt after init, not by calling
// signalInterruptHandler directly.
TEST_F(SignalRing, LineThirteenRunsTheRing) {
    PromScheduler::init();
    Step a{"a", {}};
    PromScheduler::sendEarlySupervisorSignal(runStep, &a);
    openLine(13);
    HostedBoard::raiseIrq(13);
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "/a"}));
}

}  // namespace
