// The PROM kernel on the hosted board, published from the image's publish
// list with the stack's cut objects and the test drivers (one linked twice),
// started by the boot administrator; the tests step the virtual clock.
#include <gtest/gtest.h>
#include <unistd.h>
#include <string>
#include <vector>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/HostedPorts.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/BootAdm.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PromDb.h"
#include "prom/kernel/PromHeap.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PromScheduler.h"
#include "prom/kernel/Uart.h"
#include "prom/kernel/promComp.h"
#define BSDENV_CALLOUT_OWNER
#define BSDENV_MBUF_OWNER
#include "net/bsd/env/bsdenv.h"
#include "net/bsddrv/tests/cutdrivers/CutTestControl.h"

// Boots the PROM kernel once on the hosted board and checks driver order, start levels, timing and
// fatal states. The fixture prepares memory and traps, publishes the drivers, gives the cut
// drivers a trace sink and then lets BootAdm::init run the levels. The tests read what that start
// left behind in trace, published and startOutput, and they share one environment driver and one
// virtual clock. Time passes only where a test steps that clock, so tick counts are exact.
extern "C" void irq_entry_common(unsigned line, void* frame);

namespace {

std::string trace;
// Puts a space after each tag, which is why the expected traces end in one.
void appendTrace(void*, const char* tag) { trace += std::string(tag) + " "; }

// The hosted process ran the constructors forward; the image's __main runs
// them backward: publish in the image's order.
void publishInImageOrder(PromInterface* area) {
    // The list links only forward, so the records are gathered first and then walked from the end:
    // a list of A, B, C publishes C, B, A. Records without a publish function are skipped.
    std::vector<PromKernelPublish*> records;
    for (PromKernelPublish* r = PromKernelPublish::list; r; r = r->next)
        records.push_back(r);
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if ((*it)->publish)
            (*it)->publish(area);
}

class StackFixture : public testing::Test {
protected:
    // The order matters: work memory and the PROM database are set up before anything is
    // published, and the sinks are set before BootAdm::init, because the levels run there and
    // their first calls would otherwise miss the trace.
    static void SetUpTestSuite() {
        HostedBoard::powerOn(irq_entry_common);
        Exception::initTraps();
        console_enable();
        initworkMemory(workArea, sizeof workArea);
        PromHeap::reset();
        area.promDbStart = promDbArea;
        PromDb::initArea(&area, sizeof promDbArea, false);
        segment = {0, uint32_t(reinterpret_cast<uintptr_t>(instructionArea)), sizeof instructionArea,
                   VexInstructionMemory, nullptr};
        area.memorySegments = &segment;
        _publish(&area);
        publishInImageOrder(&area);
        CutTestSink sink{appendTrace, nullptr};
        for (const char* name : {"cutTestA", "cutTestB", "cutTwice.0", "cutTwice.1"}) {
            KoralDriver* d = Koral_driverLookup(name);
            // A missing driver ends the setup here, before the boot administrator starts.
            ASSERT_NE(d, nullptr) << name;
            d->control(0, cutTestSetSink, &sink);
        }
        Exception::unmask_all_ext_interrupts();
        // Takes the publishing text and empties the console, so startOutput holds only what the
        // start itself printed.
        published = HostedPorts::consoleOutput();
        HostedPorts::consoleOutput().clear();
        BootAdm::init();
        startOutput = HostedPorts::consoleOutput();
    }

    static BsdEnvDriver* env() { return reinterpret_cast<BsdEnvDriver*>(Koral_driverLookup("bsdEnv")); }
    static CutTestReport report(const char* name) {
        CutTestReport r{};
        Koral_driverLookup(name)->control(0, cutTestReport, &r);
        return r;
    }

    // These areas are static because the kernel keeps using them after the setup returns. The work
    // area is 8 MiB, the instruction area 256 KiB and the database 16 KiB.
    alignas(8) static inline uint8_t workArea[8 << 20];
    alignas(8) static inline uint8_t instructionArea[256 << 10];
    alignas(8) static inline uint8_t promDbArea[16 << 10];
    static inline VexMemory segment;
    static inline PromInterface area{};
    static inline std::string published, startOutput;
};

TEST_F(StackFixture, DriversArePublishedAndInitialisedInTheImagesOrder) {
    std::vector<std::string> names;
    for (KoralDriver* d = area.deviceDrivers; d; d = d->next)
        names.push_back(d->driverName);
    // The stack's positions: the socket layer, the routing table, the Ethernet
    // glue (here the object linked twice), ..., "bsdEnv", ...
    const std::vector<std::string> expected = {"Console",    "cutTestA", "cutTestB",     "cutTwice.1",
                                               "cutTwice.0", "bsdEnv",   "KernelExecutionSupport"};
    // Other drivers may stand between the expected ones and are dropped here; a wrong order, a
    // missing name or a duplicate still makes the comparison fail.
    std::vector<std::string> seen;
    for (auto& n : names)
        if (std::find(expected.begin(), expected.end(), n) != expected.end())
            seen.push_back(n);
    EXPECT_EQ(seen, expected);
    EXPECT_NE(published.find("Driver bsdEnv published\n"), std::string::npos);
}

TEST_F(StackFixture, LevelsRunLastRegisteredFirstAndNeverLevel16) {
    // Reads the trace left by the suite's setup, so nothing may clear it before this test.
    // cutTestA appears at levels 0 and 4, and each half of the twice-linked object appears twice
    // at level 2.
    EXPECT_EQ(trace, "cutTestA:0 cutTwice.0:2 cutTwice.0:2 cutTwice.1:2 cutTwice.1:2 cutTestB:4 cutTestA:4 ");
    EXPECT_EQ(startOutput.find("BSDENV"), std::string::npos);
    EXPECT_EQ(startOutput.find("no bsdEnv"), std::string::npos);
    trace.clear();
    Koral_driverLookup("cutTestA")->control(0, cutTestRegisterLate, nullptr);
    // At 50 ms a tick this is four ticks, enough time for a late call to show itself.
    HostedBoard::stepMilliseconds(200);
    EXPECT_EQ(trace, "") << "registered after the start: never called";
}

TEST_F(StackFixture, EachCutObjectKeepsItsOwnState) {
    BsdEnvDriver* e = env();
    ASSERT_NE(e, nullptr);
    struct Expect {
        const char* name;
        int state;
        int levelCalls;
    };
    std::vector<const int*> addresses;
    // The call counts match the start trace: two for cutTestA, one for cutTestB and two for each
    // copy of cutTwice.
    for (Expect x : {Expect{"cutTestA", 111, 2}, Expect{"cutTestB", 222, 1}, Expect{"cutTwice.0", 300, 2},
                     Expect{"cutTwice.1", 301, 2}}) {
        CutTestReport r = report(x.name);
        EXPECT_EQ(r.state, x.state) << x.name;
        EXPECT_EQ(r.levelCalls, x.levelCalls) << x.name;
        EXPECT_STREQ(r.sharedName, x.name);
        EXPECT_EQ(r.mb, e->mb_data) << x.name << " bound to the pool of bsdEnv";
        EXPECT_EQ(r.timerwrapper, e->timerwrapper) << x.name;
        EXPECT_EQ(r.promArea, &area) << x.name;
        // Each address must be new among those already gathered, which proves that the two copies
        // of one object do not share their state.
        EXPECT_EQ(std::find(addresses.begin(), addresses.end(), r.stateAddress), addresses.end()) << x.name;
        addresses.push_back(r.stateAddress);
    }
}

TEST_F(StackFixture, TheEnvironmentsWordsAndTheClock) {
    BsdEnvDriver* e = env();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->mb_data->nmbclusters, 1536);
    EXPECT_EQ(e->mb_data->nmbufs, 6144);
    EXPECT_EQ(e->mb_data->mbstat.m_mbufs, 6144u);
    EXPECT_EQ(e->mb_data->mbstat.m_msize, 256u);
    // The tick is in microseconds: 20 ticks of 50000 make one second, so the 1000 ms step below
    // adds 20 ticks and 1 second.
    EXPECT_EQ(e->timerwrapper->tick, 50000);
    EXPECT_EQ(e->timerwrapper->hz, 20);
    EXPECT_EQ(Koral_driverGettimeofday(nullptr), -1) << "the time of day fails cleanly under the PROM";

    int ticks = e->timerwrapper->ticks;
    int seconds = e->timerwrapper->seconds;
    HostedBoard::stepMilliseconds(1000);
    EXPECT_EQ(e->timerwrapper->ticks, ticks + 20);
    EXPECT_EQ(e->timerwrapper->seconds, seconds + 1);

    mbuf* m = e->mb_data->m_gethdr(M_DONTWAIT, MT_DATA);
    ASSERT_NE(m, nullptr);
    EXPECT_GE(reinterpret_cast<uint8_t*>(m), workArea) << "the pool lies in the PROM's work area";
    EXPECT_LT(reinterpret_cast<uint8_t*>(m), workArea + sizeof workArea);
    e->mb_data->m_freem(m);
}

std::string order;
void calloutFired(void*) { order += "callout "; }
// 60 ms is longer than the 50 ms tick, so a tick falls inside the signal wherever in the period it
// starts.
void signalThatWaitsATick(void*) {
    order += "signal-start ";
    HostedBoard::stepMilliseconds(60);
    order += "signal-end ";
}

TEST_F(StackFixture, ATickDuringASignalRunsItsCalloutAfterThatSignal) {
    BsdEnvDriver* e = env();
    // Static because the environment works with this structure through its address while the
    // callout is pending.
    static callout c;
    e->callout2->callout_init(&c);
    e->callout2->callout_reset(&c, 1, calloutFired, nullptr);
    order.clear();
    Koral_driverSendSignal(signalThatWaitsATick, nullptr);
    EXPECT_EQ(order, "signal-start signal-end callout ");

    // Outside any signal the posted run follows the tick's interrupt at once.
    order.clear();
    // Three ticks take between 100 and 150 ms depending on the phase: 100 ms holds only two ticks,
    // and the 160 ms reached below hold at least three.
    e->callout2->callout_reset(&c, 3, calloutFired, nullptr);
    HostedBoard::stepMilliseconds(100);
    EXPECT_EQ(order, "");
    HostedBoard::stepMilliseconds(60);
    EXPECT_EQ(order, "callout ");
}

// In a death test: the console goes to stderr, where the matcher reads.
void consoleToStderr() {
    // Runs in the death test's child process, so the parent's standard output stays as it was.
    dup2(2, 1);
    console_enable();
    HostedPorts::setConsoleEcho(true);
}

constexpr int boardResetCode = 86;

TEST_F(StackFixture, ImpossibleStatesResetTheBoardWithTheirText) {
    // The fast style forks the child from this process, so it inherits the kernel already started,
    // with its pool and timeout table.
    testing::FLAGS_gtest_death_test_style = "fast";
    static struct mb_data* pool;
    static bsdenv_callout1* timeouts;
    pool = env()->mb_data;
    timeouts = env()->callout1;
    EXPECT_EXIT(
        {
            consoleToStderr();
            mbuf* m = pool->m_get(M_DONTWAIT, MT_DATA);
            pool->m_free(m);
            pool->m_free(m);
        },
        testing::ExitedWithCode(boardResetCode), "freeing free mbuf");
    // The buffer holds 4 bytes and 5 are asked for, so the copy runs one byte past the end of the
    // chain. The mbuf is taken in the child, so the parent's pool does not lose it.
    EXPECT_EXIT(
        {
            consoleToStderr();
            mbuf* m = pool->m_get(M_DONTWAIT, MT_DATA);
            m->m_len = 4;
            pool->m_copym(m, 0, 5, M_DONTWAIT);
        },
        testing::ExitedWithCode(boardResetCode), "m_copym, length > size of mbuf chain");
    // The loop makes 129 requests, from 0 to 128. No clock step comes between them, so none of the
    // 1000-tick timeouts expires and frees an entry.
    EXPECT_EXIT(
        {
            consoleToStderr();
            for (int i = 0; i <= 128; ++i)
                timeouts->timeout(calloutFired, nullptr, 1000);
        },
        testing::ExitedWithCode(boardResetCode), "timeout table full");
}

}  // namespace
