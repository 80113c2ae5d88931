// Login: the user table, the counters and the texts.
#include "rack/console/login.h"

#include <algorithm>

#include "rack/console/tests/console_fixture.h"
#include "rack/lib/network_log.h"
#include "rack/lib/tests/console_capture.h"

namespace {

// Types names and passwords at the login prompts and checks the resulting state, write right, user
// index, attempt counter and log text. SetUp takes back the write right and user the base fixture
// gives and puts the session at the name prompt. A test must add its users before start(), because
// start_login looks at the user table to decide whether to prompt at all. log_ captures the
// console for the whole test, so refusals can be read back at the end.
class Login : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        session_->write_right = 0;
        session_->user_index = -1;
        session_->state = STATE_LOGIN_NAME;
    }
    std::string start() {
        return output_of([&] { start_login(*session_); });
    }
    ConsoleCapture log_;
};

TEST_F(Login, EmptyTableOpensTheMainMenuWithTheWriteRight) {
    std::string shown = start();
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);
    EXPECT_EQ(session_->write_right, 1);
    EXPECT_EQ(session_->user_index, 0);
    EXPECT_NE(shown.find(" [Q] Quit Session\r\n"), std::string::npos);
    EXPECT_EQ(shown.find("Login: "), std::string::npos);
}

TEST_F(Login, TableOfCases) {
    struct login_case {
        const char* what;
        const char* typed;
        int state;
        int write_right;
        int user_index;
        int attempts;
        const char* shown;   // must appear
    };
    const login_case cases[] = {
        {"name and password", "op\rsecret\r", STATE_MAIN_MENU, 1, 1, 2, "\r\n\r\nWelcome to the ZTK, op !\r\n"},
        {"read-only user", "guest\rlook\r", STATE_MAIN_MENU, 0, 2, 2, "Welcome to the ZTK, guest !"},
        {"empty stored password logs in by name", "boss\r", STATE_MAIN_MENU, 1, 0, 1, " [Q] Quit Session"},
        {"unknown name is still asked for a password", "nobody\r", STATE_LOGIN_PASSWORD, 0, -1, 1,
         "nobody\r\nPassword: "},
        {"unknown name fails at the password", "nobody\rsecret\r", STATE_LOGIN_NAME, 0, -1, 2, "\r\nLogin: "},
        {"wrong password", "op\rwrong\r", STATE_LOGIN_NAME, 0, 1, 2, "*****\r\nLogin: "},
        {"empty name is not counted", "\r\n", STATE_LOGIN_NAME, 0, -1, 0, "\r\nLogin: \r\nLogin: "},
        {"empty password line is not counted", "op\r\r", STATE_LOGIN_NAME, 0, 1, 1, "\r\nLogin: "},
        {"line feed completes too", "op\nsecret\n", STATE_MAIN_MENU, 1, 1, 2, "Welcome"},
        {"backspace edits the name", "oq\bp\rsecret\r", STATE_MAIN_MENU, 1, 1, 2, "oq\b \bp"},
        {"delete edits the password", "op\rsecrex\x7ft\r", STATE_MAIN_MENU, 1, 1, 2, "******\b \b*"},
        {"a name is compared whole", "o\rsecret\r", STATE_LOGIN_NAME, 0, -1, 2, "\r\nLogin: "},
    };
    for (const login_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the area empties the user table, and the order of adding fixes the indexes the
        // cases expect: boss 0, op 1, guest 2.
        memset(config_, 0, sizeof(sysconfig));
        add_user("boss", "", 1);
        add_user("op", "secret", 1);
        add_user("guest", "look", 0);
        *session_ = console_session{};
        // The fresh session has replaced these pointers too, so they must be set again before
        // start().
        session_->config = config_;
        session_->status = status_;
        start();
        std::string shown = keys(c.typed);
        EXPECT_EQ(session_->state, c.state);
        EXPECT_EQ(session_->write_right, c.write_right);
        EXPECT_EQ(session_->user_index, c.user_index);
        EXPECT_EQ(session_->attempts, c.attempts);
        EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        EXPECT_FALSE(session_->ended);
    }
}

TEST_F(Login, ThreeRefusalsEndWithStatusZero) {
    add_user("op", "secret", 1);
    start();
    std::string shown = keys("op\rbad\rop\rbad\r");
    EXPECT_FALSE(session_->ended);
    EXPECT_EQ(session_->attempts, 4);
    // The third refused pair takes the counter from 4 to 6, and that ends the session.
    shown = keys("op\rbad\r");
    EXPECT_TRUE(session_->ended);
    EXPECT_EQ(session_->exit_status, 0);
    EXPECT_EQ(session_->attempts, 6);
    EXPECT_NE(shown.find("\r\nsorry...\r\n"), std::string::npos);
    EXPECT_EQ(pauses_taken.back(), 2000u);
    EXPECT_EQ(keys("op\r"), "") << "nothing after the end";
}

TEST_F(Login, RefusalsAreLoggedWithTheNameNeverThePassword) {
    // Static, so that the lambda below can reach it without a capture.
    static std::string network_log;
    network_log.clear();
    log_message_sender = [](const char* text) { network_log += std::string(text) + "\n"; };
    add_user("op", "secret", 1);
    start();
    keys("op\rwrong1\r");
    // The escape byte in the typed name must come out as a question mark in both logs, which
    // leaves "[2J" as plain text instead of a screen-clearing sequence.
    keys("ev\x1b[2Jil\rpw\r");
    // This is the third pair of the session; a correct password still gets in where a third
    // refusal would have ended it.
    keys("op\rsecret\r");
    std::string log = log_.text();
    EXPECT_NE(log.find("\rconsole: Failed login of user \"op\" (attempt 2)\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\rconsole: Failed login of user \"ev?[2Jil\" (attempt 4)\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong1"), std::string::npos);
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find("pw"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "the good login is not logged";
    EXPECT_EQ(network_log, "console: Failed login of user \"op\" (attempt 2)\n"
                           "console: Failed login of user \"ev?[2Jil\" (attempt 4)\n");
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);
    // The sender is a global that outlives the test, so it is put back to null here.
    log_message_sender = nullptr;
}

TEST_F(Login, PasswordTakesSixteenPrintableCharacters) {
    add_user("op", "0123456789abcdef", 1);
    start();
    keys("op\r");
    // Sixteen characters fill the field. The X that follows and the control byte are dropped
    // without an echo, so the stored password still matches.
    std::string echo = keys("0123456789abcdefX\x01");
    EXPECT_EQ(echo, std::string(16, '*'));
    EXPECT_STREQ(session_->login_password, "0123456789abcdef");
    keys("\r");
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);
}

TEST_F(Login, NameTakesSixteenCharacters) {
    add_user("op", "x", 1);
    start();
    // Seventeen letters are typed; the last one, q, is neither echoed nor stored.
    std::string echo = keys("abcdefghijklmnopq");
    EXPECT_EQ(echo, "abcdefghijklmnop");
    EXPECT_STREQ(session_->login_name, "abcdefghijklmnop");
}

}  // namespace
