// Time and date entry over the clock seam: the patterns, the normalising
// conversion, the RTC fields and the results of set_rtc.
#include "rack/console/rtc.h"
#include "rack/console/system_menu.h"
#include "rack/console/tests/console_fixture.h"

namespace {

// Runs time and date entry without touching the machine's clock. The fixture replaces the four
// functions of the RTC seam with lambdas that return preset results and note what they were given
// in one global record. An entry is parsed, normalised and passed to the hardware clock and then
// the system clock, and the tests compare both with the typed text. The record outlives a single
// entry, so tests that loop over cases reset it at the start of each one.
struct clock_calls {
    int open_result = 3;
    // Results the fake functions hand back; 0 is success, and a test puts in -1 to make one step
    // fail.
    int hardware_result = 0;
    int system_result = 0;
    bool hardware_set = false;
    rtc_time hardware = {};
    // Stays at -1 until the system clock function is called.
    time_t system = -1;
    int closed = 0;
};
// At namespace scope because the seam's lambdas capture nothing and could not reach a fixture
// member.
clock_calls calls;

class Clock : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        // The seam is global, so the real functions are kept here and put back in TearDown for the
        // tests that follow.
        saved_ = rtc_seam;
        calls = clock_calls{};
        rtc_seam.open_device = [](const char*) { return calls.open_result; };
        rtc_seam.set_hardware_clock = [](int, const rtc_time* time) {
            calls.hardware_set = true;
            // Copied, since the pointer need not stay valid after the call returns.
            calls.hardware = *time;
            return calls.hardware_result;
        };
        rtc_seam.set_system_clock = [](time_t seconds) {
            calls.system = seconds;
            return calls.system_result;
        };
        rtc_seam.close_device = [](int) { calls.closed++; };
    }
    void TearDown() override {
        rtc_seam = saved_;
        ConsoleFixture::TearDown();
    }
    rtc_access saved_;
};

TEST_F(Clock, TimeEntries) {
    struct entry_case {
        const char* line;
        bool set;
        int hour, minute, second;
        const char* shown;
    };
    // Fields beyond their range are carried over, not refused: 12:05:60 becomes 12:06:00, and
    // 24:00:00 becomes midnight of the next day. A line that does not fit the pattern, such as
    // 12:5 without seconds, sets nothing.
    const entry_case cases[] = {
        {"12:5", false, 0, 0, 0, "Please enter the time hh:mm:ss"},
        {"12:05:60", true, 12, 6, 0, "\r\nSystem time changed"},
        {"24:00:00", true, 0, 0, 0, "\r\nSystem time changed"},
        {"07:08:09", true, 7, 8, 9, "\r\nSystem time changed"},
        {"x", false, 0, 0, 0, "Please enter the time hh:mm:ss"},
    };
    for (const entry_case& c : cases) {
        SCOPED_TRACE(c.line);
        calls = clock_calls{};
        pauses_taken.clear();
        // Taken before the entry, to tell which date the new time should keep.
        time_t before = time(nullptr);
        std::string shown = output_of([&] { apply_clock_entry(c.line, false); });
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(calls.hardware_set, c.set);
        // Exactly one pause per entry: 1000 ms after a change, 2000 ms after the pattern reminder.
        EXPECT_EQ(pauses_taken, std::vector<unsigned>{c.set ? 1000u : 2000u});
        if (!c.set)
            continue;
        EXPECT_EQ(calls.hardware.tm_hour, c.hour);
        EXPECT_EQ(calls.hardware.tm_min, c.minute);
        EXPECT_EQ(calls.hardware.tm_sec, c.second);
        struct tm today;
        gmtime_r(&before, &today);
        struct tm set;
        gmtime_r(&calls.system, &set);
        EXPECT_EQ(set.tm_hour, c.hour);
        EXPECT_EQ(set.tm_min, c.minute);
        // 24:00:00 is left out here, because its carry moves the date on by one day.
        if (c.hour || c.minute || c.second) {
            EXPECT_EQ(set.tm_yday, today.tm_yday) << "the date is kept";
        }
        EXPECT_EQ(calls.closed, 1);
    }
}

TEST_F(Clock, DateIsNormalised) {
    // February 2004 has 29 days, so the 31st runs on by two days to 2 March. Months count from 0
    // and years from 1900, hence 2 and 104.
    std::string shown = output_of([] { apply_clock_entry("31/02/2004", true); });
    EXPECT_EQ(shown, "\r\nSystem date changed");
    EXPECT_EQ(calls.hardware.tm_mday, 2);
    EXPECT_EQ(calls.hardware.tm_mon, 2);   // March
    EXPECT_EQ(calls.hardware.tm_year, 104);
    struct tm set;
    gmtime_r(&calls.system, &set);
    EXPECT_EQ(set.tm_mday, 2);
    EXPECT_EQ(set.tm_mon, 2);
    EXPECT_EQ(set.tm_year + 1900, 2004);

    // The separators are part of the pattern: the same date with dashes is refused.
    shown = output_of([] { apply_clock_entry("31-02-2004", true); });
    EXPECT_EQ(shown, "Please enter the date dd/mm/yyyy");
}

TEST_F(Clock, SetRtcResults) {
    struct result_case {
        int open_result, hardware_result, system_result;
        int expected;
        const char* rtc_line;
        const char* time_line;
        const char* date_line;
    };
    // One row for success and one for a failure at each step, in the order open, hardware clock,
    // system clock. The last two failures share the result -2, but the system clock one prints no
    // line of its own.
    const result_case cases[] = {
        {3, 0, 0, 1, "", "\r\nSystem time changed", "\r\nSystem date changed"},
        {-1, 0, 0, -1, "\r\nFailed to open /dev/rtc", "\r\nFailed to change time !!!", "\r\n: Failed to change date !!!"},
        {3, -1, 0, -2, "\r\nioctl failed /dev/rtc", "\r\nFailed to change time !!!", "\r\n: Failed to change date !!!"},
        {3, 0, -1, -2, "", "\r\nFailed to change time !!!", "\r\n: Failed to change date !!!"},
    };
    for (const result_case& c : cases) {
        SCOPED_TRACE(c.expected);
        calls = clock_calls{};
        calls.open_result = c.open_result;
        calls.hardware_result = c.hardware_result;
        calls.system_result = c.system_result;
        int result = 0;
        EXPECT_EQ(output_of([&] { result = set_rtc(1000000000); }), c.rtc_line);
        EXPECT_EQ(result, c.expected);
        // A device that opened is closed even when a later step fails; after a failed open there
        // is nothing to close. This is checked before the entries below add their own closings.
        EXPECT_EQ(calls.closed, c.open_result < 0 ? 0 : 1);
        // The RTC line comes first and the entry's own verdict follows it, so a failed open shows
        // two messages.
        EXPECT_EQ(output_of([] { apply_clock_entry("01:02:03", false); }), std::string(c.rtc_line) + c.time_line);
        EXPECT_EQ(output_of([] { apply_clock_entry("01/02/2003", true); }), std::string(c.rtc_line) + c.date_line);
    }
}

TEST_F(Clock, SystemMenuPromptsNeedTheWriteRight) {
    session_->state = STATE_SYSTEM_MENU;
    session_->write_right = 0;
    // Without the right the four keys print nothing and leave the state as it was.
    EXPECT_EQ(keys("tdre"), "");
    EXPECT_EQ(session_->state, STATE_SYSTEM_MENU);
    session_->write_right = 1;
    EXPECT_EQ(keys("t"), "\r\n Enter time (hh:mm:ss) :");
    EXPECT_EQ(session_->state, STATE_TIME_ENTRY);
    std::string shown = keys("12:05:60\r");
    EXPECT_NE(shown.find("12:05:60\r\nSystem time changed"), std::string::npos);
    EXPECT_EQ(session_->state, STATE_SYSTEM_MENU);
    // The typed text is cleared after use, so the next prompt starts empty.
    EXPECT_STREQ(session_->prompt, "");
    keys("d");
    EXPECT_NE(keys("1/1\x1b").find("System Configuration and Update"), std::string::npos) << "escape";
    // hardware_set is still true from the time entry above, so the flag alone proves nothing; the
    // test looks for 1 January instead.
    EXPECT_FALSE(calls.hardware_set && calls.hardware.tm_mday == 1 && calls.hardware.tm_mon == 0);
}

}  // namespace
