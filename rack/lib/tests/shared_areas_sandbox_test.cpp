// The shared areas as the programs use them: created by the daemon in a
// fresh IPC namespace, attached by a client that takes the lock, changes a
// field, bumps the counter and signals the daemon. Runs in the rack test
// root (tests/e2e/harness/rack_sandbox.py), where "/bin/vigild" exists.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/tests/console_capture.h"
#include "rack/lib/vigild_signal.h"

namespace {

constexpr int hup_wait_ms = 5000;
volatile sig_atomic_t hup_pending = 0;
void on_hup(int) { hup_pending = 1; }

// tv_nsec must stay below one second, so ms may be 0 to 999. An arriving signal cuts the pause
// short.
void sleep_ms(int ms) {
    struct timespec pause = {0, ms * 1000000L};
    nanosleep(&pause, nullptr);
}

class SharedAreas : public ::testing::Test {
protected:
    // Shared memory segments outlive the process, and creating the config area fails if one is
    // left, so each test must end without them.
    void TearDown() override {
        destroy_config_memory();
        destroy_status_memory();
    }
};

// The client side, as console or lcdmenu would do it.
int client_changes_location(const char* location) {
    // Each failing step has its own exit status: 10 attach, 11 lock, 12 release, 1 signal. The
    // parent can thus tell from waitpid where the client stopped.
    auto* config = static_cast<sysconfig*>(attach_shared_area(SYSCONFIG_KEY_ID, sizeof(sysconfig)));
    if (!config)
        return 10;
    if (!lock_get(config, 5))
        return 11;
    // Text and counter change under one hold of the lock, and the signal goes out after the
    // release, so the daemon it wakes finds a finished change and no lock held by this client.
    strncpy(config->location, location, SYSTEM_TEXT_LEN);
    config->change_counter++;
    if (!lock_release(config))
        return 12;
    return signal_vigild(config->daemon_pid, SIGHUP) == 0 ? 0 : 1;
}

TEST_F(SharedAreas, ClientChangeReachesTheDaemon) {
    attach_status_memory();
    // A mark that must be gone afterwards: attach_config_memory also resets the status area, so
    // the status area has to be attached before it.
    status_memory->reserved = 7;
    attach_config_memory(1);
    ASSERT_NE(config_memory, nullptr);
    EXPECT_EQ(status_memory->reserved, 0u);
    EXPECT_EQ(status_memory->ring_index, -1);
    EXPECT_EQ(status_memory->message_count, 0);
    EXPECT_EQ(config_memory->change_counter, 1u);
    EXPECT_EQ(config_memory->bootp, 1);

    struct shmid_ds info;
    // Size 0 and no flags look up the existing segment without creating one.
    int id = shmget(ftok(VIGILD_KEY_PATH, SYSCONFIG_KEY_ID), 0, 0);
    ASSERT_GE(id, 0);
    ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
    EXPECT_EQ(info.shm_segsz, 9876u);
    EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);

    // Handler, cleared flag and daemon_pid must be in place before the fork, since the client may
    // signal at once and an unhandled SIGHUP would end this process.
    signal(SIGHUP, on_hup);
    hup_pending = 0;
    config_memory->daemon_pid = (uint32_t)getpid();
    pid_t client = fork();
    if (client == 0)
        _exit(client_changes_location("Rack 7, row B"));
    // A client that fails early sends no signal; the loop then gives up after 5000 ms and the exit
    // status below names the step.
    for (int waited = 0; !hup_pending && waited < hup_wait_ms; waited += 10)
        sleep_ms(10);
    int status = 0;
    waitpid(client, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(hup_pending, 1);
    EXPECT_STREQ(config_memory->location, "Rack 7, row B");
    EXPECT_EQ(config_memory->change_counter, 2u);
    EXPECT_EQ(config_memory->lock_pid, 0u);
    signal(SIGHUP, SIG_DFL);
}

TEST_F(SharedAreas, ClientWithoutDaemonPidCannotSignal) {
    attach_status_memory();
    attach_config_memory(1);
    config_memory->daemon_pid = 0;
    pid_t client = fork();
    if (client == 0) {
        ConsoleCapture console;
        _exit(client_changes_location("x"));
    }
    int status = 0;
    waitpid(client, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

TEST_F(SharedAreas, LeftOverConfigAreaStopsCreation) {
    attach_status_memory();
    int left_over = shmget(ftok(VIGILD_KEY_PATH, SYSCONFIG_KEY_ID), sizeof(sysconfig), IPC_CREAT | 0600);
    ASSERT_GE(left_over, 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t daemon = fork();
    if (daemon == 0) {
        // attach_config_memory exits; an exit handler sends the console text back.
        close(fds[0]);
        // atexit takes a plain function, so the handler reaches the capture and the descriptor
        // through statics. The capture is never deleted, so it still exists when the handler runs.
        static ConsoleCapture* console = new ConsoleCapture;
        static int report_fd = fds[1];
        atexit([] {
            std::string text = console->text();
            if (write(report_fd, text.data(), text.size()) < 0) {
            }
        });
        attach_config_memory(1);
        _exit(0);
    }
    // With the parent's write end closed, read returns 0 instead of blocking if the child sent
    // nothing.
    close(fds[1]);
    int status = 0;
    waitpid(daemon, &status, 0);
    char text[512] = {};
    ssize_t got = read(fds[0], text, sizeof text - 1);
    close(fds[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    EXPECT_GT(got, 0);
    EXPECT_STREQ(text, "\rvigild: Can't create config memory: File exists\r\n");
    shmctl(left_over, IPC_RMID, nullptr);
}

TEST_F(SharedAreas, LeftOverStatusAreaEndsWithStatusOne) {
    int left_over = shmget(ftok(VIGILD_KEY_PATH, SYSSTAT_KEY_ID), sizeof(sysstat), IPC_CREAT | 0600);
    ASSERT_GE(left_over, 0);
    // EXPECT_EXIT runs the call in a child process, so its exit leaves the test program running.
    EXPECT_EXIT(attach_status_memory(), ::testing::ExitedWithCode(1), "");
    shmctl(left_over, IPC_RMID, nullptr);
}

int end_status = -1;
// Given to the join calls as their way to end the program. It returns, so they go on to return
// nullptr and the test can read the status; -1 means it was not called.
void record_end(int status) { end_status = status; }

TEST_F(SharedAreas, ClientJoinReportsTheFailingStep) {
    ConsoleCapture console;
    end_status = -1;
    EXPECT_EQ(join_config_memory(record_end), nullptr);
    EXPECT_EQ(end_status, 1);
    EXPECT_EQ(console.text(), "\rvigild: Can't create config memory No such file or directory\r\n");

    // Without the key file ftok fails, so no key can be made. The file is put back before the
    // checks, as the other tests need it.
    ASSERT_EQ(rename(VIGILD_KEY_PATH, VIGILD_KEY_PATH ".away"), 0);
    end_status = -1;
    EXPECT_EQ(join_status_memory(record_end), nullptr);
    ASSERT_EQ(rename(VIGILD_KEY_PATH ".away", VIGILD_KEY_PATH), 0);
    EXPECT_EQ(end_status, 1);
    EXPECT_NE(console.text().find("\rvigild: Can't get stat key\r\n"), std::string::npos);
}

TEST_F(SharedAreas, ClientJoinAttachesTheDaemonsAreas) {
    attach_status_memory();
    attach_config_memory(1);
    config_memory->change_counter = 41;
    status_memory->controller_version = 9;
    // The joins overwrite the two globals, so the first mappings are kept here to compare and to
    // detach at the end.
    sysconfig* daemon_config = config_memory;
    sysstat* daemon_status = status_memory;
    end_status = -1;
    ASSERT_NE(join_config_memory(record_end), nullptr);
    ASSERT_NE(join_status_memory(record_end), nullptr);
    EXPECT_EQ(end_status, -1);
    EXPECT_NE(config_memory, daemon_config) << "a mapping of its own";
    EXPECT_EQ(config_memory->change_counter, 41u);
    EXPECT_EQ(status_memory->controller_version, 9);
    shmdt(daemon_config);
    shmdt(daemon_status);
}

TEST_F(SharedAreas, DestroyRemovesBothAreas) {
    attach_status_memory();
    attach_config_memory(1);
    // TearDown repeats both calls, so destroying must also work when the areas are gone.
    destroy_config_memory();
    destroy_status_memory();
    EXPECT_EQ(attach_shared_area(SYSCONFIG_KEY_ID, sizeof(sysconfig)), nullptr);
    EXPECT_EQ(attach_shared_area(SYSSTAT_KEY_ID, sizeof(sysstat)), nullptr);
}

}  // namespace
