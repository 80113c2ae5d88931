// The write-back variants over two in-memory areas: which fields reach the
// area, the counter, the signals and the messages.
#include "rack/console/write_back.h"

#include <sys/wait.h>

#include "rack/console/tests/console_fixture.h"
#include "rack/console/work_config.h"

namespace {

// Values go into the area before the working copy is taken, so session and area agree at the start
// and a later difference is a test's own edit. Some tests run TearDown and SetUp again for each
// row.
class WriteBack : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        strcpy(config_->name, "rack-a");
        strcpy(config_->contact, "ops");
        config_->ip_address[0] = 10;
        ASSERT_EQ(get_work_config(*session_), 0);
    }
    void TearDown() override {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
            // TearDown runs by hand between rows and once more at the end. Without the reset it
            // would signal a pid that has already been reaped and may belong to another process.
            holder_ = -1;
        }
        ConsoleFixture::TearDown();
    }
    // A live process that holds the configuration lock.
    void lock_held_elsewhere() {
        holder_ = fork();
        if (holder_ == 0) {
            pause();
            _exit(0);
        }
        config_->lock_pid = (uint32_t)holder_;
    }
    // Runs one write-back and keeps what it printed in message_, replacing the text of the
    // previous call. The index picks the input or filter for the variants that handle a single
    // one.
    write_back_result write(write_back_variant variant, int index = 0) {
        write_back_result result = WRITE_BACK_NOTHING;
        message_ = output_of([&] { result = write_back(*session_, variant, index); });
        return result;
    }
    std::string message_;
    pid_t holder_ = -1;
};

// Each row begins with a fresh area at counter 5. A write adds one and so does the other writer,
// giving 7 for a change since copy-in (5 + 1 + 1) and 8 when an earlier write came first (5 + 1 +
// 1 + 1), with two signals. The I/O variant writes and signals even without an edit.
TEST_F(WriteBack, TableOfCases) {
    enum other_writer { NOBODY, SINCE_COPY_IN, SINCE_LAST_WRITE };
    struct write_case {
        const char* what;
        write_back_variant variant;
        bool edit;
        int write_right;
        bool lock_busy;
        other_writer other;
        write_back_result result;
        const char* name;      // the area's name afterwards
        const char* contact;   // the area's contact afterwards
        uint32_t counter;      // change_counter afterwards
        int hups;
        const char* message;
    };
    const write_case cases[] = {
        {"an edit is written", WRITE_BACK_NETWORK, true, 1, false, NOBODY, WRITE_BACK_WRITTEN, "edited", "ops", 6, 1,
         ""},
        {"no edit writes nothing", WRITE_BACK_NETWORK, false, 1, false, NOBODY, WRITE_BACK_NOTHING, "rack-a", "ops", 5,
         0, ""},
        {"no write right", WRITE_BACK_SNMP, true, 0, false, NOBODY, WRITE_BACK_NOTHING, "rack-a", "ops", 5, 0, ""},
        {"lock held by a live process", WRITE_BACK_LOG_SERVICE, true, 1, true, NOBODY, WRITE_BACK_LOCK_BUSY, "rack-a",
         "ops", 5, 0, "\r\n Can't save configuration. Someone else is editing\r\n"},
        {"another writer since copy-in keeps its field", WRITE_BACK_NETWORK, true, 1, false, SINCE_COPY_IN,
         WRITE_BACK_WRITTEN, "edited", "other", 7, 1, ""},
        {"another writer since the last write keeps its field", WRITE_BACK_NETWORK, true, 1, false, SINCE_LAST_WRITE,
         WRITE_BACK_WRITTEN, "edited", "other", 8, 2, ""},
        {"I/O signals without an edit", WRITE_BACK_IO, false, 1, false, NOBODY, WRITE_BACK_WRITTEN, "rack-a", "ops",
         6, 1, ""},
        {"I/O does not write network fields", WRITE_BACK_IO, true, 1, false, NOBODY, WRITE_BACK_WRITTEN, "rack-a",
         "ops", 6, 1, ""},
        {"the system menu owns no field", WRITE_BACK_SYSTEM, true, 1, false, NOBODY, WRITE_BACK_NOTHING, "rack-a",
         "ops", 5, 0, ""},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        session_->write_right = c.write_right;
        if (c.other == SINCE_LAST_WRITE) {
            // A first write by this family, then another client's change.
            strcpy(session_->work.location, "first");
            ASSERT_EQ(write(WRITE_BACK_NETWORK), WRITE_BACK_WRITTEN);
        }
        if (c.other != NOBODY) {
            // The session still has ops in its copy. A write that copied whole blocks, not just
            // edited fields, would put it back over this value.
            strcpy(config_->contact, "other");
            config_->change_counter++;
        }
        if (c.edit)
            strcpy(session_->work.name, "edited");
        if (c.lock_busy)
            lock_held_elsewhere();
        EXPECT_EQ(write(c.variant), c.result);
        EXPECT_STREQ(config_->name, c.name);
        EXPECT_STREQ(config_->contact, c.contact);
        EXPECT_EQ(config_->change_counter, c.counter);
        EXPECT_EQ(hups_seen, c.hups);
        EXPECT_EQ(message_, c.message);
        EXPECT_EQ(config_->lock_pid, c.lock_busy ? (uint32_t)holder_ : 0u);
        if (c.result == WRITE_BACK_WRITTEN) {
            // One pause of 1000 goes with each signal in these rows; the users and alert-reset
            // variants take none.
            EXPECT_EQ(pauses_taken, std::vector<unsigned>(c.hups, 1000u));
        }
    }
}

// A write renews the values that edits are compared with. Otherwise the second call would find the
// same difference and signal again.
TEST_F(WriteBack, WrittenValuesBecomeTheSnapshot) {
    strcpy(session_->work.name, "edited");
    ASSERT_EQ(write(WRITE_BACK_NETWORK), WRITE_BACK_WRITTEN);
    EXPECT_EQ(write(WRITE_BACK_NETWORK), WRITE_BACK_NOTHING) << "Return without a further edit";
    EXPECT_EQ(hups_seen, 1);
}

TEST_F(WriteBack, LiveFieldClearedByTheDaemonAfterAWrite) {
    session_->work.inputs[9].alert_reset_request = 1;
    ASSERT_EQ(write(WRITE_BACK_ALERT_RESET, 9), WRITE_BACK_WRITTEN);
    EXPECT_EQ(config_->inputs[9].alert_reset_request, 1);
    EXPECT_TRUE(pauses_taken.empty());
    config_->inputs[9].alert_reset_request = 0;   // served by the daemon
    // Takes in the cleared request. If the session still remembered the written 1, setting 1 again
    // would look like no edit and a second alert could not be reset.
    refresh_work_status(*session_);
    session_->work.inputs[9].alert_reset_request = 1;
    ASSERT_EQ(write(WRITE_BACK_ALERT_RESET, 9), WRITE_BACK_WRITTEN);
    EXPECT_EQ(config_->inputs[9].alert_reset_request, 1);
    EXPECT_EQ(config_->change_counter, 7u);
    EXPECT_EQ(hups_seen, 2);
}

// This variant's message lacks the leading line break and blank that the log-service and users
// variants print.
TEST_F(WriteBack, AlertResetMessageWhenTheLockIsBusy) {
    session_->work.inputs[8].alert_reset_request = 1;
    lock_held_elsewhere();
    EXPECT_EQ(write(WRITE_BACK_ALERT_RESET, 8), WRITE_BACK_LOCK_BUSY);
    EXPECT_EQ(message_, "Can't save configuration. Someone else is editing\r\n");
    EXPECT_EQ(config_->inputs[8].alert_reset_request, 0);
}

// The edited name stays behind in the working copy, while the table and its count go out.
TEST_F(WriteBack, UsersWriteTheTableOnly) {
    strcpy(session_->work.users[0].name, "op");
    session_->work.user_count = 1;
    strcpy(session_->work.name, "not written by the user menu");
    ASSERT_EQ(write(WRITE_BACK_USERS), WRITE_BACK_WRITTEN);
    EXPECT_STREQ(config_->users[0].name, "op");
    EXPECT_EQ(config_->user_count, 1);
    EXPECT_STREQ(config_->name, "rack-a");
    EXPECT_TRUE(pauses_taken.empty());
}

// Each changed user entry gives the lock one more chance of 5 attempts:
// three changed entries and a busy lock show the message three times; a
// lock freed during the second chance is written then, with no third.
int lock_pauses;
// The pause hook is a lambda without captures, so it reaches its state through globals. This one
// is set again after each SetUp, to the lock word of the current area.
uint32_t* freed_lock_word;
int free_after_pauses;

TEST_F(WriteBack, UsersTryTheLockOnceForEachChangedEntry) {
    // With 0 the lock is never freed, because the hook counts up before comparing and so starts at
    // 1. With 7 it is freed at the second pause of the second chance (5 + 2), after one message.
    for (int free_after : {0, 7}) {
        SCOPED_TRACE(free_after);
        TearDown();
        SetUp();
        for (int i : {0, 4, 9})
            strcpy(session_->work.users[i].name, "edited");
        lock_held_elsewhere();
        lock_pauses = 0;
        freed_lock_word = &config_->lock_pid;
        free_after_pauses = free_after;
        lock_pause = [](unsigned) {
            if (++lock_pauses == free_after_pauses)
                *freed_lock_word = 0;
        };
        const std::string busy = "\r\n Can't save configuration. Someone else is editing\r\n";
        if (free_after == 0) {
            EXPECT_EQ(write(WRITE_BACK_USERS), WRITE_BACK_LOCK_BUSY);
            EXPECT_EQ(message_, busy + busy + busy);
            EXPECT_EQ(lock_pauses, 3 * 5);
            EXPECT_STRNE(config_->users[4].name, "edited");
        } else {
            EXPECT_EQ(write(WRITE_BACK_USERS), WRITE_BACK_WRITTEN);
            EXPECT_EQ(message_, busy);
            EXPECT_EQ(lock_pauses, 7);
            EXPECT_STREQ(config_->users[9].name, "edited");
        }
    }
}

// Two rules meet here: the filter named by the index is written, so the edit to filter 4 stays in
// the working copy, and a pending confirm request is held back from the area.
TEST_F(WriteBack, FilterWritesTheConfiguredFilterWithoutItsConfirmRequest) {
    session_->work.filters[3].effect = 2;
    session_->work.filters[3].confirm_request = 1;
    session_->work.filters[4].effect = 2;
    ASSERT_EQ(write(WRITE_BACK_FILTER, 3), WRITE_BACK_WRITTEN);
    EXPECT_EQ(config_->filters[3].effect, 2);
    EXPECT_EQ(config_->filters[3].confirm_request, 0);
    EXPECT_EQ(config_->filters[4].effect, 0);
}

TEST_F(WriteBack, DaemonThatCannotBeSignalledEndsTheSession) {
    struct signal_case {
        write_back_variant variant;
        const char* message;
    };
    const signal_case cases[] = {
        {WRITE_BACK_NETWORK, "Can't signal vigild"},
        {WRITE_BACK_SNMP, "\r\n Can't signal vigild"},
        {WRITE_BACK_IO, "Can't signal vigild"},
        {WRITE_BACK_USERS, "\r\n Can't signal vigild"},
    };
    for (const signal_case& c : cases) {
        SCOPED_TRACE(c.variant);
        TearDown();
        SetUp();
        config_->daemon_pid = 0;
        // The name gives the network and SNMP variants an edit and the user count gives the users
        // variant one; the I/O variant signals without.
        strcpy(session_->work.name, "edited");
        session_->work.user_count = 1;
        EXPECT_EQ(write(c.variant), WRITE_BACK_ENDED);
        EXPECT_EQ(message_, c.message);
        EXPECT_TRUE(session_->ended);
        EXPECT_EQ(session_->exit_status, 1);
        EXPECT_EQ(config_->lock_pid, 0u);
    }
}

// Copies the configuration 200 times while a child keeps changing live values without pause.
// get_work_config must succeed every time, so such changes may not count as a failed copy.
TEST_F(WriteBack, CopyInHoldsWhileLiveValuesChange) {
    pid_t writer = fork();
    if (writer == 0) {
        // The daemon and aux write live values without the lock.
        for (uint32_t n = 0;; n++) {
            config_->temperatures[n % 4].value = (int32_t)n;
            config_->mains[n % 3].raw = n;
            config_->inputs[n % 14].state = (int32_t)(n & 1);
            config_->ups.input_lines = (int32_t)n;
            config_->reader.card_inside = (uint8_t)n;
            // Fills 64 bytes with one changing value, so a copy can meet the block half old and
            // half new.
            memset(&config_->ups, (int)(n & 0xFF), 64);
        }
    }
    int failures = 0;
    for (int i = 0; i < 200; i++) {
        std::string shown;
        int result = 0;
        shown = output_of([&] { result = get_work_config(*session_); });
        failures += result != 0;
    }
    // The child's loop has no end, so it is stopped and reaped before the result is judged.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    EXPECT_EQ(failures, 0);
}

TEST_F(WriteBack, CopyInRefusedWhileTheLockIsHeld) {
    lock_held_elsewhere();
    int result = 0;
    std::string shown = output_of([&] { result = get_work_config(*session_); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(shown, "\r\n Can't get configuration. Someone else is editing\r\n");
}

}  // namespace
