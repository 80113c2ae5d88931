// The sensor controller on its bit-serial link (port 0x1B2 out, 0x1B1 bit 7
// in): the temperature, humidity and mains readings and the firmware
// version. The waits are delay_loop counts, not times.
#pragma once
#include <stdint.h>

#include "rack/lib/sysconfig.h"

enum { SENSOR_HUMIDITY_NONE = 255, SENSOR_VERSION_UNKNOWN = 99 };

// The last good sensor block; all zero until one has been read.
struct raw_sensor_values {
    int32_t raw_temperature[TEMPERATURE_COUNT];   // hundredths of a degree Celsius
    uint8_t raw_humidity[HUMIDITY_COUNT];         // percent, 255 outside 10..90
    uint8_t raw_mains[MAINS_CHANNELS];            // A/D bytes
};
extern raw_sensor_values raw_sensors;

// The firmware version of the last version query: 1-98, 99 unknown.
extern uint8_t sensor_controller_version;

// One full-duplex byte, most significant bit first.
uint8_t mc_exchange_byte(uint8_t out);
void mc_reset();
void mc_line_preset();
// Reads one sensor block into raw_sensors; a missing sync or a bad
// checksum leaves the previous values. Ends with the controller deselected.
void mc_read_sensors();
// Queries the firmware version into sensor_controller_version; 0 when it
// equals `expected`, else 1.
int mc_read_version(uint8_t expected);
