// The input loop through an injectable wait: the timeouts, the live
// redraw, read errors and the end of input.
#include "rack/console/input_loop.h"

#include <errno.h>
#include <fcntl.h>

#include "rack/console/tests/console_fixture.h"
#include "rack/lib/tests/console_capture.h"

namespace {

// What the scripted wait answers, one entry per call: 1 ready, 0 timeout,
// or -1 with the errno given.
struct wait_step {
    int result;
    int error;
};
std::vector<wait_step> wait_script;
std::vector<int> waited;

int scripted_wait(int, int timeout_seconds) {
    waited.push_back(timeout_seconds);
    if (waited.size() > wait_script.size())
        return 1;   // the script is out: read what is left (the end)
    wait_step step = wait_script[waited.size() - 1];
    errno = step.error;
    return step.result;
}

class InputLoop : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        saved_wait_ = console_wait;
        console_wait = scripted_wait;
        waited.clear();
        ASSERT_EQ(pipe(pipe_), 0);
    }
    void TearDown() override {
        console_wait = saved_wait_;
        close(pipe_[0]);
        if (pipe_[1] >= 0)
            close(pipe_[1]);
        ConsoleFixture::TearDown();
    }
    // Runs the loop over the bytes given, then the end of input.
    int run(const std::string& bytes) {
        EXPECT_EQ(write(pipe_[1], bytes.data(), bytes.size()), (ssize_t)bytes.size());
        close(pipe_[1]);
        pipe_[1] = -1;
        int status = -1;
        shown_ = output_of([&] { status = run_input_loop(*session_, pipe_[0]); });
        return status;
    }
    int pipe_[2] = {-1, -1};
    std::string shown_;
    int (*saved_wait_)(int, int) = nullptr;
};

TEST_F(InputLoop, LiveScreenOneSecondThenOneMoreAfterLeavingThenTen) {
    session_->state = STATE_TFTP_UPDATE;
    session_->live = 1;
    status_->update_transfer.state = TRANSFER_GET_RUNNING;
    status_->update_transfer.block_count = 20;
    // timeout (redraw), "q" to the system menu, timeout, timeout, then the end.
    wait_script = {{0, 0}, {1, 0}, {0, 0}, {0, 0}};
    std::string keys = "q";
    EXPECT_EQ(write(pipe_[1], keys.data(), 1), 1);
    // The end of input only after the script: a second pipe write would be read with "q".
    int status = -1;
    close(pipe_[1]);
    pipe_[1] = -1;
    shown_ = output_of([&] { status = run_input_loop(*session_, pipe_[0]); });
    EXPECT_EQ(waited, (std::vector<int>{1, 1, 1, 10, 10}));
    EXPECT_EQ(status, 1) << "the end of input ends the console";
    EXPECT_EQ(session_->live, 0);
    EXPECT_EQ(session_->state, STATE_SYSTEM_MENU);
    EXPECT_NE(shown_.find("TFTP update in progress (10 KBytes)"), std::string::npos);
}

TEST_F(InputLoop, LiveFlagDropsWhenTheTransferEnds) {
    session_->state = STATE_TFTP_CONFIG;
    session_->live = 1;
    status_->config_transfer.state = TRANSFER_DONE;
    wait_script = {{0, 0}, {0, 0}};
    EXPECT_EQ(run(""), 1);
    EXPECT_EQ(waited, (std::vector<int>{1, 10, 10}));
    EXPECT_NE(shown_.find(" Last TFTP transfer did succeed"), std::string::npos);
    EXPECT_EQ(status_->lock_pid, 0u);
}

TEST_F(InputLoop, SelectErrorsAreLoggedAndPaused) {
    ConsoleCapture console;
    wait_script = {{-1, EINTR}, {-1, EBADF}};
    EXPECT_EQ(run(""), 1);
    EXPECT_EQ(pauses_taken, std::vector<unsigned>{2000});
    EXPECT_EQ(console.text(), "\rvigild:  Select failed with Bad file descriptor\r\n");
}

TEST_F(InputLoop, ReadErrorEndsWithStatusOne) {
    int write_only = open("/dev/null", O_WRONLY);
    wait_script = {};
    int status = -1;
    shown_ = output_of([&] { status = run_input_loop(*session_, write_only); });
    close(write_only);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(shown_, "Read error from STDIN\r\n");
}

TEST_F(InputLoop, EveryByteReachesTheStateMachineInOrder) {
    add_user("op", "pw", 1);
    session_->state = STATE_LOGIN_NAME;
    wait_script = {{1, 0}};
    EXPECT_EQ(run("op\rpw\rqy"), 0);
    EXPECT_NE(shown_.find("Goodbye, op.\r\n"), std::string::npos);
}

TEST_F(InputLoop, ChangedFlagRefreshesLiveValues) {
    session_->changed = 1;
    config_->temperatures[2].value = 31;
    status_->filter_result[4] = 1;
    wait_script = {};
    run("");
    EXPECT_EQ(session_->work.temperatures[2].value, 31);
    EXPECT_EQ(session_->shadows.filter_result[4], 1);
}

}  // namespace
