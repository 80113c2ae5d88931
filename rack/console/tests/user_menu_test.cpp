// The user administration: adding with the refused names and passwords,
// escape, deleting, the selection, the key column and learning cards.
#include "rack/console/user_menu.h"

#include <sys/wait.h>

#include "rack/console/tests/console_fixture.h"

namespace {

// Three users stand in the configuration before u opens the menu, so the working table starts as
// A, B, C with the first row selected; B is the read-only one.
class UserMenu : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        add_user("A", "pa", 1);
        add_user("B", "pb", 0);
        add_user("C", "pc", 1);
        keys("u");
        ASSERT_EQ(session_->state, STATE_USER_ADMIN);
    }
    void TearDown() override {
        if (holder_ > 0) {
            kill(holder_, SIGKILL);
            waitpid(holder_, nullptr, 0);
        }
        ConsoleFixture::TearDown();
    }
    // Joins the names of the counted entries, so a single string checks count and order: ABC
    // without B reads AC.
    std::string names() {
        std::string text;
        for (int i = 0; i < session_->work.user_count; i++)
            text += session_->work.users[i].name;
        return text;
    }
    pid_t holder_ = -1;
};

// Name, password and right are asked in turn, and the user joins the list with the last answer.
// The configuration is written on Return in the menu, where the new user lands in entry 3, the
// first after A, B and C.
TEST_F(UserMenu, AddAndSave) {
    keys("a");
    EXPECT_EQ(session_->state, STATE_NEW_USER_NAME);
    keys("op\r");
    EXPECT_EQ(session_->state, STATE_NEW_USER_PASSWORD);
    EXPECT_EQ(keys("secret"), "******");
    EXPECT_EQ(keys("\r"), "           [R]eadonly or [W]rite");
    EXPECT_EQ(keys("x"), "Please specify r or w");
    keys("w");
    EXPECT_EQ(session_->state, STATE_USER_ADMIN);
    EXPECT_EQ(names(), "ABCop");
    keys("\r");
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);
    EXPECT_EQ(config_->user_count, 4);
    EXPECT_STREQ(config_->users[3].password, "secret");
    EXPECT_EQ(config_->users[3].write_right, 1);
    EXPECT_EQ(hups_seen, 1);
}

// The rows stop at each of the three questions. Clearing the half-filled entry matters for the
// final Return: a leftover name in entry 3 would differ from the configuration and be written.
TEST_F(UserMenu, RefusedTextsAndEscapeLeaveNothing) {
    struct add_case {
        const char* typed;
        bool message;
    } cases[] = {
        {"two words\r", true}, {"\r", true}, {"op\r\r", true}, {"op\rse cret\r", true},
        {"op\x1b", false},     {"op\rsecret\x1b", false},      {"op\rsecret\r\x1b", false},
    };
    for (const add_case& c : cases) {
        SCOPED_TRACE(c.typed);
        keys("a");
        std::string shown = keys(c.typed);
        EXPECT_EQ(shown.find("must not be empty or hold blanks") != std::string::npos, c.message) << shown;
        EXPECT_EQ(session_->state, STATE_USER_ADMIN);
        EXPECT_EQ(session_->work.user_count, 3);
        EXPECT_STREQ(session_->work.users[3].name, "") << "the free entry is cleared";
        EXPECT_STREQ(session_->work.users[3].password, "");
    }
    keys("\r");
    EXPECT_EQ(hups_seen, 0) << "nothing to write";
    EXPECT_EQ(config_->change_counter, 5u);
}

// Deleting B pulls C up under the unchanged selection, so the next d removes C. Two steps up from
// row 1 pass 0 and wrap to 11.
TEST_F(UserMenu, DeleteMovesUpAndTheSelectionFollows) {
    keys("+d");
    EXPECT_EQ(names(), "AC");
    EXPECT_EQ(session_->selected, 1);
    keys("d");
    EXPECT_EQ(names(), "A");
    EXPECT_EQ(session_->selected, 1) << "the first free row";
    EXPECT_STREQ(session_->work.users[1].name, "");
    // C had the write right, so a zero here shows that the freed entry was cleared beyond its
    // name.
    EXPECT_EQ(session_->work.users[1].write_right, 0);
    std::string shown = keys("d");
    EXPECT_EQ(shown.find(" User undefined !"), 0u);
    EXPECT_EQ(names(), "A");
    keys("--");
    EXPECT_EQ(session_->selected, 11) << "0 wraps to 11";
    keys("+");
    EXPECT_EQ(session_->selected, 0);
}

TEST_F(UserMenu, TwelveUsersAddNothing) {
    // In each string a is the menu key; the name is one letter from g (i = 3) to o (i = 11), and
    // the final r picks read-only.
    for (int i = 3; i < MAX_USERS; i++)
        keys(std::string("a") + (char)('d' + i) + "\rpw\rr");
    EXPECT_EQ(session_->work.user_count, MAX_USERS);
    std::string shown = keys("a");
    EXPECT_EQ(shown.find("\r\n Sorry, no more users\r\n"), 0u);
    EXPECT_EQ(session_->state, STATE_USER_ADMIN);
}

// The column depends on the reader being fitted, not on a key being present: user A has a key in
// both screens. The stars outnumber the two characters of the password, so they do not give away
// its length.
TEST_F(UserMenu, ScreenWithAndWithoutTheKeyColumn) {
    strcpy(session_->work.users[0].key, "4711ABCD");
    std::string shown = output_of([&] { show_user_admin(*session_, 0); });
    EXPECT_NE(shown.find("Rights        \r\n"), std::string::npos);
    EXPECT_NE(shown.find("-->  1: A                 ***********       write      \r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("     4: (undefined)       (undefined)       (undefined)\r\n"), std::string::npos);
    EXPECT_EQ(shown.find("pa"), std::string::npos) << "passwords are never shown";
    session_->work.aux.id = AUX_CHIPCARD_READER;
    shown = output_of([&] { show_user_admin(*session_, 1); });
    EXPECT_NE(shown.find("Rights        Chipcard Key\r\n"), std::string::npos);
    EXPECT_NE(shown.find("   1: A                 ***********       write           4711ABCD\r\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("-->  2: B                 ***********       readonly        (undefined)\r\n"),
              std::string::npos);
}

TEST_F(UserMenu, LearnAndUnlearnCards) {
    strcpy(config_->reader.card_key, "CAFE0042");
    // A key is still recorded for the reader, but without a card inside it must not be learned.
    config_->reader.card_inside = 0;
    keys("l");
    EXPECT_EQ(session_->state, STATE_LEARN_CARD_QUESTION);
    std::string shown = keys("y");
    EXPECT_EQ(shown.find("\r No chipcard in reader - try again                 "), 0u);
    EXPECT_STREQ(session_->work.users[0].key, "");
    EXPECT_EQ(config_->aux.reader_lock, 0u) << "released";

    config_->reader.card_inside = 1;
    keys("ly");
    EXPECT_STREQ(session_->work.users[0].key, "CAFE0042");
    EXPECT_EQ(config_->aux.reader_lock, 0u);

    holder_ = fork();
    if (holder_ == 0) {
        pause();
        _exit(0);
    }
    config_->aux.reader_lock = (uint32_t)holder_;
    // Moves on to B, whose key is still empty, so a key learned despite the busy reader would
    // show.
    keys("+l");
    shown = keys("y");
    EXPECT_EQ(shown.find("\r Chipcard reader is busy - try again              "), 0u);
    EXPECT_STREQ(session_->work.users[1].key, "");
    EXPECT_EQ(config_->aux.reader_lock, (uint32_t)holder_);

    // The child still holds the reader lock; clearing A's key works all the same, as it needs no
    // card.
    keys("-u");
    EXPECT_EQ(session_->state, STATE_UNLEARN_CARD_QUESTION);
    keys("y");
    EXPECT_STREQ(session_->work.users[0].key, "");
    EXPECT_EQ(session_->state, STATE_USER_ADMIN);
    keys("\r");
    EXPECT_EQ(hups_seen, 0) << "learned and unlearned: nothing differs";
}

}  // namespace
