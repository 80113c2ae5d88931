// The mains calibration: the line parameters of both procedures, the
// refused entries, and Return writing the file and the area.
#include "rack/console/mains_calibration.h"

#include <stdlib.h>

#include "rack/console/io_menus.h"
#include "rack/console/tests/console_fixture.h"
#include "rack/console/work_config.h"
#include "rack/lib/mains_cal.h"

namespace {

// Checks the mains calibration from the arithmetic up to the keys. The first two tests call the
// record functions on a bare block and compare each line's slope m and offset b with hand-worked
// values. The screen tests then type the keys: entries change the session's working block, and
// Return carries that block to the calibration file and to the shared area, provided the session
// has the write right. The file path is a global that the fixture redirects to a temporary
// directory before any key is typed.
TEST(MainsCalibration, TwoPoints) {
    mains_cal_block block = {};
    block.type = 1;
    const uint32_t first[MAINS_CHANNELS] = {164, 34, 0x1A4};   // the last one's low byte is 164
    record_first_point(block, first);
    // The first line runs through 34 counts at 50 V and the recorded count at 180 V: (164 - 34) /
    // 130 = 1.0, and 34 - 50 * 1.0 = -16. A count of 34 gives slope 0 and offset 34. The unary
    // plus passes a copied value, so the macro's reference parameter does not bind to the field
    // itself.
    EXPECT_DOUBLE_EQ(+block.channel[0].m1, 1.0);
    EXPECT_DOUBLE_EQ(+block.channel[0].b1, -16.0);
    EXPECT_EQ(block.channel[0].ad1, 164);
    EXPECT_DOUBLE_EQ(+block.channel[1].m1, 0.0);
    EXPECT_DOUBLE_EQ(+block.channel[1].b1, 34.0);
    EXPECT_EQ(block.channel[2].ad1, 164);
    const uint32_t second[MAINS_CHANNELS] = {244, 114, 164};
    record_second_point(block, second);
    // The second line joins the first point to the count at 260 V: (244 - 164) / 80 = 1.0, and 244
    // - 260 * 1.0 = -16. Channel 2 records 164 both times, so its slope is 0.
    EXPECT_DOUBLE_EQ(+block.channel[0].m2, 1.0);
    EXPECT_DOUBLE_EQ(+block.channel[0].b2, -16.0);
    EXPECT_EQ(block.channel[0].ad2, 244);
    EXPECT_DOUBLE_EQ(+block.channel[2].m2, 0.0);
}

TEST(MainsCalibration, SinglePoint) {
    struct single_case {
        uint32_t raw[MAINS_CHANNELS];
        int volts;
        bool accepted;
        // Expected count at 260 V. It does not depend on the volts: the rows at 51, 230 and 259
        // share 231, 242, 254. A factor of 1.155 with the fraction dropped fits the rows, as 210
        // gives 242.55 and so 242.
        int32_t ad2[MAINS_CHANNELS];
    } cases[] = {
        {{200, 210, 220}, 230, true, {231, 242, 254}},
        {{200, 230, 200}, 230, true, {231, 265, 231}},   // 265 kept whole
        {{200, 210, 220}, 50, false, {}},
        {{200, 210, 220}, 260, false, {}},
        {{200, 210, 220}, 0, false, {}},
        {{0, 210, 220}, 230, false, {}},
        {{200, 210, 220}, 51, true, {231, 242, 254}},
        {{200, 210, 220}, 259, true, {231, 242, 254}},
    };
    for (const single_case& c : cases) {
        SCOPED_TRACE(c.volts);
        mains_cal_block block = {};
        // A non-zero mark, so that a refused entry which cleared the block would differ from the
        // copy taken next.
        block.channel[0].m1 = 7.0;
        mains_cal_block before = block;
        // Volts must lie strictly between 50 and 260, because volts - 50 and 260 - volts are the
        // divisors of the two slopes. A raw count of 0 on one channel refuses the whole entry, not
        // just that channel.
        EXPECT_EQ(record_single_point(block, c.raw, c.volts), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(memcmp(&block, &before, sizeof block), 0) << "nothing changes";
            continue;
        }
        for (int i = 0; i < MAINS_CHANNELS; i++) {
            const mains_cal_record& record = block.channel[i];
            double ad = c.raw[i];
            EXPECT_EQ(record.ad1, (int32_t)c.raw[i]);
            EXPECT_EQ(record.ad2, c.ad2[i]);
            // For 200 counts at 230 V: m1 = 166 / 180 = 0.922 and b1 = -12.1; m2 = (231 - 200) /
            // 30 = 1.033 and b2 = 231 - 268.7 = -37.7. Both lines meet at the entered voltage.
            EXPECT_DOUBLE_EQ(+record.m1, (ad - 34) / (c.volts - 50));
            EXPECT_DOUBLE_EQ(+record.b1, 34.0 - 50.0 * record.m1);
            EXPECT_DOUBLE_EQ(+record.m2, (c.ad2[i] - ad) / (260 - c.volts));
            EXPECT_GE(+record.m2, 0.0);
            EXPECT_DOUBLE_EQ(+record.b2, c.ad2[i] - 260.0 * record.m2);
        }
    }
}

class CalibrationScreen : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/console-cal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory_ = pattern;
        path_ = directory_ + "/mains.cal";
        saved_path_ = calibration_file;
        // The global keeps a bare pointer into path_, so path_ must not change or go away until
        // TearDown has put the old pointer back.
        calibration_file = path_.c_str();
        config_->calibration_mode = 1;
        const uint32_t raw[MAINS_CHANNELS] = {200, 210, 220};
        for (int i = 0; i < MAINS_CHANNELS; i++) {
            config_->mains[i].raw = raw[i];
            config_->mains[i].voltage = 230;
        }
        // A mark in the area, to show that recording a point leaves the area alone until Return.
        config_->calibration.channel[0].ad1 = 99;
        keys("im");
        ASSERT_EQ(session_->state, STATE_MAINS);
    }
    void TearDown() override {
        calibration_file = saved_path_;
        // rmdir removes nothing but an empty directory, so the file goes first. Where a test wrote
        // no file, the unlink just fails.
        unlink(path_.c_str());
        rmdir(directory_.c_str());
        ConsoleFixture::TearDown();
    }
    std::string directory_, path_;
    const char* saved_path_ = nullptr;
};

TEST_F(CalibrationScreen, SinglePointThenReturnWritesFileAndArea) {
    std::string shown = keys("c");
    ASSERT_EQ(session_->state, STATE_CALIBRATION);
    EXPECT_NE(shown.find(" Calibration Mode :  single point calibration (230V)\r\n\n"), std::string::npos);
    EXPECT_NE(shown.find("   1    200      0.0000    0.0000       0.0000     0.0000          230 V\r\n"),
              std::string::npos)
        << shown;
    shown = keys("1");
    EXPECT_EQ(session_->state, STATE_MEASURED_VOLTAGE);
    // 260 is the first voltage above the accepted range; the refusal returns to the calibration
    // screen, so the next keys begin with 1 to open the prompt again.
    shown = keys("260\r");
    EXPECT_NE(shown.find("\r\n Wrong value\r\n"), std::string::npos);
    EXPECT_EQ(+session_->work.calibration.channel[0].m1, 0.0);
    keys("1230\r");
    EXPECT_EQ(session_->state, STATE_CALIBRATION);
    EXPECT_EQ(session_->work.calibration.channel[2].ad2, 254);
    EXPECT_EQ(config_->calibration.channel[0].ad1, 99) << "nothing stored before Return";

    keys("\r");
    EXPECT_EQ(session_->state, STATE_MAINS);
    mains_cal_block file = {};
    ASSERT_EQ(cal_file_read(path_.c_str(), &file, MAINS_CHANNELS), 0);
    EXPECT_EQ(memcmp(&file, &session_->work.calibration, sizeof file), 0);
    EXPECT_EQ(memcmp(&config_->calibration, &file, sizeof file), 0) << "the area holds the whole block";
    EXPECT_EQ(config_->calibration.channel[0].ad1, 200);
    EXPECT_EQ(hups_seen, 0) << "the calibration writes take no lock and send no signal";
    keys("q\r");
    EXPECT_EQ(hups_seen, 1) << "the I/O write-back";
}

TEST_F(CalibrationScreen, TwoPointsDefaultsAndNoRight) {
    // The first c opens the screen and the second switches from the single point to the two-point
    // procedure, which is type 1.
    keys("cc");
    EXPECT_EQ(session_->work.calibration.type, 1);
    std::string shown = keys("\x0c");
    keys("1");
    // With two points, key 1 records at once without asking for a voltage.
    EXPECT_DOUBLE_EQ(+session_->work.calibration.channel[0].m1, (200 - 34) / 130.0);
    keys("d");
    mains_cal_record defaults = {};
    cal_defaults(&defaults, 1);
    EXPECT_EQ(memcmp(&session_->work.calibration.channel[1], &defaults, sizeof defaults), 0);
    session_->write_right = 0;
    keys("\r");
    EXPECT_EQ(access(path_.c_str(), F_OK), -1) << "no file without the write right";
    EXPECT_EQ(config_->calibration.type, 0);
}

TEST_F(CalibrationScreen, LiveRowsFollowTheArea) {
    keys("c");
    config_->mains[1].voltage = 231;
    config_->mains[1].raw = 211;
    // The first redraw just notes that the area differs from the working copy; the new values
    // appear after the refresh has copied them.
    redraw_live_screen(*session_);
    EXPECT_EQ(session_->changed, 1);
    refresh_work_status(*session_);
    std::string shown = output_of([&] { redraw_live_screen(*session_); });
    // Found at offset 0: the output starts with cursor home and six line feeds, which step over
    // the heading instead of printing it again.
    EXPECT_EQ(shown.find("\x1b[H\n\n\n\n\n\n   1    200 "), 0u) << shown;
    EXPECT_NE(shown.find("   2    211      0.0000    0.0000       0.0000     0.0000          231 V\r\n"),
              std::string::npos);
}

}  // namespace
