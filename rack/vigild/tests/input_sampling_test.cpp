// Input sampling: debounce counted in calls, the change count and time,
// and the sensor conversions.
#include <math.h>

#include "rack/vigild/input_sampling.h"
#include "rack/vigild/sensor_controller.h"
#include "rack/vigild/tests/engine_fixture.h"

namespace {

// Input tests go through hold(), which sets a simulated line, moves the virtual clock and calls
// sample_inputs(); the outcome is read back from the config() records. Conversion tests write
// raw_sensors directly, so they need no sensor transfer before sampling.
class InputSampling : public EngineTest {
protected:
    // Samples `count` times with the line held as given, a second apart.
    void hold(unsigned line, int active, int count) {
        sim_set_input(board_, line, active);
        for (int i = 0; i < count; i++) {
            // The clock moves before the sample, so a change made by the last call carries the
            // time that clock_.now() still returns when the test compares change_time.
            clock_.advance(1);
            sample_inputs();
        }
    }
    const input_record& input(unsigned line) { return config().inputs[line]; }
};

TEST_F(InputSampling, LinesBecomeActiveAfterTheirDebounce) {
    struct {
        unsigned line;
        // The call after these switches the state: the sixth active reading for 5, the
        // eighty-first for 80.
        int calls_inactive;   // active readings that still read inactive
    } cases[] = {{0, 5}, {7, 5}, {8, 80}, {11, 80}, {12, 5}, {13, 5}};
    for (auto c : cases) {
        int32_t changes = input(c.line).change_count;
        hold(c.line, 1, c.calls_inactive);
        EXPECT_EQ(input(c.line).state, 0) << "line " << c.line;
        EXPECT_EQ(input(c.line).change_count, changes) << "line " << c.line;
        hold(c.line, 1, 1);
        EXPECT_EQ(input(c.line).state, 1) << "line " << c.line;
        EXPECT_EQ(input(c.line).change_count, changes + 1) << "line " << c.line;
        EXPECT_EQ(input(c.line).change_time, (uint32_t)clock_.now()) << "line " << c.line;
        // Release has no debounce. It counts as a change of its own, so one press and release adds
        // 2.
        hold(c.line, 0, 1);
        EXPECT_EQ(input(c.line).state, 0) << "line " << c.line << " released at once";
        EXPECT_EQ(input(c.line).change_count, changes + 2) << "line " << c.line;
        EXPECT_EQ(input(c.line).change_time, (uint32_t)clock_.now()) << "line " << c.line;
    }
}

TEST_F(InputSampling, OneInactiveReadingRestartsTheCount) {
    hold(2, 1, 4);
    hold(2, 0, 1);
    // Together with the four readings before the break this makes nine, more than the six needed.
    // The state still reads 0 because the inactive reading discarded the first four.
    hold(2, 1, 5);
    EXPECT_EQ(input(2).state, 0);
    hold(2, 1, 1);
    EXPECT_EQ(input(2).state, 1);
}

TEST_F(InputSampling, QuietCallsChangeNothing) {
    hold(0, 1, 6);
    uint32_t changed_at = input(0).change_time;
    int32_t changes = input(0).change_count;
    hold(0, 1, 10);
    EXPECT_EQ(input(0).change_time, changed_at);
    EXPECT_EQ(input(0).change_count, changes);
}

TEST_F(InputSampling, AlertDebounceResetsAtStartUp) {
    hold(9, 1, 80);
    reset_alert_debounce();
    hold(9, 1, 80);
    EXPECT_EQ(input(9).state, 0);
    hold(9, 1, 1);
    EXPECT_EQ(input(9).state, 1);
}

TEST_F(InputSampling, MainsVolts) {
    mains_cal_record single_point = config().calibration.channel[0];
    // Slope 1 and offset 0, so a raw value of 100 becomes (100 - b1) / m1 and each case varies
    // only what it tests.
    mains_cal_record straight = {1.0, 0.0, 0, 255, 1.0, 0.0, 0, 255};
    auto with = [&](double m1, double b1) {
        mains_cal_record record = straight;
        record.m1 = m1;
        record.b1 = b1;
        return record;
    };
    struct {
        mains_cal_record calibration;
        uint8_t raw;
        int32_t volts;
    } cases[] = {
        {single_point, 200, 223},          // (200 + 14.056) / 0.96111 = 222.7
        {single_point, 207, 230},          // breakpoint 207: second line, (207 - 23) / 0.8
        {with(1.0, 50.4), 100, 50},        // 49.6
        {with(1.0, 50.6), 100, 0},         // 49.4 -> 49 -> below 50
        {with(0.0, 0.0), 100, 0},          // slope 0
        {with(1e-300, 0.0), 100, 0},       // not an int
        {with(-1.0, 0.0), 100, 0},         // negative
        {with(NAN, 0.0), 100, 0},          // not finite
    };
    for (auto c : cases) {
        config().calibration.channel[2] = c.calibration;
        raw_sensors.raw_mains[2] = c.raw;
        sample_inputs();
        EXPECT_EQ(config().mains[2].voltage, c.volts) << "m1 " << c.calibration.m1 << " raw " << (int)c.raw;
        // The raw reading is stored even where the volts are forced to 0.
        EXPECT_EQ(config().mains[2].raw, c.raw);
    }
}

TEST_F(InputSampling, TemperaturesRoundHalfAwayFromZero) {
    struct {
        int32_t raw;
        // Raw values are hundredths of a degree. -250 must give -3; adding 50 before a truncating
        // division would give -200 / 100 = -2.
        int32_t degrees;
    } cases[] = {{2550, 26}, {2549, 25}, {0, 0}, {49, 0}, {-49, 0}, {-200, -2},
                 {-249, -2}, {-250, -3}, {-260, -3}, {-32768, -328}, {32767, 328}};
    for (auto c : cases) {
        raw_sensors.raw_temperature[3] = c.raw;
        sample_inputs();
        EXPECT_EQ(config().temperatures[3].value, c.degrees) << "raw " << c.raw;
    }
}

TEST_F(InputSampling, HumidityIsCopied) {
    // 255 is what the sensor reader stores for a humidity out of range, and sampling passes it on
    // unchanged.
    raw_sensors.raw_humidity[1] = 255;
    raw_sensors.raw_humidity[2] = 55;
    sample_inputs();
    EXPECT_EQ(config().humidities[1].value, 255);
    EXPECT_EQ(config().humidities[2].value, 55);
}

}  // namespace
