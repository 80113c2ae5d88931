// The main menu, its help and quit, the unknown state and the system menu's
// place in the frame.
#include "rack/console/main_menu.h"

#include "rack/console/tests/console_fixture.h"

namespace {

using MainMenu = ConsoleFixture;

// Checks the main menu's text and follows its keys into the help, the quit question and the system
// menu and back. The base fixture opens at the main menu with the write right, and tests that need
// something else change the session or the shared areas before typing. Besides the state reached,
// they check the pauses taken and the signals seen, which tell a refused key from one that merely
// redraws.
TEST_F(MainMenu, VersionLine) {
    strcpy(session_->version, "2.4.1");
    strcpy(config_->name, "rack-a");
    status_->controller_version = 7;
    std::string shown = output_of([&] { show_main_menu(*session_); });
    EXPECT_NE(shown.find("2.4.1-7 ("), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\n\r\nrack-a\r\n"), std::string::npos);
    EXPECT_NE(shown.find(" [M] Message Log                       > \r\n\r\n [?] Help\r\n [Q] Quit Session\r\n"),
              std::string::npos);
    // A controller version of 7 is printed as a number, while 99 is shown as two question marks.
    status_->controller_version = 99;
    shown = output_of([&] { show_main_menu(*session_); });
    EXPECT_NE(shown.find("2.4.1-?? ("), std::string::npos) << shown;
}

TEST_F(MainMenu, Keys) {
    session_->write_right = 0;
    std::string shown = keys("U");
    EXPECT_EQ(shown.find("\r\n !!! Access denied !!!"), 0u);
    EXPECT_EQ(pauses_taken, std::vector<unsigned>{2000});
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);

    keys("?");
    EXPECT_EQ(session_->state, STATE_MAIN_HELP);
    EXPECT_NE(keys("\x0c").find("ZTK Main Menu Help"), std::string::npos);
    keys("Q");
    EXPECT_EQ(session_->state, STATE_MAIN_HELP) << "only a lower-case q leaves the help";
    keys("q");
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);

    EXPECT_EQ(keys("Q"), "\r\n Do you really want to quit ?");
    EXPECT_EQ(session_->state, STATE_QUIT_QUESTION);
    // The x leaves the question open; the N then answers it and returns to the menu.
    keys("xN");
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);

    keys("s");
    EXPECT_EQ(session_->state, STATE_SYSTEM_MENU);
    shown = keys("?");
    EXPECT_NE(shown.find("System Configuration and Update Help"), std::string::npos);
    EXPECT_EQ(session_->state, STATE_SYSTEM_MENU) << "the help keeps the system menu's keys";
    EXPECT_NE(keys("\r").find(" [Q] Quit Session"), std::string::npos);
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);
    EXPECT_EQ(hups_seen, 0) << "the system menu's Return writes nothing";
}

TEST_F(MainMenu, SystemMenuFooterFollowsTheWriteRight) {
    std::string with = keys("s");
    EXPECT_NE(with.find(" [Q]      Quit Without Saving\r\n [Return] Quit With Saving\r\n"), std::string::npos);
    // Saving needs the write right, so the redraw without it must lose the Return line but keep
    // the rest of the menu.
    session_->write_right = 0;
    std::string without = keys("\x0c");
    EXPECT_EQ(without.find("[Return]"), std::string::npos);
    EXPECT_NE(without.find(" [T] Set time ("), std::string::npos);
}

TEST_F(MainMenu, SystemMenuStaysClosedWhenTheCopyInFails) {
    // The parent's pid belongs to a running process other than this one, so the lock counts as
    // held by someone else.
    config_->lock_pid = (uint32_t)getppid();
    std::string shown = keys("s");
    EXPECT_EQ(shown, "\r\n Can't get configuration. Someone else is editing\r\n");
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);
}

TEST_F(MainMenu, UnknownState) {
    // A number no screen handles; the next key reports it, pauses a second and falls back to the
    // main menu.
    session_->state = 64;
    std::string shown = keys("x");
    EXPECT_EQ(shown.find(" Unknown state\r\n"), 0u);
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);
    EXPECT_EQ(pauses_taken, std::vector<unsigned>{1000});
}

TEST_F(MainMenu, QuitSaysGoodbye) {
    add_user("op", "pw", 1);
    EXPECT_EQ(keys("qy"), "\r\n Do you really want to quit ?\r\n\r\n Exiting console\r\n\r\nGoodbye, op.\r\n");
    EXPECT_TRUE(session_->ended);
    EXPECT_EQ(session_->exit_status, 0);
}

}  // namespace
