/*
 * Checks a lock kept in the first word of an area, where the holder's pid marks it taken and 0
 * marks it free. The fixture swaps the lock_pause hook for a recorder, so retry schedules are
 * compared as lists instead of being slept through. Forked children supply the pids: one kept
 * alive by a pipe, one already reaped, and a group that contends for real in shared memory.
 */
#include "rack/lib/area_lock.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// Global because lock_pause is a plain function pointer and cannot carry the fixture.
std::vector<unsigned> pauses;
void record_pause(unsigned ms) { pauses.push_back(ms); }

class AreaLock : public ::testing::Test {
protected:
    void SetUp() override {
        pauses.clear();
        saved_pause_ = lock_pause;
        lock_pause = record_pause;
    }
    void TearDown() override { lock_pause = saved_pause_; }

    // A live process that is not us: it waits until the pipe closes.
    pid_t start_live_holder() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            // The child drops its copy of the write end; while it held one, read would never see
            // the end of the pipe and the child would never exit.
            close(fds[1]);
            char c;
            while (read(fds[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(fds[0]);
        holder_pipe_ = fds[1];
        return pid;
    }
    void stop_live_holder(pid_t pid) {
        // The close must come first: it is what ends the child that waitpid waits for.
        close(holder_pipe_);
        waitpid(pid, nullptr, 0);
    }

    uint32_t area_[4] = {0, 0, 0, 0};
    void (*saved_pause_)(unsigned) = nullptr;
    int holder_pipe_ = -1;
};

// Retaking does not nest: two successful tries are undone by one release, and the second release
// returns 0.
TEST_F(AreaLock, HolderMayRetakeAndOneReleaseFrees) {
    EXPECT_EQ(lock_try(area_), 1);
    EXPECT_EQ(lock_try(area_), 1);
    EXPECT_EQ(area_[0], (uint32_t)getpid());
    EXPECT_EQ(lock_release(area_), 1);
    EXPECT_EQ(area_[0], 0u);
    EXPECT_EQ(lock_release(area_), 0);
    EXPECT_EQ(area_[1], 0u) << "the daemon_pid word is not the lock's";
}

TEST_F(AreaLock, LiveHolderKeepsTheLock) {
    pid_t holder = start_live_holder();
    area_[0] = (uint32_t)holder;
    EXPECT_EQ(lock_try(area_), 0);
    EXPECT_EQ(lock_release(area_), 0);
    EXPECT_EQ(lock_get(area_, 3), 0);
    EXPECT_EQ(area_[0], (uint32_t)holder);
    stop_live_holder(holder);
}

TEST_F(AreaLock, DeadHolderIsTakenOver) {
    pid_t holder = fork();
    if (holder == 0)
        _exit(0);
    // Reaping matters: until then the exited child is a zombie whose pid still exists.
    waitpid(holder, nullptr, 0);
    area_[0] = (uint32_t)holder;
    EXPECT_EQ(lock_try(area_), 1);
    EXPECT_EQ(area_[0], (uint32_t)getpid());
}

TEST_F(AreaLock, ImpossibleHolderIdsAreNotTakenOver) {
    // Both values turn negative as a pid_t, and kill() does not read a negative id as a single
    // process.
    for (uint32_t holder : {0xFFFFFFFFu, 0x80000000u}) {
        area_[0] = holder;
        EXPECT_EQ(lock_try(area_), 0) << holder;
        EXPECT_EQ(area_[0], holder);
    }
}

// Each failed attempt pauses, the last one included: attempt n waits 10 * n ms, capped at 100, so
// five attempts give 10+20+30+40+50 = 150.
TEST_F(AreaLock, PauseScheduleGrowsTo100ms) {
    struct Case {
        int attempts;
        std::vector<unsigned> expected;
    } cases[] = {
        {0, {}},
        {-1, {}},
        {5, {10, 20, 30, 40, 50}},
        {12, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100, 100}},
    };
    pid_t holder = start_live_holder();
    for (const Case& c : cases) {
        pauses.clear();
        area_[0] = (uint32_t)holder;
        EXPECT_EQ(lock_get(area_, c.attempts), 0);
        EXPECT_EQ(pauses, c.expected) << c.attempts << " attempts";
    }
    stop_live_holder(holder);
    unsigned total = 0;
    for (int attempt = 1; attempt <= 5; attempt++)
        total += lock_pause_ms(attempt);
    EXPECT_EQ(total, 150u);
}

TEST_F(AreaLock, ZeroAttemptsLeaveAFreeLockAlone) {
    EXPECT_EQ(lock_get(area_, 0), 0);
    EXPECT_EQ(area_[0], 0u);
}

TEST_F(AreaLock, FreeLockIsTakenWithoutPause) {
    EXPECT_EQ(lock_get(area_, 5), 1);
    EXPECT_TRUE(pauses.empty());
    lock_release(area_);
}

// Several processes increment a shared counter under the lock: no update is lost.
TEST_F(AreaLock, NoLostUpdateAcrossProcesses) {
    constexpr int processes = 6;
    constexpr int increments = 2000;
    struct shared {
        uint32_t lock_pid;
        uint32_t daemon_pid;
        uint32_t counter;
    };
    // MAP_SHARED lets the forked children work on one counter; a private mapping would give each
    // its own copy.
    auto* area = static_cast<shared*>(
        mmap(nullptr, sizeof(shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    *area = {};
    std::vector<pid_t> children;
    for (int p = 0; p < processes; p++) {
        pid_t pid = fork();
        if (pid == 0) {
            lock_pause = [](unsigned) { sched_yield(); };
            for (int i = 0; i < increments; i++) {
                while (!lock_get(area, 1000)) {
                }
                uint32_t value = area->counter;
                // Yielding between the read and the write widens the window in which a second
                // holder would cause a lost update.
                if (i % 64 == 0)
                    sched_yield();
                area->counter = value + 1;
                // A failed release means the pid word was no longer ours; the exit status carries
                // that to the parent, which a gtest failure in the child would not.
                if (!lock_release(area))
                    _exit(2);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(area->counter, (uint32_t)(processes * increments));
    EXPECT_EQ(area->lock_pid, 0u);
    munmap(area, sizeof(shared));
}

}  // namespace
