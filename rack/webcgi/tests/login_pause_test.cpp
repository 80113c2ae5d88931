// The login pause table: pauses that grow with an address's refusals, turns
// taken one after another, refusals forgotten after a quiet while; and the
// table's file shared by processes.
#include "rack/webcgi/login_pause.h"
#include "rack/webcgi/request.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

TEST(LoginPause, GrowsWithRefusalsAndIsForgotten)
{
    login_pause_table table{};
    int64_t now = 1000000;
    EXPECT_EQ(reserve_login_turn(&table, "10.0.0.1", now), 0); // never refused: no pause
    for (int refusals = 1; refusals <= 40; ++refusals) {
        note_refused_login(&table, "10.0.0.1", now);
        now += 10000;
        int64_t expected = refusals * LOGIN_PAUSE_STEP_MS < LOGIN_PAUSE_MAX_MS ? refusals * LOGIN_PAUSE_STEP_MS
                                                                                : LOGIN_PAUSE_MAX_MS;
        EXPECT_EQ(reserve_login_turn(&table, "10.0.0.1", now), expected) << refusals;
    }
    EXPECT_EQ(reserve_login_turn(&table, "10.0.0.2", now), 0); // another address
    // After a quiet while the address starts afresh.
    now += LOGIN_FORGET_MS + 1;
    EXPECT_EQ(reserve_login_turn(&table, "10.0.0.1", now), 0);
    note_refused_login(&table, "10.0.0.1", now);
    EXPECT_EQ(reserve_login_turn(&table, "10.0.0.1", now), LOGIN_PAUSE_STEP_MS);
    // A refusal stamped ahead of the clock (an earlier boot's) is forgotten too.
    table.entries[0].last_refusal_ms = now + 5000;
    EXPECT_EQ(reserve_login_turn(&table, "10.0.0.1", now), 0);
}

TEST(LoginPause, ParallelAttemptsTakeTurns)
{
    login_pause_table table{};
    const int64_t now = 5000;
    for (int i = 0; i < 10; ++i)
        note_refused_login(&table, "fe80::1", now); // pause 1000 ms
    // Attempts arriving together wait one after another, up to the queue's length.
    EXPECT_EQ(reserve_login_turn(&table, "fe80::1", now), 1000);
    EXPECT_EQ(reserve_login_turn(&table, "fe80::1", now), 2000);
    EXPECT_EQ(reserve_login_turn(&table, "fe80::1", now + 500), 2500);
    for (int64_t turn = 4000; turn <= LOGIN_QUEUE_MAX_MS; turn += 1000)
        EXPECT_EQ(reserve_login_turn(&table, "fe80::1", now), turn);
    EXPECT_EQ(reserve_login_turn(&table, "fe80::1", now), -1); // the queue is full
    EXPECT_EQ(reserve_login_turn(&table, "fe80::1", now + LOGIN_QUEUE_MAX_MS), 1000);
    // A turn further ahead than any queue reaches is no turn.
    table.entries[0].next_slot_ms = now + 10 * LOGIN_QUEUE_MAX_MS;
    EXPECT_EQ(reserve_login_turn(&table, "fe80::1", now), 1000);
}

TEST(LoginPause, FullTableMakesRoomFromTheQuietest)
{
    login_pause_table table{};
    for (int i = 0; i < LOGIN_PAUSE_ENTRIES; ++i)
        note_refused_login(&table, ("10.1.0." + std::to_string(i)).c_str(), 1000 + i);
    note_refused_login(&table, "10.2.0.1", 2000);
    EXPECT_EQ(reserve_login_turn(&table, "10.1.0.0", 2000), 0); // the quietest gave way
    EXPECT_EQ(reserve_login_turn(&table, "10.1.0.1", 2000), LOGIN_PAUSE_STEP_MS);
    EXPECT_EQ(reserve_login_turn(&table, "10.2.0.1", 2000), LOGIN_PAUSE_STEP_MS);
    // An address longer than any address text is cut, not overrun.
    std::string long_address(200, '7');
    note_refused_login(&table, long_address.c_str(), 2000);
    EXPECT_EQ(reserve_login_turn(&table, long_address.c_str(), 2000), LOGIN_PAUSE_STEP_MS);
}

TEST(LoginPause, FileSharedByProcesses)
{
    char pattern[] = "/tmp/webcgi-pauseXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string dir = pattern;
    web_paths.session_dir = pattern;
    // Refusals recorded by other processes reach this one's pause.
    for (int i = 0; i < 3; ++i) {
        pid_t child = fork();
        if (child == 0) {
            record_refused_login("192.0.2.7");
            _exit(0);
        }
        int status;
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }
    timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    EXPECT_TRUE(pause_login_attempt("192.0.2.7"));
    clock_gettime(CLOCK_MONOTONIC, &after);
    int64_t waited = (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_GE(waited, 3 * LOGIN_PAUSE_STEP_MS);
    struct stat status;
    ASSERT_EQ(stat((dir + "/webcgi-logins").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, static_cast<off_t>(sizeof(login_pause_table)));
    // A link in its place is never followed: no table, no pause.
    ASSERT_EQ(unlink((dir + "/webcgi-logins").c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", (dir + "/webcgi-logins").c_str()), 0);
    record_refused_login("192.0.2.7");
    EXPECT_TRUE(pause_login_attempt("192.0.2.7"));
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

} // namespace
