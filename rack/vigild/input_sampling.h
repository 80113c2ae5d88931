// Input sampling: the debounced input lines and the converted sensor
// values in sysconfig (config_memory), once per main-loop pass.
#pragma once
#include <stdint.h>

#include "rack/lib/mains_cal_record.h"
#include "rack/vigild/io_board.h"

// Consecutive active readings per input line. Debounce is counted in
// calls: an alert input becomes active on the 81st, any other line on the
// 6th; becoming inactive is never delayed.
extern uint8_t debounce_count[INPUT_LINES];

// One pass: input lines 0-13, mains, temperatures and humidities from
// raw_sensors (sensor_controller.h). Changes are stamped with rack_now().
void sample_inputs();
// Clears the alert inputs' debounce counts (start-up).
void reset_alert_debounce();

// Whole volts of mains channel A/D value `raw` under `calibration`; 0 below
// 50 V, for a slope of 0 and for a value that is not a finite int.
int32_t mains_volts(const mains_cal_record& calibration, uint8_t raw);
// Whole degrees of a raw temperature in hundredths, rounded half away from 0.
int32_t temperature_degrees(int32_t hundredths);
