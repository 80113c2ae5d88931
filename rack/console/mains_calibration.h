// The line parameters of the mains calibration screen, computed from the
// channels' raw converter values. The lower line always passes through
// 50 V at raw value 34.
#pragma once
#include <stdint.h>

#include "rack/lib/mains_cal_record.h"

enum {
    SINGLE_POINT_VOLTS = 230,
    IP1_VOLTS = 180,
    IP2_VOLTS = 260,
};

// Two points: the first (180 V) and the second (260 V) recording.
void record_first_point(mains_cal_block& block, const uint32_t raw[MAINS_CHANNELS]);
void record_second_point(mains_cal_block& block, const uint32_t raw[MAINS_CHANNELS]);
// Single point at the measured voltage `volts`. Refuses (false, nothing
// changed) a voltage outside 51 to 259, which would make a divisor zero or
// the lines meaningless, and a smallest raw value of 0 (a channel without
// voltage).
bool record_single_point(mains_cal_block& block, const uint32_t raw[MAINS_CHANNELS], int volts);
