#include "prom/kernel/PcTimer.h"
#include "prom/kernel/PromTimeoutHandler.h"
#include "prom/kernel/tests/BoardFixture.h"
#include "prom/kernel/tests/HostedProm.h"
#include <vector>

namespace {

unsigned tickCount;
void countTick() { ++tickCount; }

class PcTimerTest : public BoardTest {
protected:
    void SetUp() override {
        BoardTest::SetUp();
        tickCount = 0;
        // These statics outlive a test, so time accumulated by one would otherwise carry over into
        // the next.
        PcTimer::uSecTimer = PcTimer::ntpTimer = PcTimer::lastValue = 0;
    }
    // The handler and the tick function must be in place before the line opens and interrupts go
    // on, since a tick may arrive from then on.
    void startTicks(PcTimer::TickFunction tick) {
        Exception::installCHandler(Timer_handler, 0);
        Timer_init(tick);
        openLine(0);
        Exception::enableInterrupts(0);
    }
};

TEST_F(PcTimerTest, ProgramsATickOfAboutOneMillisecondAndAFreeRunningChannelTwo) {
    HostedPorts::clearWrites();
    HostedPorts::recordWrites(true);
    Timer_init(countTick);
    HostedPorts::recordWrites(false);
    size_t count;
    const HostedPorts::PortWrite* w = HostedPorts::writes(&count);
    std::vector<std::pair<uint16_t, uint32_t>> programmed;
    for (size_t i = 0; i < count; ++i) {
        if (w[i].port == 0x80)
            continue;
        programmed.push_back({w[i].port, w[i].value});
        // Keeps the look at w[i + 1] inside the recorded writes if the last one is not a delay.
        ASSERT_LT(i + 1, count);
        EXPECT_EQ(w[i + 1].port, 0x80) << "no delay after the write to " << w[i].port;
    }
    // Divisors go low byte first: 0x04A9 is 1193, and 1193182 Hz / 1193 gives about 1000.15 ticks
    // a second; 0xFBDC is 64476, a period of about 54037 us.
    EXPECT_EQ(programmed, (std::vector<std::pair<uint16_t, uint32_t>>{
                              {0x43, 0x34}, {0x40, 0xA9}, {0x40, 0x04}, {0x61, 0x01},
                              {0x43, 0xB4}, {0x42, 0xDC}, {0x42, 0xFB}}));
    EXPECT_FALSE(cpuInterruptsEnabled());
}

TEST_F(PcTimerTest, TicksArriveAsLineZeroThroughTheInterruptEntry) {
    startTicks(countTick);
    HostedBoard::stepMilliseconds(1000);
    EXPECT_EQ(tickCount, 1000u);
    EXPECT_EQ(HostedBoard::deliveries(0), 1000u);
    Exception::disableInterrupts();  // requests wait, and merge, while disabled
    HostedBoard::stepMilliseconds(5);
    Exception::enableInterrupts(0);
    // Five ticks fell into the disabled stretch but left a single pending request: 1000 + 1.
    EXPECT_EQ(tickCount, 1001u);
}

// The clocks follow the virtual time through many wraps of channel 2, read
// at uneven gaps shorter than one of its periods (54037 us).
TEST_F(PcTimerTest, MicrosecondsAndClockUnitsFollowTimeAcrossChannelTwoWraps) {
    Timer_init(nullptr);
    uint64_t start = HostedBoard::nowMicroseconds();
    uint32_t firstValue = RealtimeClock_getValue();
    uint32_t firstClock = RealtimeClock_getClock();
    // The gaps add up to 223116 us, a little over four periods. A gap of a full period or more
    // could not be told from a shorter one by the counter alone.
    for (uint64_t gap : {1u, 999u, 50000u, 4100u, 53999u, 54000u, 17u, 30000u, 30000u}) {
        HostedBoard::stepMicroseconds(gap);
        uint64_t elapsed = HostedBoard::nowMicroseconds() - start;
        SCOPED_TRACE(elapsed);
        EXPECT_NEAR(double(RealtimeClock_getValue() - firstValue), double(elapsed), 2.0);
        // 65536 clock units make a millisecond, hence 65.536 to the microsecond.
        EXPECT_NEAR(double(RealtimeClock_getClock() - firstClock) / 65.536, double(elapsed), 2.0);
    }
    EXPECT_EQ(RealtimeClock_getFreq(), 1000000u);
}

TEST_F(PcTimerTest, TheTickDrivesTimeoutsWhoseSignalsRunAtTheInterruptExit) {
    // Static because lambdas used as plain function pointers cannot capture locals; the count
    // therefore needs its reset by hand.
    static uint8_t flagSeen;
    static bool enabledSeen;
    static int signalsRun;
    signalsRun = 0;
    startTicks(PromTimeoutHandler::promTick);
    auto& timeouts = PromTimeoutHandler::prom();
    timeouts.attachTimeout([](void*) {
        PromScheduler::sendSupervisorSignal([](void*) {
            flagSeen = PromScheduler::flag;
            enabledSeen = cpuInterruptsEnabled();
            ++signalsRun;
        }, nullptr);
        // Sent from inside the interrupt, the signal is queued and must not run before the handler
        // is done.
        EXPECT_EQ(signalsRun, 0);
        return 1;
    }, nullptr, 5);
    HostedBoard::stepMilliseconds(4);
    EXPECT_EQ(signalsRun, 0);
    HostedBoard::stepMilliseconds(1);
    EXPECT_EQ(signalsRun, 1);
    EXPECT_EQ(flagSeen, 1);  // run by the exit of the outermost interrupt
    EXPECT_TRUE(enabledSeen);
    EXPECT_EQ(PromScheduler::flag, 0);
    EXPECT_EQ(timeouts.freeCount(), 32u);
}

// With idle ticks passed by the board, a second of steps interrupts only
// where a timeout is due: each fires at the tick it would have, the tick
// count and the microsecond clock come out as with every tick delivered.
TEST_F(PcTimerTest, IdleTicksPassWithoutInterruptsAndTimeoutsFireOnTheirTick) {
    static std::vector<uint32_t> fired;
    fired.clear();
    startTicks(PromTimeoutHandler::promTick);
    HostedProm::passIdleTicks();
    auto& timeouts = PromTimeoutHandler::prom();
    uint32_t start = timeouts.currentTick();
    uint32_t clockBefore = RealtimeClock_getValue();
    auto record = [](void*) {
        fired.push_back(PromTimeoutHandler::prom().currentTick());
        return 1;
    };
    int periodic = timeouts.attachPeriodicTimeout(record, nullptr, 300);
    timeouts.startPeriodicTimeout(periodic, 0);
    timeouts.attachTimeout(record, nullptr, 730);
    HostedBoard::stepMilliseconds(1000);
    EXPECT_EQ(timeouts.currentTick() - start, 1000u);
    EXPECT_EQ(fired, (std::vector<uint32_t>{start + 300, start + 600, start + 730, start + 900}));
    EXPECT_EQ(HostedBoard::deliveries(0), 4u) << "only the ticks that fire a timeout interrupt";
    // Up to 300 ms pass between interrupts, more than five periods of channel 2, so this holds
    // only if the wraps in the skipped ticks are counted too.
    EXPECT_NEAR(double(RealtimeClock_getValue() - clockBefore), 1000000.0, 2.0);
    // The one-shot timeout has given its entry back by firing; the periodic one holds its own
    // until detached.
    timeouts.detachPeriodicTimeout(periodic);
    EXPECT_EQ(timeouts.freeCount(), 32u);
}

}  // namespace
