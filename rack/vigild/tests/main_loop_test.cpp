// The daemon's ports, children and the main loop's timed step and card
// check on the simulated board and the virtual clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/rackio/sim_board.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/daemon.h"
#include "rack/vigild/hardware_setup.h"
#include "rack/vigild/main_loop.h"
#include "rack/vigild/tests/engine_fixture.h"

// The access traps the card check sends (the filter traps are the
// fixture's).
std::vector<int> access_traps;
// Stands in for the sending function that card_check() calls and keeps the slots in call order, so
// tests can check both the number of traps and their targets.
void send_access_trap(int slot) { access_traps.push_back(slot); }

namespace {

// Each test calls single steps of the loop with a time of its own choosing, so intervals of many
// seconds pass without waiting. Only the child test depends on real processes and signals.
class MainLoop : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        access_traps.clear();
        // Globals outlive a test: an overload still latched would suppress the trap that the next
        // test expects.
        overload_latched = 0;
        memset(reset_pulses, 0, sizeof reset_pulses);
    }
    sim_board copy() {
        sim_board snapshot;
        sim_snapshot(board_, &snapshot);
        return snapshot;
    }
};

TEST_F(MainLoop, TimerAndClockSetUp) {
    // The index port selects the register that the following data write reaches. 0x07 sets bits 0
    // to 2, so a result of 0x02 shows that bit 1 was kept.
    sim_board_out(board_, rackio::port_cmos_index, rackio::cmos_status_b);
    sim_board_out(board_, rackio::port_cmos_data, 0x07);
    sim_clear_port_writes(board_);
    timer_setup();
    rtc_setup();
    sim_port_write writes[SIM_WRITE_LOG_SIZE];
    unsigned count = sim_port_writes(board_, writes);
    ASSERT_GE(count, 3u);
    EXPECT_EQ(writes[0].port, 0x43);
    EXPECT_EQ(writes[0].value, 0x34);
    // The divisor follows the command, low byte first: 0x2E81 is 11905, which at the PC timer's
    // 1193182 Hz gives about 100 ticks a second.
    EXPECT_EQ(writes[1].port, 0x40);
    EXPECT_EQ(writes[1].value, 0x81);
    EXPECT_EQ(writes[2].port, 0x40);
    EXPECT_EQ(writes[2].value, 0x2E);
    // Daylight saving (bit 0) and binary mode (bit 2) cleared, the rest kept.
    EXPECT_EQ(cmos_read(rackio::cmos_status_b), 0x02);
    EXPECT_EQ(copy().cmos[rackio::cmos_status_b], 0x02);
}

TEST_F(MainLoop, OverloadRaisedOncePerActivation) {
    // The ring starts full, with the index on its last entry. The new message moves the index
    // round to 0 and is stored there, while the count stays at 15.
    status().message_count = 15;
    status().ring_index = 14;
    sim_set_overload(board_, 1);
    config().message_log = 1;
    timed_step(clock_.now());
    // The line is still active in this second step, which must add neither a trap nor a log line.
    timed_step(clock_.now() + 3);
    EXPECT_EQ(config().overload_state, 1);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].number, 1000);
    EXPECT_EQ(traps[0].text, "OVERLOAD");
    EXPECT_EQ(status().message_count, 15);
    EXPECT_EQ(status().ring_index, 0);
    EXPECT_EQ(status().message_ring[0].code, 1000);
    EXPECT_EQ(status().message_ring[0].priority, 2);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_EQ(log_lines[0], "1000 OVERLOAD");

    sim_set_overload(board_, 0);
    timed_step(clock_.now() + 6);
    EXPECT_EQ(config().overload_state, 0);
    sim_set_overload(board_, 1);
    timed_step(clock_.now() + 9);
    EXPECT_EQ(traps.size(), 2u) << "raised again after an inactive step";
}

TEST_F(MainLoop, AlertResetPulseHeldForMoreThanFiftySeconds) {
    time_t start = clock_.now();
    config().inputs[9].alert_reset_request = 1;   // alert input 2
    timed_step(start);
    EXPECT_EQ(reset_pulses[1].asserted, 1);
    // Exactly 50 seconds is not enough; the pulse ends once more than 50 have passed. The request
    // stays set until then and is cleared together with the pulse, so the next step does not start
    // another.
    timed_step(start + 50);
    EXPECT_EQ(reset_pulses[1].asserted, 1);
    EXPECT_EQ(config().inputs[9].alert_reset_request, 1);
    timed_step(start + 51);
    EXPECT_EQ(reset_pulses[1].asserted, 0);
    EXPECT_EQ(config().inputs[9].alert_reset_request, 0);
    EXPECT_EQ(reset_pulses[0].asserted, 0);
}

TEST_F(MainLoop, CardCheck) {
    config().aux.id = 1;
    config().user_count = 2;
    strcpy(config().users[0].key, "");
    // Only entry 1 holds the presented key, so the trap and the access mark must both use index 1.
    strcpy(config().users[1].key, "AB12CD34");
    strcpy(config().users[1].name, "Miller");
    reader_block& reader = config().reader;
    strcpy(reader.card_key, "AB12CD34");
    reader.new_key = 1;
    card_check(clock_.now());
    ASSERT_EQ(access_traps, std::vector<int>{1});
    EXPECT_EQ(reader.access_granted, 1);
    EXPECT_EQ(reader.access_mark[1], 1u);
    EXPECT_EQ(reader.new_key, 0);
    ASSERT_EQ(log_lines.size(), 1u);
    EXPECT_NE(log_lines[0].find("Miller"), std::string::npos);
    EXPECT_EQ(log_lines[0].find("AB12CD34"), std::string::npos) << "no key in the log";

    // While granted no card is checked; the new-key flag stays.
    strcpy(reader.card_key, "ZZ99");
    reader.new_key = 1;
    card_check(clock_.now());
    EXPECT_EQ(access_traps.size(), 1u);
    EXPECT_EQ(reader.new_key, 1);

    // The waiting card is now checked without being presented again. No user has its key, so the
    // trap carries 12, the key is kept in unknown_user and no access mark is set.
    reader.access_granted = 0;
    card_check(clock_.now());
    ASSERT_EQ(access_traps, (std::vector<int>{1, 12}));
    EXPECT_STREQ(config().unknown_user.key, "ZZ99");
    EXPECT_EQ(reader.access_mark[12], 0u);
    EXPECT_EQ(log_lines.back().find("ZZ99"), std::string::npos);
}

// Waits (bounded) until `slot` holds `value`.
bool slot_becomes(child_slot slot, pid_t value) {
    // The SIGCHLD handler changes the slot, so it has to be polled: 500 pauses of 10 ms, about 5
    // seconds at most. A signal may cut a pause short, which only brings the next look forward.
    for (int i = 0; i < 500 && child_pids[slot] != value; ++i) {
        timespec pause = {0, 10000000};
        nanosleep(&pause, nullptr);
    }
    return child_pids[slot] == value;
}

TEST_F(MainLoop, ChildrenRestartedExceptTheWebServer) {
    child_program saved[CHILD_SLOTS];
    // The program table is global and is put back at the end. The checks here are all EXPECT, so a
    // failed one does not skip that.
    memcpy(saved, child_programs, sizeof saved);
    child_programs[CHILD_CONSOLE] = {"/bin/true", "true"};
    child_programs[CHILD_LCDMENU] = {"/nonexistent/lcdmenu", "lcdmenu"};
    child_programs[CHILD_AUX] = {"/bin/true", "true"};
    child_programs[CHILD_WEBSERVER] = {"/bin/true", "true"};
    struct sigaction action {}, previous;
    action.sa_handler = sig_child;
    action.sa_flags = SA_RESTART;
    // Installed before the first child starts, since /bin/true may end at once.
    sigaction(SIGCHLD, &action, &previous);
    reset_child_pids();

    supervise_children();
    // A quick child's end is not lost before its slot holds it.
    EXPECT_TRUE(slot_becomes(CHILD_CONSOLE, -1));
    EXPECT_TRUE(slot_becomes(CHILD_LCDMENU, -1)) << "a program that cannot run ends at once";
    // -1 marks a slot whose child may be started again, 1 a web server that has ended. Process 1
    // is init, so the mark cannot be mistaken for a child's pid.
    EXPECT_TRUE(slot_becomes(CHILD_WEBSERVER, 1)) << "an ended web server is not restarted";
    EXPECT_TRUE(slot_becomes(CHILD_AUX, -1));
    // A second pass starts the children whose slots hold -1, but must leave the web server's 1
    // alone.
    supervise_children();
    EXPECT_TRUE(slot_becomes(CHILD_WEBSERVER, 1));

    child_programs[CHILD_WEBSERVER] = {"/nonexistent/boa", "boa"};
    reset_child_pids();
    start_webserver();
    // Read without waiting, as the slot must already be -1 when start_webserver() returns.
    EXPECT_EQ(child_pids[CHILD_WEBSERVER], -1) << "missing program: slot stays -1";

    sigaction(SIGCHLD, &previous, nullptr);
    // Collects children that have ended but were not yet reaped; WNOHANG keeps the loop from
    // blocking on one still running.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    memcpy(child_programs, saved, sizeof saved);
}

}  // namespace
