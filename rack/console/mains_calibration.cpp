/*
 * Fits two straight lines, raw = m * volts + b, to the readings of each mains channel. With two
 * points, record_first_point must run first, because the second line starts from its ad1.
 * record_single_point derives both lines from one voltage.
 */
#include "rack/console/mains_calibration.h"

namespace {

// The first line is pinned to raw 34 at 50 V. A reading of 134 at 150 V gives slope 1 and offset
// -16.
constexpr double low_volts = 50.0;
constexpr double low_raw = 34.0;
constexpr double single_point_ad2 = 231.0;
constexpr int lowest_volts = 50;
constexpr int highest_volts = 260;

int32_t low_byte(uint32_t raw) { return (int32_t)(raw & 0xFF); }

}  // namespace

void record_first_point(mains_cal_block& block, const uint32_t raw[MAINS_CHANNELS]) {
    for (int i = 0; i < MAINS_CHANNELS; i++) {
        mains_cal_record& record = block.channel[i];
        int32_t ad = low_byte(raw[i]);
        record.m1 = (ad - low_raw) / (IP1_VOLTS - low_volts);
        record.b1 = low_raw - low_volts * record.m1;
        record.ad1 = ad;
    }
}

void record_second_point(mains_cal_block& block, const uint32_t raw[MAINS_CHANNELS]) {
    for (int i = 0; i < MAINS_CHANNELS; i++) {
        mains_cal_record& record = block.channel[i];
        int32_t ad = low_byte(raw[i]);
        record.m2 = (ad - record.ad1) / (double)(IP2_VOLTS - IP1_VOLTS);
        record.b2 = ad - IP2_VOLTS * record.m2;
        record.ad2 = ad;
    }
}

bool record_single_point(mains_cal_block& block, const uint32_t raw[MAINS_CHANNELS], int volts) {
    // Both limits are excluded, so the divisor volts - low_volts cannot be zero.
    if (volts <= lowest_volts || volts >= highest_volts)
        return false;
    int32_t smallest = low_byte(raw[0]);
    for (int i = 1; i < MAINS_CHANNELS; i++)
        if (low_byte(raw[i]) < smallest)
            smallest = low_byte(raw[i]);
    // The smallest reading divides below, so zero is refused before a record is changed.
    if (smallest == 0)
        return false;
    // Upper readings scale with the channel: smallest 100 and ad 110 give 254.1, stored as 254.
    for (int i = 0; i < MAINS_CHANNELS; i++) {
        mains_cal_record& record = block.channel[i];
        int32_t ad = low_byte(raw[i]);
        record.ad1 = ad;
        // The full value: above 255 a byte would wrap and turn the slope negative.
        record.ad2 = ad > smallest ? (int32_t)(single_point_ad2 * ad / smallest) : (int32_t)single_point_ad2;
        record.m1 = (ad - low_raw) / (volts - low_volts);
        record.b1 = low_raw - low_volts * record.m1;
        record.m2 = (record.ad2 - ad) / (double)(IP2_VOLTS - volts);
        record.b2 = record.ad2 - IP2_VOLTS * record.m2;
    }
    return true;
}
