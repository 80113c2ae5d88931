// The help screens of the menus: title, the numbers printed from the
// limits, the footer, and which "q" leaves them.
#include "rack/console/help_screens.h"

#include "rack/console/tests/console_fixture.h"

namespace {

// Drives the help screens from two sides. A table pairs help states with a title, a text piece
// holding numbers or limits, and a footer, and looks for them in what show_screen_help prints.
// That function is given just the state, so this half needs no fixture. The second half types keys
// through the fixture and reads the state left in session_; each step there starts from the screen
// the previous one left.
TEST(HelpScreens, TitlesNumbersAndFooters) {
    struct help_case {
        int state;
        const char* title;
        const char* numbers;   // a piece of the text with the numbers
        const char* footer;
    } cases[] = {
        {STATE_NETWORK_HELP, "Network Configuration Help", "0.0.0.0", "\r\n [Q] Quit\r\n"},
        {STATE_LOG_SERVICE_HELP, "Log Service Help", "up to 8 servers", "\r\n [Q] Quit\r\n"},
        {STATE_SNMP_HELP, "SNMP Configuration Help", "Up to 8 trap destinations", "\r\n [Q] Quit\r\n"},
        {STATE_USER_HELP, "User Administration Help", "limited to 16 and 16 characters", "\r\n [Q] Quit\r\n"},
        {STATE_IO_HELP, "I/O Configuration Help", "'Quit With Saving'", "\r\n [Q] Quit\r\n"},
        {STATE_OUTPUTS_HELP, "Digital Outputs Help", "has 4 digital outputs", "\r\n [Q] Quit\r\n"},
        {STATE_INPUTS_HELP, "Digital Inputs Help", "2 'U1,U2' <UPS IN 1,2>", "\r\n [Q] Quit\r\n"},
        {STATE_TEMPERATURES_HELP, "Temperature Inputs Help", "has 4 temperature inputs", "\r\n [Q] Quit\r\n"},
        {STATE_HUMIDITIES_HELP, "Humidity Inputs Help", "in % relative humidity", "\r\n [Q] Quit\r\n"},
        {STATE_MAINS_HELP, "Mains Monitoring Help", "has 3 mains inputs", "\r\n [Q] Quit\r\n"},
        {STATE_CALIBRATION_HELP, "Mains Calibration Help", "adjust it to 180V and press '1'", "\r\n [Q] Quit\r\n"},
        {STATE_AUX_HELP, "AUX Configuration Help", "9-pin RS232", "\r\n [?] Help\r\n [Q] Quit\r\n"},
        {STATE_CHIPCARD_READER_HELP, "Chipcard Reader Help", "'Make'", "\r\n [Q] Quit\r\n"},
        {STATE_UPS_HELP, "UPS Help", "RFC 1628", "\r\n [Q] Quit\r\n"},
    };
    for (const help_case& c : cases) {
        std::string shown = captured_stdout([&] { show_screen_help(c.state); });
        EXPECT_NE(shown.find(c.title), std::string::npos) << c.title;
        EXPECT_NE(shown.find(c.numbers), std::string::npos) << shown;
        // The footer is matched as the tail of the output, so anything printed after it fails the
        // case.
        EXPECT_EQ(shown.substr(shown.size() - strlen(c.footer)), c.footer) << c.title;
    }
}

using HelpKeys = ConsoleFixture;

TEST_F(HelpKeys, LowerCaseOnlyWhereListed) {
    keys("n?");
    EXPECT_EQ(session_->state, STATE_NETWORK_HELP);
    // The form feed redraws the current screen, so its output shows which help is open without
    // changing state.
    EXPECT_NE(keys("\x0c").find("Network Configuration Help"), std::string::npos);
    keys("Q");
    EXPECT_EQ(session_->state, STATE_NETWORK_HELP);
    keys("q");
    EXPECT_EQ(session_->state, STATE_NETWORK);
    keys("q");
    // By now two lower-case q have left the help and then the network menu, so this u is typed at
    // the main menu.
    keys("u?Q");
    EXPECT_EQ(session_->state, STATE_USER_ADMIN) << "the user help takes either case";
}

}  // namespace
