// The filter selection list, the configuration, its sub-screens and their
// number prompts, over in-memory areas.
#include "rack/console/filter_menu.h"

#include "rack/console/direct_writes.h"
#include "rack/console/filter_inputs.h"
#include "rack/console/tests/console_fixture.h"
#include "rack/console/work_config.h"

namespace {

// Drives the filter screens by key from the list down to the number prompts. Opening a
// configuration copies the shared area into the session's working copy; keys there and in the
// sub-screens edit that copy, Return writes the one configured filter back and Q drops the edits.
// Confirm and disable in the list act on the areas directly. Most tests therefore fill the area
// first, open the screen, type, and then compare the working copy, the area and the printed text.
class FilterMenus : public ConsoleFixture {
protected:
    // Opens the list from the main menu.
    std::string open_list() { return keys("f"); }
    // Opens filter `filter`'s (0-based) configuration from the list.
    void open_config(int filter) {
        // The list starts on filter 1, so `filter` steps down reach the wanted row.
        open_list();
        for (int i = 0; i < filter; i++)
            keys("+");
        keys("F");
        // A failed ASSERT in a helper leaves the helper but not the calling test, which goes on
        // with its next line.
        ASSERT_EQ(session_->state, STATE_FILTER_CONFIG);
    }
    filter_entry& work_filter(int filter) { return session_->work.filters[filter]; }
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(FilterMenus, ListRows) {
    strcpy(config_->filters[0].description, "Door open in rack row B, left side");
    config_->filters[0].effect = 1;
    config_->filters[0].reactivation = 300;
    status_->filter_result[0] = 1;
    status_->saved_effect[0] = 1;
    status_->filter_disabled[1] = 1;
    // A result other than 1: every non-zero value has to show as on.
    status_->filter_result[2] = 7;
    std::string shown = open_list();
    EXPECT_EQ(session_->state, STATE_FILTER_SELECTION);
    EXPECT_EQ(session_->live, 1);
    EXPECT_TRUE(contains(shown, "    No   Description            State  Result  ReactTime  Confirmed  Disabled\r\n"));
    // The description is cut to its column, so the text ends after "row" and the columns to the
    // right stay aligned.
    EXPECT_TRUE(contains(shown, "-->  1   Door open in rack row   act     on       300 s       *           \r\n"))
        << shown;
    EXPECT_TRUE(contains(shown, "     2                           off    off         0 s                  X\r\n"));
    EXPECT_TRUE(contains(shown, "     3                           off     on         0 s"));
    EXPECT_TRUE(contains(shown, " [F] Filter Configuration   >\r\n\r\n [?] Help\r\n [Q] Quit\r\n"));
    // The selection wraps both ways: up from filter 1 lands on 12, and down from 12 returns to 1.
    EXPECT_TRUE(contains(keys("-"), "--> 12 "));
    EXPECT_TRUE(contains(keys("+"), "-->  1 "));
}

TEST_F(FilterMenus, ListRefreshRedrawsRowsOnlyWhenChanged) {
    open_list();
    // Makes the present values the ones later redraws compare with; without it the first redraw
    // could report a change that is none.
    take_live_shadows(*session_);
    session_->changed = 0;
    EXPECT_EQ(output_of([&] { redraw_live_screen(*session_); }), "");
    EXPECT_EQ(session_->changed, 0);

    struct change_case {
        const char* what;
        // The areas come in as parameters, because a lambda that captures could not be stored in a
        // function pointer.
        void (*change)(sysconfig*, sysstat*);
    };
    const change_case cases[] = {
        {"result", [](sysconfig*, sysstat* s) { s->filter_result[4] = 1; }},
        {"confirmed byte", [](sysconfig*, sysstat* s) { s->saved_effect[11] = 2; }},
        {"disabled word", [](sysconfig*, sysstat* s) { s->filter_disabled[0] = 1; }},
        {"effect against the working copy", [](sysconfig* c, sysstat*) { c->filters[7].effect = 2; }},
    };
    // The changes pile up from case to case. That works because every round ends with fresh
    // shadows and `changed` at 0, so the next round sees just its own change.
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(config_, status_);
        // A redraw that finds a difference sets `changed` and prints nothing, as the working copy
        // still has the old values. The rows follow once the refresh has copied the areas.
        EXPECT_EQ(output_of([&] { redraw_live_screen(*session_); }), "") << "nothing drawn before the refresh";
        EXPECT_EQ(session_->changed, 1);
        refresh_work_status(*session_);
        take_live_shadows(*session_);
        std::string shown = output_of([&] { redraw_live_screen(*session_); });
        // Cursor home and four line ends step over the heading, which is not sent again.
        EXPECT_EQ(shown.find("\x1b[H\r\n\r\n\r\n\r\n-->  1 "), 0u) << "home, then the rows";
        EXPECT_FALSE(contains(shown, "Filter Selection"));
        EXPECT_EQ(session_->changed, 0);
    }
}

TEST_F(FilterMenus, DisableToggle) {
    struct disable_case {
        int32_t effect;
        int32_t disabled;
        int32_t after;
    };
    // A filter whose effect is off cannot be disabled, and a leftover mark on it is cleared.
    // Otherwise the key flips the mark, with any non-zero value counting as disabled: effect 1
    // with 5 gives 0, effect 2 with 0 gives 1.
    const disable_case cases[] = {
        {0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 0}, {2, 0, 1}, {1, 5, 0},
    };
    for (const disable_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "effect " << c.effect << " disabled " << c.disabled);
        config_->filters[3].effect = c.effect;
        status_->filter_disabled[3] = c.disabled;
        // State and selection are set by hand, without opening the list. The key still has to act
        // on the effect the area holds now, which changes from case to case.
        session_->state = STATE_FILTER_SELECTION;
        session_->selected = 3;
        keys("D");
        EXPECT_EQ(status_->filter_disabled[3], c.after);
    }
    config_->filters[3].effect = 1;
    // The last case left the mark at 0, so two presses take it to 1 and back.
    keys("d");
    keys("d");
    EXPECT_EQ(status_->filter_disabled[3], 0) << "THRU toggles 1 and 0";
}

TEST_F(FilterMenus, ConfirmWritesTheConfirmedByteOnlyWhenTheDaemonConfirmsAtOnce) {
    struct confirm_case {
        const char* what;
        int32_t effect;
        int32_t result;
        int32_t confirmation;
        uint8_t confirmed;
    };
    // The confirmed byte needs three things at once: an effect, an active result and confirmation
    // enabled. Each of the last three cases takes away one of them.
    const confirm_case cases[] = {
        {"active, confirmation enabled", 1, 1, 1, 1},
        {"inverted, active", 2, 1, 1, 1},
        {"effect off", 0, 1, 1, 0},
        {"inactive", 1, 0, 1, 0},
        {"confirmation disabled", 1, 1, 0, 0},
    };
    for (const confirm_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the request left by the case before, so the check below sees the one made by this
        // key.
        config_->filters[5] = filter_entry{};
        config_->filters[5].effect = c.effect;
        config_->filters[5].reactivation = 300;
        config_->filters[5].confirmation = c.confirmation;
        status_->filter_result[5] = c.result;
        status_->saved_effect[5] = 0;
        session_->state = STATE_FILTER_SELECTION;
        session_->selected = 5;
        std::string shown = keys("C");
        EXPECT_EQ(config_->filters[5].confirm_request, 1) << "the request always";
        EXPECT_EQ(status_->saved_effect[5], c.confirmed);
        // The key redraws the list at once, and the star in the Confirmed column has to agree with
        // the byte.
        EXPECT_EQ(contains(shown, "s       *  "), c.confirmed == 1) << shown;
    }
}

TEST_F(FilterMenus, ReadOnlyUserChangesNothing) {
    session_->write_right = 0;
    // Set up so that C would confirm and D would disable this filter if the user had the right;
    // nothing but the missing right can explain the unchanged fields.
    config_->filters[0].effect = 1;
    config_->filters[0].confirmation = 1;
    status_->filter_result[0] = 1;
    open_list();
    EXPECT_EQ(keys("CD"), "");
    EXPECT_EQ(config_->filters[0].confirm_request, 0);
    EXPECT_EQ(status_->saved_effect[0], 0);
    EXPECT_EQ(status_->filter_disabled[0], 0);
}

TEST_F(FilterMenus, ConfigurationScreenAndMarks) {
    strcpy(config_->filters[2].description, "Mains low");
    config_->filters[2].effect = 2;
    config_->filters[2].trap = 2;
    config_->filters[2].priority = 1;
    config_->filters[2].led = 1;
    config_->filters[2].confirmation = 1;
    config_->filters[2].reactivation = 300;
    // One input with an effect is enough for the (*) mark of its group, whichever channel it is.
    // The digital inputs have none, so their line stays unmarked.
    config_->filters[2].mains_effect[2] = 1;
    config_->filters[2].feedback_effect[1] = 2;
    open_config(2);
    std::string shown = keys("\x0c");   // not a key of the screen: nothing
    EXPECT_EQ(shown, "");
    shown = output_of([&] { show_filter_config(*session_, 2); });
    EXPECT_TRUE(contains(shown, "Filter 3\r\n\r\n [D] Description     : Mains low                       \r\n")) << shown;
    EXPECT_TRUE(contains(shown, " [E] Effect          : invert\r\n"));
    EXPECT_TRUE(contains(shown, " [S] SNMP Trap       : repeat          [P] Message Priority  : warning \r\n"));
    EXPECT_TRUE(contains(shown, " [L] LED   Warning   : yes             [C] Confirmation      : enabled \r\n"));
    EXPECT_TRUE(contains(shown, " [B] Buzzer Warning  : no              [R] Reactivation Time : 300 s \r\n"));
    EXPECT_TRUE(contains(shown, " [I] Digital/Alert/UPS Inputs      >\r\n"));
    EXPECT_TRUE(contains(shown, " [M] Mains Inputs              (*) >\r\n"));
    EXPECT_TRUE(contains(shown, " [F] Feedback Inputs           (*) >\r\n"));
    EXPECT_TRUE(contains(shown, " [Q]      Quit Without Saving\r\n [Return] Quit With Saving\r\n"));
    // Changed in the working copy, because that is what the screen draws. Values outside the
    // tables must not index past them: effect 7 and trap -1 show question marks, and priority 3
    // shows nothing.
    work_filter(2).effect = 7;
    work_filter(2).trap = -1;
    work_filter(2).priority = 3;
    shown = output_of([&] { show_filter_config(*session_, 2); });
    EXPECT_TRUE(contains(shown, " [E] Effect          : ??????\r\n"));
    EXPECT_TRUE(contains(shown, " [S] SNMP Trap       : ??????          [P] Message Priority  : \r\n"));
}

TEST_F(FilterMenus, CyclesAndToggles) {
    open_config(0);
    struct cycle_case {
        char key;
        // A pointer to member, so that one loop can drive six different fields.
        int32_t filter_entry::*field;
        std::vector<int32_t> after;   // from 0, one key each; then from 5
    };
    // Effect, trap and priority go through three values, 0 to 1 to 2 and back to 0; LED, buzzer
    // and confirmation switch between 0 and 1. Both upper and lower case keys are used.
    const cycle_case cases[] = {
        {'E', &filter_entry::effect, {1, 2, 0}},   {'s', &filter_entry::trap, {1, 2, 0}},
        {'P', &filter_entry::priority, {1, 2, 0}}, {'L', &filter_entry::led, {1, 0}},
        {'b', &filter_entry::buzzer, {1, 0}},      {'C', &filter_entry::confirmation, {1, 0}},
    };
    for (const cycle_case& c : cases) {
        SCOPED_TRACE(c.key);
        work_filter(0).*c.field = 0;
        for (int32_t expected : c.after) {
            std::string shown = keys(std::string(1, c.key));
            EXPECT_EQ(work_filter(0).*c.field, expected);
            EXPECT_TRUE(contains(shown, "Filter Configuration")) << "redrawn";
        }
        // From a value outside the range the next press goes to 0, for the three-step and the
        // two-step fields alike.
        work_filter(0).*c.field = 5;
        keys(std::string(1, c.key));
        EXPECT_EQ(work_filter(0).*c.field, 0);
        EXPECT_EQ(config_->filters[0].*c.field, 0) << "only the working copy";
    }
}

TEST_F(FilterMenus, DescriptionAndReturnWriteTheConfiguredFilter) {
    open_config(2);
    EXPECT_EQ(keys("D"), " \r\n Description: ");
    // 32 of the 40 typed characters are kept.
    keys(std::string(40, 'x') + "\r");
    EXPECT_EQ(std::string(work_filter(2).description), std::string(32, 'x'));
    // Escape drops what was typed at the prompt and leaves the earlier description in place.
    keys("Dnot kept\x1b");
    EXPECT_EQ(std::string(work_filter(2).description), std::string(32, 'x'));
    keys("I");
    // An edit made in a sub-screen, on the second input. It has to survive q, which here just goes
    // back to the configuration, and be saved by the same Return as the description.
    keys("+E");
    keys("q");
    // Stands for another client's change after this session took its copy. Return must write
    // filter 3 alone; writing the whole table would put the old, empty text back.
    strcpy(config_->filters[0].description, "written meanwhile");
    std::string shown = keys("\r");
    EXPECT_EQ(session_->state, STATE_FILTER_SELECTION);
    EXPECT_TRUE(contains(shown, "-->  3 "));
    EXPECT_EQ(std::string(config_->filters[2].description), std::string(32, 'x'));
    EXPECT_EQ(config_->filters[2].input_effect[1], 1);
    EXPECT_STREQ(config_->filters[0].description, "written meanwhile");
    // One write-back: the change counter goes from 5 to 6 and the daemon gets one SIGHUP.
    EXPECT_EQ(config_->change_counter, 6u);
    EXPECT_EQ(hups_seen, 1);
    // -1 means that no filter is being configured.
    EXPECT_EQ(session_->configured_filter, -1);
}

TEST_F(FilterMenus, ReturnWhileTheLockIsHeldKeepsTheEditsOnScreen) {
    open_config(0);
    keys("E");
    // A living process other than this one, so the lock counts as held.
    config_->lock_pid = (uint32_t)getppid();
    pauses_taken.clear();
    std::string shown = keys("\r");
    EXPECT_EQ(shown.find("\r\n Can't save configuration. Someone else is editing\r\n"), 0u);
    EXPECT_EQ(pauses_taken, std::vector<unsigned>{1000});
    // The session stays on the screen with its working copy untouched, so the user can press
    // Return again without typing the edit anew.
    EXPECT_EQ(session_->state, STATE_FILTER_CONFIG);
    EXPECT_EQ(config_->filters[0].effect, 0);
    config_->lock_pid = 0;
    keys("\r");
    EXPECT_EQ(config_->filters[0].effect, 1) << "saved on the second Return";
    EXPECT_EQ(session_->state, STATE_FILTER_SELECTION);
    // The refused attempt sent no signal; the one seen belongs to the second Return.
    EXPECT_EQ(hups_seen, 1);
}

TEST_F(FilterMenus, QuitLeavesTheAreaAlone) {
    open_config(1);
    keys("E");
    // The edit is gone with the screen: neither the area nor the daemon hears of it. The second q
    // then leaves the list for the main menu.
    keys("Q");
    EXPECT_EQ(session_->state, STATE_FILTER_SELECTION);
    EXPECT_EQ(config_->filters[1].effect, 0);
    EXPECT_EQ(hups_seen, 0);
    keys("q");
    EXPECT_EQ(session_->state, STATE_MAIN_MENU);
}

TEST_F(FilterMenus, ConfigurationOpensAlsoWhenTheCopyInFails) {
    open_list();
    // Taken after the list is open, so it is the copy made by F that fails. The message is shown
    // and the screen opens all the same.
    config_->lock_pid = (uint32_t)getppid();
    std::string shown = keys("F");
    EXPECT_EQ(shown.find("\r\n Can't get configuration. Someone else is editing\r\n"), 0u);
    EXPECT_EQ(session_->state, STATE_FILTER_CONFIG);
}

TEST_F(FilterMenus, HelpScreens) {
    open_list();
    EXPECT_TRUE(contains(keys("?"), "Filter Selection Help"));
    // Keys other than Q do not leave the help, and Q returns to the screen it was opened from.
    keys("x");
    EXPECT_EQ(session_->state, STATE_FILTER_SELECTION_HELP);
    keys("Q");
    EXPECT_EQ(session_->state, STATE_FILTER_SELECTION);
    keys("F");
    EXPECT_TRUE(contains(keys("?"), "Filter Configuration Help"));
    keys("q");
    EXPECT_EQ(session_->state, STATE_FILTER_CONFIG);
}

// The number prompts: what each accepts and stores.
TEST_F(FilterMenus, NumberPrompts) {
    struct number_case {
        const char* what;
        // These lead to the prompt: "T+1" opens the temperature inputs, moves to the second and
        // asks for threshold 1. "M-1" steps back from the first mains channel, which wraps to the
        // third.
        const char* screen_keys;   // from the configuration
        const char* typed;
        bool stored;
        int32_t (*value)(const filter_entry&);
        int32_t expected;
    };
    auto reactivation = [](const filter_entry& f) { return f.reactivation; };
    auto temperature_a = [](const filter_entry& f) { return f.temperature_thres_a[1]; };
    auto humidity_b = [](const filter_entry& f) { return f.humidity_thres_b[0]; };
    auto mains_a = [](const filter_entry& f) { return f.mains_thres_a[2]; };
    // Typed from 1 but stored from 0: 12 is stored as 11, and 0 is stored as -1 for no filter.
    // Typing -1 is refused all the same, as is 13.
    auto source = [](const filter_entry& f) { return f.feedback_filter[1]; };
    auto delay = [](const filter_entry& f) { return f.feedback_delay[0]; };
    auto hold = [](const filter_entry& f) { return f.feedback_hold[0]; };
    // The whole text must be a number, so "3O" with a letter O is refused and not read as 3.
    // Negative values pass for the temperature threshold but not for reactivation time or feedback
    // delay.
    const number_case cases[] = {
        {"reactivation 9999", "R", "9999", true, reactivation, 9999},
        {"reactivation 0", "R", "0", true, reactivation, 0},
        {"reactivation -1", "R", "-1", false, reactivation, 77},
        {"reactivation typo", "R", "3O", false, reactivation, 77},
        {"reactivation empty", "R", "", false, reactivation, 77},
        {"threshold -5", "T+1", "-5", true, temperature_a, -5},
        {"threshold abc", "T+1", "abc", false, temperature_a, 77},
        {"threshold 3O", "T+1", "3O", false, temperature_a, 77},
        {"threshold lone minus", "T+1", "-", false, temperature_a, 77},
        {"humidity threshold 2", "H2", "95", true, humidity_b, 95},
        {"mains threshold 1", "M-1", "180", true, mains_a, 180},
        {"feedback source 12", "F+F", "12", true, source, 11},
        {"feedback source 0", "F+F", "0", true, source, -1},
        {"feedback source 13", "F+F", "13", false, source, 77},
        {"feedback source -1", "F+F", "-1", false, source, 77},
        {"feedback delay", "FD", "9999", true, delay, 9999},
        {"feedback delay negative", "FD", "-3", false, delay, 77},
        {"feedback hold", "FH", "60", true, hold, 60},
        {"feedback hold typo", "FH", "6 0", false, hold, 77},
    };
    for (const number_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case fresh areas and a fresh session. In this order the calls stay paired
        // with the SetUp the framework ran before the test and the TearDown it runs after it.
        TearDown();
        SetUp();
        filter_entry& f = config_->filters[4];
        // 77 appears in none of the typed texts, so finding it afterwards shows that the value was
        // left alone. It must be in the area before open_config takes the copy.
        f.reactivation = f.temperature_thres_a[1] = f.humidity_thres_b[0] = f.mains_thres_a[2] = 77;
        f.feedback_filter[1] = f.feedback_delay[0] = f.feedback_hold[0] = 77;
        open_config(4);
        keys(c.screen_keys);
        // Leaves just the prompt's own pause to be counted.
        pauses_taken.clear();
        std::string shown = keys(std::string(c.typed) + "\r");
        EXPECT_EQ(c.value(work_filter(4)), c.expected);
        EXPECT_EQ(contains(shown, "\r\n Wrong value\r\n"), !c.stored) << shown;
        // A stored value is accepted without delay; a refused one shows its message for 1000 ms.
        EXPECT_EQ(pauses_taken, c.stored ? std::vector<unsigned>{} : std::vector<unsigned>{1000});
    }
}

TEST_F(FilterMenus, NumberPromptEscapeKeepsTheValue) {
    config_->filters[0].mains_thres_b[0] = 200;
    open_config(0);
    keys("M");
    EXPECT_EQ(keys("2"), "\r\n Threshold 2: ");
    EXPECT_EQ(session_->state, STATE_FILTER_MAINS_THRESHOLD_B);
    // The fifth character is dropped, so 9999 is the largest number that can be typed.
    keys("12345");
    EXPECT_STREQ(session_->prompt, "1234") << "4 characters";
    EXPECT_TRUE(contains(keys("\x1b"), "Mains Inputs"));
    EXPECT_EQ(work_filter(0).mains_thres_b[0], 200);
    EXPECT_EQ(session_->state, STATE_FILTER_MAINS);
}

TEST_F(FilterMenus, SubScreenRows) {
    filter_entry& f = config_->filters[1];
    // All inputs share one array: digital inputs come first, alert inputs start at index 8 and UPS
    // inputs at 12. Index 9 is therefore Alert In 2, and 13 is UPS In 2.
    f.input_effect[0] = 1;
    f.input_effect[9] = 2;
    strcpy(config_->inputs[13].description, "UPS on battery");
    f.temperature_mode_a[0] = 1;
    f.temperature_thres_a[0] = 30;
    f.temperature_mode_b[0] = 2;
    f.temperature_thres_b[0] = -5;
    f.temperature_effect[0] = 2;
    strcpy(config_->temperatures[0].description, "Top of rack");
    f.mains_effect[0] = 1;
    // -1 is needed for "no filter", since 0 would name filter 1; the 11 below is shown as 12. A
    // delay or hold of 0 is shown in words instead of as 0 s.
    f.feedback_filter[0] = -1;
    f.feedback_filter[1] = 11;
    f.feedback_delay[1] = 10;
    f.feedback_hold[1] = 5;
    f.feedback_condition[1] = 1;
    f.feedback_effect[1] = 1;
    open_config(1);
    std::string shown = keys("I");
    EXPECT_TRUE(contains(shown, "Digital/Alert/UPS Inputs"));
    EXPECT_TRUE(contains(shown, "-->Digital In  1                                             thru\r\n")) << shown;
    EXPECT_TRUE(contains(shown, "     Alert In  2                                           invert\r\n"));
    EXPECT_TRUE(contains(shown, "       UPS In  2  UPS on battery                              off\r\n"));
    // Back from the first input wraps to the last one, UPS In 2.
    shown = keys("-");
    EXPECT_TRUE(contains(shown, "-->    UPS In  2 "));
    EXPECT_EQ(keys("?"), "") << "? is not handled in the sub-screens";
    keys("q");
    EXPECT_EQ(session_->state, STATE_FILTER_CONFIG);

    shown = keys("T");
    // Mode 1 is shown as > and mode 2 as <, each with its own threshold; effect 2 is shown as
    // invert.
    EXPECT_TRUE(contains(shown, "-->  1     >        30 C           <        -5 C            invert\r\n")) << shown;
    EXPECT_TRUE(contains(shown, "     2    off        0 C          off        0 C               off\r\n"));
    EXPECT_TRUE(contains(shown, " Description of No  1 : Top of rack                     \r\n\r\n"));
    EXPECT_TRUE(contains(shown, " [-] Previous Temperature Input\r\n [+] Next Temperature Input\r\n"));
    shown = keys("-");
    EXPECT_TRUE(contains(shown, "-->  4 "));
    EXPECT_TRUE(contains(shown, " Description of No  4 : "));
    keys("Q");

    shown = keys("M");
    EXPECT_TRUE(contains(shown, "-->  1    off        0 V          off        0 V             thru \r\n")) << shown;
    keys("+++");
    EXPECT_EQ(session_->selected, 0) << "3 mains channels wrap";
    keys("Q");

    shown = keys("F");
    EXPECT_TRUE(contains(shown, "-->  1      *no filter*   *no delay*       thru         *no hold*     off  \r\n"))
        << shown;
    EXPECT_TRUE(contains(shown, "     2          12             10 s     conditional          5 s     thru  \r\n"));
    // The second feedback row starts as conditional and with effect 1, so P takes the condition
    // back to 0 and E takes the effect on to 2.
    keys("+P");
    EXPECT_EQ(work_filter(1).feedback_condition[1], 0);
    keys("E");
    EXPECT_EQ(work_filter(1).feedback_effect[1], 2);
    EXPECT_TRUE(contains(keys("\x0c"), "  invert \r\n"));
}

TEST_F(FilterMenus, SubScreenCycles) {
    open_config(0);
    keys("H");
    filter_entry& f = work_filter(0);
    std::vector<int32_t> seen;
    for (int i = 0; i < 3; i++) {
        keys("A");
        seen.push_back(f.humidity_mode_a[0]);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 0}));
    // As on the configuration screen, a mode outside the range goes to 0 with the next press.
    f.humidity_mode_b[0] = 9;
    keys("B");
    EXPECT_EQ(f.humidity_mode_b[0], 0);
    keys("EE");
    EXPECT_EQ(f.humidity_effect[0], 2);
    EXPECT_EQ(config_->filters[0].humidity_effect[0], 0);
}

TEST_F(FilterMenus, RefreshKeepsTheConfiguredFiltersEdits) {
    config_->filters[2].effect = 1;
    config_->filters[5].effect = 1;
    open_config(2);
    keys("E");   // 1 -> 2 in the working copy
    config_->filters[2].effect = 0;   // the daemon confirms it meanwhile
    config_->filters[5].effect = 0;
    // The refresh copies effects from the area for the other filters but leaves out the one being
    // configured; otherwise the edit just typed would be lost before Return could save it.
    refresh_work_status(*session_);
    EXPECT_EQ(work_filter(2).effect, 2);
    EXPECT_EQ(work_filter(5).effect, 0);
}

}  // namespace
