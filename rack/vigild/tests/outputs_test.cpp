// Relay outputs from the filter results, and output 4 as the door opener
// of the chip-card reader, signalling a reader program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "rack/lib/reader_signal.h"
#include "rack/vigild/outputs.h"
#include "rack/vigild/tests/engine_fixture.h"

namespace {

// Bounds each wait for a single character in Reader::line(), so a slow machine has time while a
// lost signal still ends the test.
constexpr int reader_wait_ms = 10000;

class Outputs : public EngineTest {
protected:
    // Sets the results of filters 1 and 3, which are the entries 0 and 2 that FilterLogic selects
    // for its output.
    void results(int r1, int r3) {
        status().filter_result[0] = r1;
        status().filter_result[2] = r3;
    }
    // Relay n is bit n - 1 of the port, so relay 4 is tested with 1 << 3 = 8.
    bool relay(int number) { return port_outputs() & (1 << (number - 1)); }
};

// The filter results are combined first and then passed on or inverted: AND of 1 and 1 under
// OUTPUT_INVERT gives 0. The last row shows that an unknown logic value leaves the relay off even
// with both results true.
TEST_F(Outputs, FilterLogic) {
    struct {
        int32_t effect, logic;
        int r1, r3;
        int on;
    } cases[] = {
        {OUTPUT_THRU, LOGIC_AND, 0, 0, 0},   {OUTPUT_THRU, LOGIC_AND, 1, 0, 0},
        {OUTPUT_THRU, LOGIC_AND, 0, 1, 0},   {OUTPUT_THRU, LOGIC_AND, 1, 1, 1},
        {OUTPUT_THRU, LOGIC_OR, 0, 0, 0},    {OUTPUT_THRU, LOGIC_OR, 1, 0, 1},
        {OUTPUT_THRU, LOGIC_OR, 0, 1, 1},    {OUTPUT_THRU, LOGIC_OR, 1, 1, 1},
        {OUTPUT_INVERT, LOGIC_AND, 1, 1, 0}, {OUTPUT_INVERT, LOGIC_OR, 0, 0, 1},
        {OUTPUT_THRU, 7, 1, 1, 0},
    };
    for (auto c : cases) {
        output(2).effect = c.effect;
        output(2).logic = c.logic;
        output(2).filter[0] = 1;
        output(2).filter[2] = 1;
        results(c.r1, c.r3);
        update_outputs();
        EXPECT_EQ(relay(2), c.on) << "effect " << c.effect << " logic " << c.logic << " results " << c.r1 << c.r3;
        // output() and relay() count from 1, the state arrays from 0, so output 2 is entry 1 in
        // both.
        EXPECT_EQ(output_state[1], c.on);
        EXPECT_EQ(status().output_state[1], c.on);
    }
}

// Without a selected filter the combination counts as false, so THRU is off and INVERT is on. Both
// results are 1 to show that filters not selected have no influence.
TEST_F(Outputs, NoFilterSelected) {
    output(1).effect = OUTPUT_THRU;
    output(3).effect = OUTPUT_INVERT;
    results(1, 1);
    update_outputs();
    EXPECT_FALSE(relay(1));
    EXPECT_TRUE(relay(3));
}

// switch_count rises by one for each change in either direction and stays when the state is
// unchanged: on gives 1, off gives 2.
TEST_F(Outputs, SwitchingsAreCountedNotStamped) {
    uint32_t stamp = output(4).time_stamp;
    output(4).effect = OUTPUT_ON;
    update_outputs();
    EXPECT_TRUE(relay(4));
    EXPECT_EQ(output(4).switch_count, 1u);
    update_outputs();
    EXPECT_EQ(output(4).switch_count, 1u) << "a quiet pass";
    output(4).effect = OUTPUT_OFF;
    // Moves the clock so that a stamp written at the next switching would differ from the saved
    // one.
    clock_.advance(100);
    update_outputs();
    update_outputs();
    EXPECT_FALSE(relay(4));
    EXPECT_EQ(output(4).switch_count, 2u);
    EXPECT_EQ(status().output_state[3], 0);
    EXPECT_EQ(output(4).time_stamp, stamp);
    output(4).effect = 9;
    update_outputs();
    EXPECT_EQ(output(4).switch_count, 2u) << "an unknown effect does nothing";
}

// clear_outputs() drops the relays and output_state, while the copy in the status area keeps the
// last computed value, here 1.
TEST_F(Outputs, ClearOutputsLeavesTheMirror) {
    output(1).effect = OUTPUT_ON;
    update_outputs();
    clear_outputs();
    EXPECT_FALSE(relay(1));
    EXPECT_EQ(output_state[0], 0);
    EXPECT_EQ(status().output_state[0], 1);
}

// A stand-in reader program: a shell named "/bin/reader" that prints the
// number of SIGUSR1 it has seen, one line per signal.
class Reader {
public:
    Reader() {
        int fds[2];
        // On failure pid_ stays -1, which the test's ASSERT_GT on the pid catches.
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            // The file run is /bin/sh, but its command line starts with /bin/reader. "ready" is
            // printed after the trap is set: an earlier SIGUSR1 would kill the shell, so a test
            // has to read that line before it signals. The short sleep keeps the trap from being
            // delayed, as a shell runs it only once the current command ends.
            execl("/bin/sh", "/bin/reader", "-c",
                  "n=0; trap 'n=$((n+1)); echo $n' USR1; echo ready; while :; do sleep 0.02; done", (char*)nullptr);
            // _exit leaves the forked copy of the test program without running its exit handlers
            // or flushing its buffers a second time.
            _exit(127);
        }
        // With the parent's write end closed, read() reports the end of the stream once the shell
        // is gone.
        close(fds[1]);
        out_ = fds[0];
    }
    ~Reader() {
        // The shell loops forever, so it is killed, and waitpid then collects it so that no zombie
        // is left.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            close(out_);
    }
    pid_t pid() const { return pid_; }
    // Waits (bounded) for a line; empty when none came.
    std::string line() {
        std::string text;
        char c;
        struct pollfd ready = {out_, POLLIN, 0};
        // The bound applies to each character. A line cut short by a timeout or the end of the
        // stream is dropped.
        while (poll(&ready, 1, reader_wait_ms) > 0 && read(out_, &c, 1) == 1) {
            if (c == '\n')
                return text;
            text += c;
        }
        return "";
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Starts each test with a chip-card reader, an opening of 3 s, no grant pending (grant_time -1)
// and no reader process to signal.
class DoorOpener : public Outputs {
protected:
    void SetUp() override {
        Outputs::SetUp();
        config().aux.id = AUX_CHIPCARD_READER;
        config().reader.opener_time = 3;
        config().reader.opener_logic = OPENER_MAKE;
        config().reader.grant_time = -1;
        config().reader.reader_pid = 0;
    }
    // Plays the reader's part by storing time and flag; the relay follows only at the next
    // update_outputs().
    void grant() {
        config().reader.grant_time = (int32_t)clock_.now();
        config().reader.access_granted = 1;
    }
};

// With opener_time 3 and a grant at second t, the relay is on at t, t + 1 and t + 2 and off at t +
// 3. The reader is signalled at the start and at the end of the opening.
TEST_F(DoorOpener, MakeClosesTheRelayForTheOpenerTime) {
    Reader reader;
    ASSERT_GT(reader.pid(), 0);
    ASSERT_EQ(reader.line(), "ready");
    config().reader.reader_pid = reader.pid();
    output(4).effect = OUTPUT_ON;
    update_outputs();
    EXPECT_FALSE(relay(4)) << "EFFECT of output 4 is not used";

    grant();
    update_outputs();
    EXPECT_TRUE(relay(4));
    EXPECT_EQ(config().reader.led_colour, READER_LED_GRANTED);
    EXPECT_EQ(reader.line(), "1");
    for (int second = 1; second <= 2; second++) {
        clock_.advance(1);
        update_outputs();
        EXPECT_TRUE(relay(4)) << second << " s after the grant";
        EXPECT_EQ(config().reader.access_granted, 1);
    }
    clock_.advance(1);
    update_outputs();
    EXPECT_FALSE(relay(4));
    EXPECT_EQ(config().reader.access_granted, 0);
    EXPECT_EQ(config().reader.grant_time, -1);
    EXPECT_EQ(config().reader.led_colour, READER_LED_REFUSED);
    EXPECT_EQ(reader.line(), "2");
    EXPECT_EQ(output(4).switch_count, 0u) << "the door opener's switchings are not counted";
    EXPECT_EQ(status().output_state[3], 0);
}

// With logic 0 the relay is on at rest and drops for the opening; the LED colours stay the same as
// with OPENER_MAKE.
TEST_F(DoorOpener, BreakOpensTheRelayWhileGranted) {
    config().reader.opener_logic = 0;
    update_outputs();
    EXPECT_TRUE(relay(4));
    EXPECT_EQ(config().reader.led_colour, READER_LED_REFUSED);
    grant();
    update_outputs();
    EXPECT_FALSE(relay(4));
    EXPECT_EQ(config().reader.led_colour, READER_LED_GRANTED);
    clock_.advance(3);
    update_outputs();
    EXPECT_TRUE(relay(4));
}

TEST_F(DoorOpener, GrantTimeAheadOfTheClockEndsTheOpening) {
    grant();
    update_outputs();
    EXPECT_TRUE(relay(4));
    // The elapsed time is now -3600, which is less than 3; judged by that alone, the door would
    // stay open for another 3603 s.
    clock_.advance(-3600);   // the clock was set back during the opening
    update_outputs();
    EXPECT_FALSE(relay(4));
    EXPECT_EQ(config().reader.access_granted, 0);
    EXPECT_EQ(config().reader.grant_time, -1);
}

TEST_F(DoorOpener, OtherDevicesLeaveOutputFourToItsEffect) {
    config().aux.id = AUX_APC_SMARTUPS;
    output(4).effect = OUTPUT_ON;
    grant();
    update_outputs();
    EXPECT_TRUE(relay(4));
    EXPECT_EQ(config().reader.access_granted, 1) << "the door logic did not run";
}

TEST(ReaderSignal, OnlyTheReaderProgram) {
    // Signal 0 only checks: -1 would otherwise reach every process.
    EXPECT_EQ(signal_reader(-1, 0), -1);
    // To kill(), pid 0 means the caller's whole process group, so it has to be refused like -1.
    EXPECT_EQ(signal_reader(0, 0), -1);
    EXPECT_EQ(signal_reader(getpid(), 0), -1);  // a live process that is not /bin/reader
}

}  // namespace
