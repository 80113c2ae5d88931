// Mains calibration record: two straight lines per channel,
// reading = m * voltage + b. Shared by sysconfig and "/var/conf/mains.cal".
#pragma once
#include "rack/lib/shared_layout.h"

#pragma pack(push, 4)
struct mains_cal_record {
    double m1;
    double b1;
    int32_t u1;    // volts at the first calibration point
    int32_t ad1;   // converter reading at u1 (low byte used)
    double m2;
    double b2;
    int32_t u2;
    int32_t ad2;
};
#pragma pack(pop)

static_assert(sizeof(mains_cal_record) == 48, "mains_cal_record size");
SHARED_OFFSET(mains_cal_record, m1, 0);
SHARED_OFFSET(mains_cal_record, b1, 8);
SHARED_OFFSET(mains_cal_record, u1, 16);
SHARED_OFFSET(mains_cal_record, ad1, 20);
SHARED_OFFSET(mains_cal_record, m2, 24);
SHARED_OFFSET(mains_cal_record, b2, 32);
SHARED_OFFSET(mains_cal_record, u2, 40);
SHARED_OFFSET(mains_cal_record, ad2, 44);

enum { MAINS_CHANNELS = 3 };

// The calibration block as sysconfig holds it: type word, then the records.
#pragma pack(push, 4)
struct mains_cal_block {
    int32_t type;   // 0 single point (230 V), 1 two points (180 V and 260 V)
    mains_cal_record channel[MAINS_CHANNELS];
};
#pragma pack(pop)
static_assert(sizeof(mains_cal_block) == 148, "mains_cal_block size");
SHARED_OFFSET(mains_cal_block, channel, 4);
