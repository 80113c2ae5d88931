// The TFTP screens and the system menu's requests: transfer requests under
// the sysstat lock, the prompts, erase and reboot.
#include "rack/console/tftp_menus.h"

#include <sys/wait.h>

#include "rack/console/tests/console_fixture.h"

namespace {

// Sets the state directly to start on the update screen, without walking the menus. holder_ is the
// child process that owns a lock in some tests.
class Tftp : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        session_->state = STATE_TFTP_UPDATE;
    }
    void TearDown() override {
        // The guard matters: kill with -1, the value when no child was made, would signal every
        // process the user may signal. Waiting afterwards reaps the child.
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        ConsoleFixture::TearDown();
    }
    // Stores the pid of a sleeping child in the given lock word, so the lock belongs to a live
    // process other than the console. The word may lie in either area. holder_ keeps one pid, so a
    // test calls this once.
    void lock_held_elsewhere(uint32_t* lock_word) {
        holder_ = fork();
        // The child must not run on into the test body; _exit also skips the exit handlers it
        // inherited from the parent.
        if (holder_ == 0) {
            pause();
            _exit(0);
        }
        *lock_word = (uint32_t)holder_;
    }
    pid_t holder_ = -1;
};

// A request is accepted from the three resting states, where it signals once and turns live on.
// While another is requested or running, the state stays, no signal goes out and the refusal comes
// before the redrawn screen. The lock is free again either way.
TEST_F(Tftp, UpdateRequestsByState) {
    struct request_case {
        int32_t before;
        int32_t after;
        int hups;
        int live;
        const char* message;
    };
    const request_case cases[] = {
        {TRANSFER_IDLE, TRANSFER_GET_REQUESTED, 1, 1, nullptr},
        {TRANSFER_FAILED, TRANSFER_GET_REQUESTED, 1, 1, nullptr},
        {TRANSFER_DONE, TRANSFER_GET_REQUESTED, 1, 1, nullptr},
        {TRANSFER_GET_REQUESTED, TRANSFER_GET_REQUESTED, 0, 0,
         "\r\n Can't start update. Another update is already running\r\n"},
        {TRANSFER_GET_RUNNING, TRANSFER_GET_RUNNING, 0, 0,
         "\r\n Can't start update. Another update is already running\r\n"},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.before);
        hups_seen = 0;
        session_->live = 0;
        status_->update_transfer.state = c.before;
        std::string shown = keys("U");
        EXPECT_EQ(status_->update_transfer.state, c.after);
        EXPECT_EQ(hups_seen, c.hups);
        EXPECT_EQ(session_->live, c.live);
        EXPECT_EQ(status_->lock_pid, 0u);
        if (c.message) {
            EXPECT_EQ(shown.find(c.message), 0u) << shown;
        }
        EXPECT_NE(shown.find("Update via TFTP"), std::string::npos) << "redrawn";
    }
}

// The accepted write leaves its request pending, which is why the load right after it is refused;
// marking the transfer failed clears the way for the next. Two accepted requests make two signals,
// and the refused one adds none.
TEST_F(Tftp, ConfigurationRequests) {
    session_->state = STATE_TFTP_CONFIG;
    keys("s");
    EXPECT_EQ(status_->config_transfer.state, TRANSFER_PUT_REQUESTED);
    std::string shown = keys("l");
    EXPECT_EQ(shown.find("\r\n Can't start load. Another update is already running\r\n"), 0u);
    status_->config_transfer.state = TRANSFER_FAILED;
    keys("L");
    EXPECT_EQ(status_->config_transfer.state, TRANSFER_GET_REQUESTED);
    EXPECT_EQ(hups_seen, 2);
    keys("u");
    EXPECT_EQ(status_->update_transfer.state, TRANSFER_IDLE) << "no update from the configuration screen";
}

TEST_F(Tftp, BusyLockGivesItsLine) {
    const struct {
        int state;
        const char* key;
        const char* line;
    } cases[] = {
        {STATE_TFTP_UPDATE, "u", "\r\n Can't start update. Someone else is editing\r\n"},
        {STATE_TFTP_CONFIG, "l", "\r\n Can't start read. Someone else is editing\r\n"},
        {STATE_TFTP_CONFIG, "s", "\r\n Can't write config. Someone else is editing\r\n"},
        {STATE_TFTP_UPDATE, "fname\r", "\r\n Can't save tftp-path. Someone else is editing\r\n"},
        {STATE_TFTP_CONFIG, "t1.2.3.4\r", "\r\n Can't save TFTP-Server. Someone else is editing\r\n"},
    };
    lock_held_elsewhere(&status_->lock_pid);
    // Taken after the lock word is set, so the comparison also proves that the holder's pid was
    // left in place.
    sysstat before = *status_;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        session_->state = c.state;
        std::string shown = keys(c.key);
        EXPECT_NE(shown.find(c.line), std::string::npos) << shown;
        EXPECT_EQ(memcmp(&before, status_, sizeof before), 0);
        EXPECT_EQ(hups_seen, 0);
        EXPECT_EQ(session_->state, c.state);
    }
}

// Both records get the same values, but the screens read them differently: the write states belong
// to configuration transfers, so the update screen calls them an internal error, as it does the
// unknown state 42. Progress is half the block count rounded down, from TFTP blocks of 512 bytes:
// 7 blocks show 3 and 9 show 4.
TEST_F(Tftp, StatusTexts) {
    struct status_case {
        int32_t state, error, blocks;
        const char* update_text;
        const char* config_text;
    };
    const status_case cases[] = {
        {TRANSFER_IDLE, 0, 0, "no update running\r\n", " no TFTP-Transfer running\r\n"},
        {TRANSFER_GET_REQUESTED, 0, 0, "TFTP update requested\r\n", " TFTP get requested\r\n"},
        {TRANSFER_GET_RUNNING, 0, 7, "TFTP update in progress (3 KBytes)\r\n", " TFTP get in progress (3)\r\n"},
        {TRANSFER_FAILED, 1, 0, "Last TFTP failed: file not found\r\n",
         " Last TFTP transfer failed: file not found\r\n"},
        {TRANSFER_FAILED, 10, 0, "Last TFTP failed: timeout\r\n", " Last TFTP transfer failed: timeout\r\n"},
        {TRANSFER_FAILED, 4, 0, "Last TFTP failed: generic error\r\n",
         " Last TFTP transfer failed: generic error\r\n"},
        {TRANSFER_DONE, 0, 0, "Last TFTP update did succeed\r\n", " Last TFTP transfer did succeed\r\n"},
        {TRANSFER_PUT_REQUESTED, 0, 0, "Internal error\r\n", " TFTP write requested\r\n"},
        {TRANSFER_PUT_RUNNING, 0, 9, "Internal error\r\n", " TFTP write in progress (4)\r\n"},
        {42, 0, 0, "Internal error\r\n", " Internal error\r\n"},
    };
    for (const status_case& c : cases) {
        SCOPED_TRACE(c.update_text);
        for (transfer_record* record : {&status_->update_transfer, &status_->config_transfer}) {
            record->state = c.state;
            record->error = c.error;
            record->block_count = c.blocks;
        }
        std::string update = output_of([&] { show_tftp_update(*session_); });
        EXPECT_NE(update.find("\r\n Status          : " + std::string(c.update_text)), std::string::npos);
        std::string config = output_of([&] { show_tftp_config(*session_); });
        EXPECT_NE(config.find("\r\n\n Status : " + std::string(c.config_text)), std::string::npos);
    }
    const char* errors[] = {"generic error", "file not found", "access denied", "remote disk full",
                            "generic error", "generic error", "file exists", "no such user",
                            "unable to obtain network socket", "can't open network connection", "timeout",
                            "remote host refused connection", "file was too big", "configuration refused",
                            "generic error"};
    // Codes 4, 5 and 14 have no text of their own and fall back to the generic one; 14 lies just
    // past the last specific text.
    for (int code = 0; code < 15; code++)
        EXPECT_STREQ(transfer_error_text(code), errors[code]) << code;
}

// Tries the name, the server and the request keys on both screens. Comparing the whole area
// catches a changed field as well as a lock left behind.
TEST_F(Tftp, ReadOnlyUserChangesNothing) {
    session_->write_right = 0;
    sysstat before = *status_;
    for (int screen : {STATE_TFTP_UPDATE, STATE_TFTP_CONFIG}) {
        session_->state = screen;
        keys("F");
        keys("name\r");
        keys("T");
        keys("1.2.3.4\r");
        keys("ULS");
        EXPECT_EQ(session_->state, screen);
    }
    EXPECT_EQ(memcmp(&before, status_, sizeof before), 0);
    EXPECT_EQ(hups_seen, 0);
}

TEST_F(Tftp, FileNamePromptTakesSixtyThreeCharacters) {
    std::string name(63, 'a');
    EXPECT_EQ(keys("f"), "\r\n Enter Filename : ");
    EXPECT_EQ(session_->state, STATE_UPDATE_FILE_NAME);
    // 65 characters are typed. The last two are neither echoed nor stored, so the stored name
    // equals the echo.
    std::string echo = keys(name + "bc");
    EXPECT_EQ(echo, name);
    keys("\r");
    EXPECT_EQ(std::string(status_->update_transfer.file_name), name);
    EXPECT_EQ(session_->state, STATE_TFTP_UPDATE);

    session_->state = STATE_TFTP_CONFIG;
    EXPECT_EQ(keys("F"), "\r\n Enter Filename: ");
    keys("conf/unit7.cfg\x1b");
    EXPECT_STREQ(status_->config_transfer.file_name, "") << "escape stores nothing";
    EXPECT_EQ(session_->state, STATE_TFTP_CONFIG);
}

TEST_F(Tftp, ServerPrompt) {
    struct server_case {
        const char* typed;
        uint8_t stored[4];
        const char* message;
    };
    const server_case cases[] = {
        {"010.000.000.001", {10, 0, 0, 1}, nullptr},
        {"192.168.1.20", {192, 168, 1, 20}, nullptr},
        {"1.2.3", {0, 0, 0, 0}, "\r\n Invalid destination 1.2.3\r\n"},
        {"300.1.1.1", {0, 0, 0, 0}, "\r\n Invalid destination 300.1.1.1\r\n"},
        {"0001.0002.0003.004", {0, 0, 0, 0}, "\r\n Invalid destination 0001.0002.0003.004\r\n"},
        {"", {0, 0, 0, 0}, "\r\n Invalid destination \r\n"},
    };
    for (const server_case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Zeros mean that nothing was stored in the refused rows, so the address of an earlier row
        // must not linger.
        memset(status_->update_transfer.server, 0, 4);
        session_->state = STATE_TFTP_UPDATE;
        EXPECT_EQ(keys("t"), "\r\n Enter TFTP-Server : ");
        std::string shown = keys(std::string(c.typed) + "\r");
        EXPECT_EQ(memcmp(status_->update_transfer.server, c.stored, 4), 0);
        if (c.message) {
            EXPECT_NE(shown.find(c.message), std::string::npos) << shown;
        }
        EXPECT_EQ(session_->state, STATE_TFTP_UPDATE);
    }
    EXPECT_NE(output_of([&] { show_tftp_update(*session_); }).find(" [T] TFTP-Server : 0.0.0.0\r\n"),
              std::string::npos);
}

TEST_F(Tftp, HelpScreens) {
    keys("?");
    EXPECT_EQ(session_->state, STATE_UPDATE_HELP);
    keys("Q");
    EXPECT_EQ(session_->state, STATE_UPDATE_HELP) << "only a lower-case q leaves the update help";
    keys("q");
    EXPECT_EQ(session_->state, STATE_TFTP_UPDATE);
    session_->state = STATE_TFTP_CONFIG;
    keys("?");
    EXPECT_EQ(session_->state, STATE_CONFIG_HELP);
    keys("Q");
    EXPECT_EQ(session_->state, STATE_TFTP_CONFIG);
    keys("q");
    EXPECT_EQ(session_->state, STATE_SYSTEM_MENU);
}

// Both e and r ask first, and the next key decides. A confirmed erase travels as a special value
// in the change counter plus one signal, and the lock is given back afterwards.
TEST_F(Tftp, EraseAndReboot) {
    session_->state = STATE_SYSTEM_MENU;
    keys("en");
    EXPECT_EQ(session_->state, STATE_SYSTEM_MENU);
    std::string shown = keys("eY");
    EXPECT_EQ(shown.find("\r\n Are you sure ? (y/n)\r\n\r\n Configuration erased.\r\n"), 0u);
    EXPECT_EQ(config_->change_counter, CHANGE_COUNTER_ERASE);
    EXPECT_EQ(hups_seen, 1);
    EXPECT_EQ(config_->lock_pid, 0u);
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);

    session_->state = STATE_SYSTEM_MENU;
    // Replaces the erase value left by the first run; otherwise a refused erase could not be told
    // from a second successful one.
    config_->change_counter = 9;
    lock_held_elsewhere(&config_->lock_pid);
    shown = keys("ey");
    EXPECT_NE(shown.find("\r\n Can't erase configuration. Someone else is editing\r\n"), std::string::npos);
    EXPECT_EQ(config_->change_counter, 9u);

    session_->state = STATE_SYSTEM_MENU;
    // The child still holds the configuration lock here, so the reboot that follows shows it does
    // not depend on that lock.
    keys("rn");
    EXPECT_EQ(session_->state, STATE_SYSTEM_MENU);
    EXPECT_EQ(keys("ry"), "\r\n Are you sure ? (y/n)  y \r\n\r\n");
    EXPECT_EQ(powers_seen, 1);
    EXPECT_TRUE(session_->ended);
    EXPECT_EQ(session_->exit_status, 0);
}

// The pid is cleared in the configuration area, the one the reboot uses; transfer requests use the
// pid in the status area. The answer is still echoed before the failure text.
TEST_F(Tftp, RebootWithoutDaemonEndsWithStatusOne) {
    config_->daemon_pid = 0;
    session_->state = STATE_SYSTEM_MENU;
    EXPECT_EQ(keys("ry"), "\r\n Are you sure ? (y/n)  y \r\n\r\n\r\n Can't signal vigild");
    EXPECT_TRUE(session_->ended);
    EXPECT_EQ(session_->exit_status, 1);
}

TEST_F(Tftp, RequestWithoutDaemonEndsWithStatusOne) {
    status_->daemon_pid = 0;
    std::string shown = keys("u");
    EXPECT_EQ(shown, "\r\n Can't signal vigild");
    EXPECT_TRUE(session_->ended);
    EXPECT_EQ(session_->exit_status, 1);
    // Ending the session must not leave its pid in the lock word.
    EXPECT_EQ(status_->lock_pid, 0u);
}

}  // namespace
