// The temperature sensors: their threshold registers (D31 on the KVU block,
// DD27 on the daughter board) and the board temperature.
#include "switchtest/Console.h"
#include "switchtest/HwTests.h"
#include "switchtest/I2c.h"
#include "switchtest/Monitor.h"

namespace {

// Describes one sensor for threshold_test, which runs the same five steps on either device and
// takes address, texts and error codes from here.
struct Sensor {
    uint8_t address;
    const char* name;
    const char* programmed_unit; // in the record of step 3: "C" or "Celsius"
    // Indexed by round 0, 1 or 2, not by the step number.
    uint8_t tos_codes[3];        // steps 1, 3 and 5
    uint8_t thyst_codes[3];
};

const Sensor d31 = {SENSOR_D31, "D31", "C", {1, 1, 1}, {2, 2, 2}};
// The codes differ per step here, so 83 means Thyst in step 3, while D31 repeats 1 and 2 in its
// three rounds.
const Sensor dd27 = {SENSOR_DD27, "DD27", "Celsius", {80, 82, 84}, {81, 83, 85}};

const char* const DEFAULT_TOS = "Tos register does not contain default value of 80 degrees Celsius in %s!\n";
const char* const DEFAULT_THYST = "Thyst register does not contain default value of 75 degrees Celsius in %s!\n";
// Takes the unit and then the sensor name, whereas the default texts take the name alone; the
// calls in expect_threshold must match.
const char* const PROGRAMMED_TOS = "Tos register does not contain the programmed value of 100 degrees %s in %s!\n";
const char* const PROGRAMMED_THYST =
    "Thyst register does not contain the programmed value of 84 degrees %s in %s!\n";

void step(uint32_t k)
{
    send_index_num(k);
    trig_pulse(k);
}

// Reads one threshold and records a mismatch; step 3's texts name the unit.
void expect_threshold(ERR_MSG* msg, const Sensor& s, uint8_t reg, uint8_t expected, uint8_t code, bool programmed)
{
    uint8_t value;
    sensor_read(s.address, reg, &value);
    if (value == expected)
        return;
    record_er(msg, code, expected, value);
    const char* text = reg == LM75_TOS ? (programmed ? PROGRAMMED_TOS : DEFAULT_TOS)
                                       : (programmed ? PROGRAMMED_THYST : DEFAULT_THYST);
    pb_printf("\n");
    if (programmed) {
        // The record gets the sensor's own unit text, but the console line has "Celsius" for both
        // sensors.
        error_printf(msg, text, s.programmed_unit, s.name);
        pb_printf(text, "Celsius", s.name);
    } else {
        error_printf(msg, text, s.name);
        pb_printf(text, s.name);
    }
    // Sending also clears the record, so a Tos failure leaves nothing behind in the Thyst report
    // that may follow.
    send_error(msg);
}

// Round 1 is step 3, after the new values were written, and selects the programmed texts.
void check_thresholds(ERR_MSG* msg, const Sensor& s, unsigned round, uint8_t tos, uint8_t thyst)
{
    expect_threshold(msg, s, LM75_TOS, tos, s.tos_codes[round], round == 1);
    expect_threshold(msg, s, LM75_THYST, thyst, s.thyst_codes[round], round == 1);
}

// Checks the defaults 80 and 75, writes and checks 100 and 84, then puts the defaults back and
// checks them again. Without step 4 the next run would find 100 and 84 in step 1.
void threshold_test(ERR_MSG* msg, const Sensor& s)
{
    i2c_setup();
    step(1);
    check_thresholds(msg, s, 0, 80, 75);
    step(2);
    sensor_write(s.address, LM75_TOS, 100);
    sensor_write(s.address, LM75_THYST, 84);
    step(3);
    check_thresholds(msg, s, 1, 100, 84);
    step(4);
    sensor_write(s.address, LM75_TOS, 80);
    sensor_write(s.address, LM75_THYST, 75);
    step(5);
    check_thresholds(msg, s, 2, 80, 75);
}

} // namespace

void Temp_sensor_KVU(ERR_MSG* msg) { threshold_test(msg, d31); }

void Temp_sensor_KeltoDB(ERR_MSG* msg) { threshold_test(msg, dd27); }

// The record is sent on success too, since its text carries the reading; the error code is set
// only when the sensor gives no answer.
void Temperature(ERR_MSG* msg)
{
    i2c_setup();
    step(1);
    uint8_t value;
    if (!sensor_read(SENSOR_D31, LM75_TEMPERATURE, &value)) {
        msg->error_code = 1;
        error_printf(msg, "No answer from temperature sensor D31!\n");
        pb_printf("\nNo answer from temperature sensor D31!\n");
        send_error(msg);
        return;
    }
    // Whole degrees in two's complement.
    const char* sign = (value & 0x80) ? "-" : "";
    // The sign is printed separately, so the magnitude is needed: 0xF6 is 246, and 256 - 246 gives
    // 10, shown as -10.
    uint32_t degrees = (value & 0x80) ? uint32_t(256 - value) : value;
    error_printf(msg, " %s%02d ", sign, degrees);
    // the unit's own text, kept as stored logs and peers match it
    pb_printf("\nTemperarure: %s%02d Celsius!!\n", sign, degrees);
    send_error(msg);
}
