/*
 * Turns raw line readings and sensor values into the states and units that the filter engine reads
 * from sysconfig. Lines pass through a per-line count that persists between calls, so the debounce
 * time depends on how often sampling runs; the sensor values are converted afresh each time.
 */
#include "rack/vigild/input_sampling.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/sensor_controller.h"

namespace {

constexpr unsigned first_alert_line = 8;
constexpr uint8_t alert_debounce = 80;
constexpr uint8_t line_debounce = 5;
constexpr int32_t lowest_mains_volts = 50;
// Beyond these the "%3.0f" text would not be an int.
constexpr double int_limit = 2147483647.0;

bool is_alert_line(unsigned line) { return line >= first_alert_line && line < first_alert_line + ALERT_INPUTS; }

int debounced_state(unsigned line) {
    int active = read_input_line(line);
    uint8_t& count = debounce_count[line];
    if (!active) {
        count = 0;
        return 0;
    }
    uint8_t needed = is_alert_line(line) ? alert_debounce : line_debounce;
    // The count stops at its limit, so it cannot wrap: for an ordinary line, calls one to five
    // raise it to 5 and the sixth returns 1.
    if (count < needed) {
        count++;
        return 0;
    }
    return 1;
}

}  // namespace

uint8_t debounce_count[INPUT_LINES];

int32_t mains_volts(const mains_cal_record& calibration, uint8_t raw) {
    bool first_line = (uint8_t)calibration.ad1 > raw;
    double slope = first_line ? calibration.m1 : calibration.m2;
    double offset = first_line ? calibration.b1 : calibration.b2;
    if (slope == 0.0)
        return 0;
    // Solves raw = slope * volts + offset: slope 0.5, offset 10 and raw 120 give 220 V.
    double volts = (raw - offset) / slope;
    if (!isfinite(volts) || fabs(volts) >= int_limit)
        return 0;
    char text[16];
    // Printing rounds to whole volts before the lower limit is applied, so 49.6 counts as 50 and
    // is kept.
    snprintf(text, sizeof text, "%3.0f", volts);
    long whole = strtol(text, nullptr, 10);
    return whole < lowest_mains_volts ? 0 : (int32_t)whole;
}

int32_t temperature_degrees(int32_t hundredths) {
    // Division cuts towards 0, so the half carries the value's sign: 2150 gives 22, -2150 gives
    // -22.
    return hundredths >= 0 ? (hundredths + 50) / 100 : (hundredths - 50) / 100;
}

void sample_inputs() {
    sysconfig* config = config_memory;
    uint32_t now = (uint32_t)rack_now();
    for (unsigned line = 0; line < INPUT_LINES; line++) {
        int state = debounced_state(line);
        input_record& input = config->inputs[line];
        if (input.state != state) {
            input.state = state;
            input.change_time = now;
            // Adding unsigned avoids signed overflow at the largest count.
            input.change_count = (int32_t)((uint32_t)input.change_count + 1);
        }
    }
    for (int j = 0; j < MAINS_CHANNELS; j++) {
        uint8_t raw = raw_sensors.raw_mains[j];
        config->mains[j].voltage = mains_volts(config->calibration.channel[j], raw);
        config->mains[j].raw = raw;
    }
    for (int j = 0; j < TEMPERATURE_COUNT; j++)
        config->temperatures[j].value = temperature_degrees(raw_sensors.raw_temperature[j]);
    for (int j = 0; j < HUMIDITY_COUNT; j++)
        config->humidities[j].value = raw_sensors.raw_humidity[j];
}

void reset_alert_debounce() {
    for (unsigned line = first_alert_line; line < first_alert_line + ALERT_INPUTS; line++)
        debounce_count[line] = 0;
}
