// The I/O menu and the port screens: filter lists, the door opener's
// output, the channels' display limits, live inputs and the alert reset.
#include "rack/console/io_menus.h"

#include "rack/console/tests/console_fixture.h"
#include "rack/console/work_config.h"

namespace {

// Exercises the I/O menu and its port screens, mostly by typing keys and then checking the screen
// text, the session's work copy and the shared config and status areas. SetUp types i, so the
// fixture tests begin in the I/O menu. Edits made on a screen land in session_->work, while live
// values and the alert reset go through the shared area. Tests therefore set or check both sides,
// and the cursor kept in session_->selected carries over from one key string to the next.
class IoMenus : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        keys("i");
        ASSERT_EQ(session_->state, STATE_IO_MENU);
    }
};

std::vector<int> assigned(const output_record& output) {
    std::vector<int> filters;
    for (int f = 0; f < FILTER_COUNT; f++)
        if (output.filter[f])
            filters.push_back(f + 1);
    return filters;
}

// The result replaces the earlier assignment. In "3 3 14 0 x7 12" the repeated 3 counts once, 14
// and 0 are out of range and dropped, and the x before 7 is skipped. "1-5" is no range: it yields
// filter 1 alone.
TEST(ParseFilterList, Cases) {
    struct filter_case {
        const char* text;
        std::vector<int> filters;
    } cases[] = {
        {"3 3 14 0 x7 12", {3, 7, 12}}, {"1-5", {1}},      {"", {}},
        {"1 5 7 8 12", {1, 5, 7, 8, 12}}, {"12x 2", {2, 12}}, {"13 99999999999999", {}},
    };
    for (const filter_case& c : cases) {
        output_record output = {};
        // No case lists filter 9, so a parser that merely added filters would leave it in the
        // result and fail, the empty text included.
        for (int f = 0; f < FILTER_COUNT; f++)
            output.filter[f] = f == 8;   // filter 9 assigned before
        parse_filter_list(c.text, output);
        EXPECT_EQ(assigned(output), c.filters) << c.text;
    }
}

TEST_F(IoMenus, MenuShowsTheAuxDevice) {
    struct device_case {
        uint32_t id;
        const char* line;
    } cases[] = {{AUX_NONE, nullptr},
                 {AUX_CHIPCARD_READER, " [C] Chipcard Reader        >\r\n"},
                 {AUX_APC_SMARTUPS, " [U] APC SmartUPS           >\r\n"},
                 {AUX_NETPRO_UPS, " [U] NetPro 600/1000/2000   >\r\n"}};
    // The device row must stand directly between Mains Monitoring and AUX; with no device (null
    // line) those two rows must be adjacent.
    for (const device_case& c : cases) {
        session_->work.aux.id = c.id;
        std::string shown = output_of([&] { show_io_menu(*session_); });
        if (c.line)
            EXPECT_NE(shown.find(std::string(" [M] Mains Monitoring       >\r\n") + c.line +
                                 " [A] AUX                    >\r\n"),
                      std::string::npos)
                << shown;
        else
            EXPECT_NE(shown.find(" [M] Mains Monitoring       >\r\n [A] AUX"), std::string::npos);
    }
    session_->work.aux.id = AUX_NONE;
    keys("cu");
    EXPECT_EQ(session_->state, STATE_IO_MENU) << "C and U only with their device";
    session_->work.aux.id = AUX_NETPRO_UPS;
    keys("u");
    EXPECT_EQ(session_->state, STATE_UPS_MENU);
}

TEST_F(IoMenus, OutputFourIsReservedWithTheReader) {
    session_->work.aux.id = AUX_CHIPCARD_READER;
    strcpy(session_->work.outputs[3].description, "door opener (chipcard reader)");
    std::string shown = keys("o");
    EXPECT_EQ(session_->state, STATE_OUTPUTS);
    EXPECT_EQ(session_->live, 1);
    EXPECT_NE(shown.find("\r\n NOTICE:  Digital Out 4 is currently under control of the chipcard\r\n"),
              std::string::npos);
    EXPECT_NE(shown.find("     4  door opener (chipcard reader)         *none*      and   off      open \r\n"),
              std::string::npos)
        << shown;
    // The cursor wraps over four outputs: from 0, three minus keys go 3, 2, 1. Then "+-+" goes 2,
    // 1, 2 and the last plus reaches index 3, the reserved output 4.
    keys("---");
    ASSERT_EQ(session_->selected, 1);
    keys("+-+");
    keys("+");
    ASSERT_EQ(session_->selected, 3);
    // Snapshot taken before the refused keys, so the memcmp after the loop catches a key that
    // prints its refusal but still edits the record.
    output_record before = session_->work.outputs[3];
    struct refused_key {
        const char* key;
        const char* message;
    } refused[] = {{"f", " This Digital Output is under exclusive control of Chipcard Reader"},
                   {"l", " Logic not available for Digital Out 4."},
                   {"d", " This value is read-only"},
                   {"e", " Edit door opener logic in menu 'AUX Configuration'"}};
    for (const refused_key& r : refused) {
        pauses_taken.clear();
        shown = keys(r.key);
        // Position 0 means the refusal is the first thing printed, ahead of any redraw.
        EXPECT_EQ(shown.find(r.message), 0u) << r.key;
        EXPECT_EQ(pauses_taken, std::vector<unsigned>{2000});
        EXPECT_EQ(session_->state, STATE_OUTPUTS);
    }
    EXPECT_EQ(memcmp(&before, &session_->work.outputs[3], sizeof before), 0);

    // Plus wraps from index 3 to 0. The edits then show up in one row: filters 1 and 5 as an x in
    // their own columns with three blanks between for 2 to 4, logic switched from and to or, and
    // two presses of e ending at thru.
    keys("+");   // output 1 takes edits
    keys("f1 5\r");
    keys("l");
    keys("ee");
    keys("dfan\r");
    // The contact state comes from the status area, not the work copy: 1 is shown as short, where
    // the untouched output 4 showed open.
    status_->output_state[0] = 1;
    shown = keys("\x0c");
    shown = output_of([&] { show_outputs(*session_); });
    EXPECT_NE(shown.find("-->  1  fan                               x   x           or    thru     short\r\n"),
              std::string::npos)
        << shown;
    keys("q");
    EXPECT_EQ(session_->state, STATE_IO_MENU);
}

// Each pair sits on both sides of a limit: -271 is the lowest temperature shown, 90 the highest
// humidity and 275 the highest mains voltage; one step further gives the replacement text.
TEST_F(IoMenus, ChannelDisplayLimits) {
    struct limit_case {
        int state;
        int32_t value;
        const char* shown;
    } cases[] = {
        {STATE_TEMPERATURES, -272, "*NO SENSOR*"},   {STATE_TEMPERATURES, -271, "-271 deg. C"},
        {STATE_HUMIDITIES, 90, " 90 %       "},      {STATE_HUMIDITIES, 91, "*NO SENSOR*"},
        {STATE_MAINS, 275, " 275 V"},                {STATE_MAINS, 276, "*out of range*"},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(c.value);
        // The value goes to all three channel kinds, in the shared area and the work copy alike,
        // so one body serves whichever state the case names.
        config_->temperatures[0].value = config_->humidities[0].value = config_->mains[0].voltage = c.value;
        session_->work.temperatures[0].value = session_->work.humidities[0].value = session_->work.mains[0].voltage =
            c.value;
        std::string shown = output_of([&] { show_channels(*session_, c.state, SCREEN_FULL); });
        size_t row = shown.find("-->  1 ");
        ASSERT_NE(row, std::string::npos) << shown;
        std::string line = shown.substr(row, shown.find("\r\n", row) - row + 2);
        EXPECT_NE(line.find(c.shown), std::string::npos) << line;
    }
}

TEST_F(IoMenus, LiveInputsFollowTheArea) {
    strcpy(session_->work.inputs[2].description, "door contact");
    keys("i");
    ASSERT_EQ(session_->state, STATE_INPUTS);
    // Opening the screen must not itself count as a change, or the first redraw below would draw
    // instead of only detecting.
    EXPECT_EQ(session_->changed, 0);
    config_->inputs[2].state = 1;
    config_->inputs[2].change_count = 7;
    // The timeout finds the change, the next pass copies it, the next timeout shows it.
    EXPECT_EQ(output_of([&] { redraw_live_screen(*session_); }), "");
    EXPECT_EQ(session_->changed, 1);
    refresh_work_status(*session_);
    std::string shown = output_of([&] { redraw_live_screen(*session_); });
    // The live redraw homes the cursor and steps down over the heading lines without an erase
    // sequence at the start.
    EXPECT_EQ(shown.find("\x1b[H\r\n\r\n\r\n"), 0u);
    EXPECT_NE(shown.find("    D 3 door contact" ), std::string::npos) << shown;
    EXPECT_NE(shown.find("  on           7 "), std::string::npos) << shown;
    EXPECT_EQ(session_->changed, 0);
    EXPECT_EQ(output_of([&] { redraw_live_screen(*session_); }), "") << "nothing new: nothing drawn";
}

TEST_F(IoMenus, AlertReset) {
    keys("i");
    pauses_taken.clear();
    std::string shown = keys("r");
    EXPECT_EQ(shown.find(" No Reset possible !"), 0u);
    EXPECT_EQ(pauses_taken, std::vector<unsigned>{2000});
    // The first input refuses a reset, so the cursor moves eight down to index 8, which accepts
    // one.
    keys("++++++++");
    ASSERT_EQ(session_->selected, 8);
    keys("r");
    // The request is written straight to the shared area and signalled once; the work copy stays
    // 0, and the user stays on the screen without saving.
    EXPECT_EQ(config_->inputs[8].alert_reset_request, 1);
    EXPECT_EQ(session_->work.inputs[8].alert_reset_request, 0);
    EXPECT_EQ(hups_seen, 1);
    EXPECT_EQ(session_->state, STATE_INPUTS);
    session_->write_right = 0;
    // Cleared so that a request written by the read-only session would show; the signal count must
    // stay at 1 as well.
    config_->inputs[8].alert_reset_request = 0;
    keys("r");
    EXPECT_EQ(config_->inputs[8].alert_reset_request, 0);
    EXPECT_EQ(hups_seen, 1);
}

}  // namespace
