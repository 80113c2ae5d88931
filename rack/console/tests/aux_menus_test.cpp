// The AUX device choice, the chip-card reader screen and the UPS screens.
#include "rack/console/aux_menus.h"

#include "rack/console/tests/console_fixture.h"
#include "rack/lib/ups_protocol.h"

namespace {

// Starts each test in the I/O menu. Tests type through keys(), which returns the printed text, and
// compare session_->work, the working copy, with config_, the shared area, to see when an edit is
// really written.
class AuxMenus : public ConsoleFixture {
protected:
    void SetUp() override {
        // The base fixture goes first because keys() needs its session.
        ConsoleFixture::SetUp();
        keys("i");
        ASSERT_EQ(session_->state, STATE_IO_MENU);
    }
    enum ups_screen_key : char { IDENTITY = 'd', INPUT = 'i', OUTPUT = 'o', ALARM = 'a' };
    // The enum limits callers to the UPS sub-screen keys; the result is the text that the key
    // printed.
    std::string ups_screen(ups_screen_key key) { return keys(std::string(1, (char)key)); }
    // Sets the model both in the shared UPS status and in the working copy's AUX id before opening
    // the menu. A failed ASSERT here returns only from this helper, not from the calling test.
    void open_ups(uint32_t model) {
        ups_reset_status(&config_->ups, model);
        session_->work.aux.id = model;
        keys("u");
        ASSERT_EQ(session_->state, STATE_UPS_MENU);
    }
};

// Follows a device choice through its two stages: Return on the list stores it in the working
// copy, and Return on the I/O menu writes it to the shared area and raises one hangup.
TEST_F(AuxMenus, DeviceChoice) {
    std::string shown = keys("a");
    EXPECT_EQ(session_->state, STATE_AUX);
    EXPECT_EQ(session_->live, 1);
    EXPECT_NE(shown.find(" --> 0.               <No device> (*)      <<< Current AUX device\r\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(" NOTE: Select this option, if nothing connected to the AUX port.\r\n\n"),
              std::string::npos);
    shown = keys("+");
    EXPECT_NE(shown.find("       Digital Out 4 will be reserved for door opener !!!\r\n"), std::string::npos);
    keys("\r");
    EXPECT_EQ(session_->state, STATE_IO_MENU);
    EXPECT_EQ(session_->work.aux.requested_id, 1u);
    // Choosing the card reader takes over the fourth output, index 3, and renames it. Choosing
    // another device below must bring the standard name back.
    EXPECT_STREQ(session_->work.outputs[3].description, "door opener (chipcard reader)");
    EXPECT_EQ(config_->aux.requested_id, 0u) << "only the I/O write-back writes it";
    // The list opens again at the current device 0, not at the pending 1, so minus wraps to 3
    // instead of stepping down to 0.
    keys("a-\r");
    EXPECT_EQ(session_->work.aux.requested_id, 3u) << "0 wraps to 3";
    EXPECT_STREQ(session_->work.outputs[3].description, "Digital Output 4");
    keys("\r");
    EXPECT_EQ(config_->aux.requested_id, 3u);
    EXPECT_EQ(hups_seen, 1);
}

// Covers the reader's live values, the limits of the door open time and the write on Return.
TEST_F(AuxMenus, ReaderScreenAndOpenTime) {
    session_->work.aux.id = AUX_CHIPCARD_READER;
    config_->reader.connected = 1;
    config_->reader.card_inside = 1;
    strcpy(config_->reader.card_key, "4711ABCD");
    config_->reader.led_on = 1;
    config_->reader.led_colour = 2;
    session_->work.reader.opener_time = 3;
    std::string shown = keys("c");
    ASSERT_EQ(session_->state, STATE_CHIPCARD_READER);
    EXPECT_NE(shown.find(" Connected    : yes                            Logic         : Break"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\r\n Chipcard Key : 4711ABCD                       Current State : Closed"),
              std::string::npos);
    EXPECT_NE(shown.find("\r\n LED color    : green  "), std::string::npos);
    // Card and key are still set in the shared area, yet a disconnected reader must show them as
    // unknown.
    config_->reader.connected = 0;
    shown = keys("u");
    EXPECT_NE(shown.find("\r\n Card inside  : ?  "), std::string::npos);
    EXPECT_NE(shown.find("\r\n Chipcard Key : ?       "), std::string::npos);

    struct time_case {
        const char* typed;
        int stored;
        std::vector<unsigned> pauses;
    } cases[] = {{"0\r", 3, {2000, 1000}}, {"31\r", 3, {2000, 1000}}, {"30\r", 30, {2000}}, {"1\x1b", 30, {}}};
    // The rows depend on their order, as each starts from the value the last one left. 0 and 31
    // lie outside 1 to 30 and leave the 3 in place, 30 is stored, and Escape after typing 1 keeps
    // that 30.
    for (const time_case& c : cases) {
        keys("t");
        ASSERT_EQ(session_->state, STATE_DOOR_OPEN_TIME);
        // Forgets earlier pauses, so that only those of this entry are compared.
        pauses_taken.clear();
        shown = keys(c.typed);
        EXPECT_EQ(session_->work.reader.opener_time, c.stored) << c.typed;
        EXPECT_EQ(pauses_taken, c.pauses) << c.typed;
        // Two pauses stand for a rejected value, so the error text must appear in exactly those
        // rows.
        EXPECT_EQ(shown.find("  Wrong value (1-30)") != std::string::npos, c.pauses.size() == 2) << c.typed;
        EXPECT_EQ(session_->state, STATE_CHIPCARD_READER);
    }
    keys("l");
    EXPECT_EQ(session_->work.reader.opener_logic, 1);
    EXPECT_EQ(config_->reader.opener_time, 0) << "nothing written before Return";
    keys("\r");
    EXPECT_EQ(session_->state, STATE_IO_MENU);
    EXPECT_EQ(config_->reader.opener_time, 30);
    EXPECT_EQ(config_->reader.opener_logic, 1);
    // Unlike the device choice, saving the reader settings raises no hangup.
    EXPECT_EQ(hups_seen, 0);
}

// The two models store the frequency differently: the APC value 50 is whole hertz and prints as
// 50.0, while the NetPro value 499 is in tenths and prints as 49.9.
TEST_F(AuxMenus, UpsInputLinesAndTenths) {
    open_ups(AUX_APC_SMARTUPS);
    // Three lines are reported, but the APC screen must show only the first.
    config_->ups.input_lines = 3;
    config_->ups.input_frequency[0] = 50;
    config_->ups.input_frequency[1] = 51;
    std::string shown = ups_screen(INPUT);
    EXPECT_EQ(session_->state, STATE_UPS_MENU);
    EXPECT_NE(shown.find(" Frequency           :  [0]  50.0 Hz\r\n"), std::string::npos) << "APC: one line, as stored\n"
                                                                                          << shown;

    open_ups(AUX_NETPRO_UPS);
    // The UPS menu was still open when open_ups ran, so leaving and entering it again gives a
    // fresh start with the new model.
    keys("q");
    keys("u");
    // More lines than the three values set below. The frequency row must stop after the third,
    // while the line count is still shown as reported.
    config_->ups.input_lines = 7;
    config_->ups.input_frequency[0] = 500;
    config_->ups.input_frequency[1] = 499;
    config_->ups.input_frequency[2] = 501;
    shown = ups_screen(INPUT);
    EXPECT_NE(shown.find(" Frequency           :  [0]  50.0 [1]  49.9 [2]  50.1 Hz\r\n"), std::string::npos)
        << "seven lines reported, three stored\n"
        << shown;
    EXPECT_NE(shown.find(" No. of lines        :    7\r\n"), std::string::npos);
}

TEST_F(AuxMenus, UpsUnsupportedAlarmsAndOutputSource) {
    open_ups(AUX_NETPRO_UPS);
    // Bits 1 and 2 are set, and the screen must list exactly their two texts, followed directly by
    // the footer.
    config_->ups.alarm_bits = (1 << 1) | (1 << 2);
    std::string shown = ups_screen(ALARM);
    EXPECT_NE(shown.find("Active Alarms: \r\n\tOn Battery!\r\n\tLow Battery!\r\n\r\n [Q] Quit\r\n"),
              std::string::npos)
        << shown;
    // An empty command marks a variable as unsupported. The three output values must then print NA
    // instead of a stored number, while entry 21 keeps its command and stays supported.
    config_->ups.query_table[19].command[0] = '\0';
    config_->ups.query_table[20].command[0] = '\0';
    config_->ups.query_table[22].command[0] = '\0';
    shown = ups_screen(OUTPUT);
    EXPECT_NE(shown.find(" Output Source       : NA\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" Frequency           :   NA Hz\r\n"), std::string::npos);
    EXPECT_NE(shown.find(" Voltage             : NA\r\n"), std::string::npos);
    EXPECT_TRUE(ups_var_supported(config_->ups, 21));
    EXPECT_FALSE(ups_var_supported(config_->ups, 19));
    // The index just below the table and the one just past its end must both count as unsupported.
    EXPECT_FALSE(ups_var_supported(config_->ups, -1));
    EXPECT_FALSE(ups_var_supported(config_->ups, UPS_VARIABLE_COUNT));
}

// Opening the UPS menu and its sub-screens must not reload the working copy, or edits made earlier
// in the I/O menu would be lost.
TEST_F(AuxMenus, UpsKeysKeepUnsavedEdits) {
    strcpy(session_->work.outputs[0].description, "unsaved");
    open_ups(AUX_APC_SMARTUPS);
    strcpy(config_->ups.manufacturer, "APC");
    std::string shown = ups_screen(IDENTITY);
    EXPECT_NE(shown.find(" Manufacturer        : APC\r\n"), std::string::npos) << shown;
    EXPECT_STREQ(session_->work.outputs[0].description, "unsaved");
    keys("t");
    EXPECT_EQ(session_->state, STATE_UPS_MENU);
    keys("q");
    EXPECT_EQ(session_->state, STATE_IO_MENU) << "Q on a sub-screen leaves the UPS menu";
}

}  // namespace
