// A console session over two in-memory areas, with this test process as
// the daemon (it counts the SIGHUPs and SIGPWRs it gets), the pauses
// recorded instead of slept, and standard output captured per call.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rack/console/menu_frame.h"
#include "rack/console/session.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/tests/stdout_capture.h"

// Gives the console tests a complete session that needs no daemon and no real waiting. SetUp maps
// two zero-filled areas, points a new session at them, swaps the global pause functions and
// installs the counting signal handler; TearDown undoes all of it. Tests then type through keys()
// or call functions through output_of(), and compare the returned text, the areas and the
// counters. The counters and the pause list are globals because handlers and plain function
// pointers cannot capture the fixture.
inline volatile sig_atomic_t hups_seen = 0;
inline volatile sig_atomic_t powers_seen = 0;
inline std::vector<unsigned> pauses_taken;

class ConsoleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared mappings, so that forked helpers see and change the same areas.
        config_ = static_cast<sysconfig*>(map_shared(sizeof(sysconfig)));
        status_ = static_cast<sysstat*>(map_shared(sizeof(sysstat)));
        // Signals meant for the daemon come back to this process. By default SIGHUP and SIGPWR end
        // a process, so the handlers below must be in place before a test types anything.
        config_->daemon_pid = (uint32_t)getpid();
        status_->daemon_pid = (uint32_t)getpid();
        // A known non-zero start: tests expect 6 after one write-back and 5 where none took place.
        config_->change_counter = 5;
        session_ = new console_session;
        session_->config = config_;
        session_->status = status_;
        session_->write_right = 1;
        session_->user_index = 0;
        session_->state = STATE_MAIN_MENU;
        hups_seen = 0;
        powers_seen = 0;
        pauses_taken.clear();
        saved_pause_ = console_pause;
        saved_lock_pause_ = lock_pause;
        // Waits for the lock are dropped without being recorded, so pauses_taken holds the
        // console's own pauses and nothing else.
        lock_pause = [](unsigned) {};
        console_pause = [](unsigned ms) { pauses_taken.push_back(ms); };
        struct sigaction count = {};
        count.sa_handler = [](int number) {
            if (number == SIGHUP)
                hups_seen = hups_seen + 1;
            else
                powers_seen = powers_seen + 1;
        };
        sigaction(SIGHUP, &count, &saved_hup_);
        sigaction(SIGPWR, &count, &saved_power_);
    }

    void TearDown() override {
        sigaction(SIGHUP, &saved_hup_, nullptr);
        sigaction(SIGPWR, &saved_power_, nullptr);
        console_pause = saved_pause_;
        lock_pause = saved_lock_pause_;
        // The session holds pointers into both areas, so it goes before they are unmapped.
        delete session_;
        munmap(config_, sizeof(sysconfig));
        munmap(status_, sizeof(sysstat));
    }

    static void* map_shared(size_t size) {
        void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return one.
        EXPECT_NE(area, MAP_FAILED);
        return area;
    }

    // Feeds the keys to the state machine; what it printed.
    std::string keys(const std::string& typed) {
        // The cast keeps a key above 127 from reaching the state machine as a negative number.
        return captured_stdout([&] {
            for (char key : typed)
                handle_key(*session_, (uint8_t)key);
        });
    }

    template <typename Call>
    std::string output_of(Call call) {
        return captured_stdout(call);
    }

    void add_user(const char* name, const char* password, int write_right) {
        user_entry& user = config_->users[config_->user_count++];
        // snprintf cuts a long name or password to the field and still ends it with a zero byte.
        // The entry goes straight into the area, without lock, signal or change count.
        snprintf(user.name, sizeof user.name, "%s", name);
        snprintf(user.password, sizeof user.password, "%s", password);
        user.write_right = write_right;
    }

    sysconfig* config_ = nullptr;
    sysstat* status_ = nullptr;
    console_session* session_ = nullptr;

private:
    void (*saved_pause_)(unsigned) = nullptr;
    void (*saved_lock_pause_)(unsigned) = nullptr;
    struct sigaction saved_hup_ = {};
    struct sigaction saved_power_ = {};
};
