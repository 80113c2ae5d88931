/*
 * Clocks bytes over a serial link built from port bits and keeps the last accepted sensor readings
 * in raw_sensors. Both queries follow one pattern: select the controller, send a command byte,
 * exchange zero bytes to receive the answer, deselect. The version query presets and resets the
 * link first; the block query does neither. All line changes except the preset go through
 * link_bits.
 */
#include "rack/vigild/sensor_controller.h"

#include "rack/rackio/rackio.h"
#include "rack/rackio/rackio_ports.h"
#include "rack/lib/network.h"
#include "rack/vigild/io_board.h"

using namespace rackio;

namespace {

constexpr unsigned edge_wait = 1;
constexpr unsigned byte_wait = 30;
constexpr unsigned reset_pulse_wait = 1000;
constexpr unsigned reset_recovery_wait = 200000;
constexpr unsigned preset_wait = 1000;
constexpr unsigned preset_settle_wait = 10000;
constexpr uint8_t humidity_low = 10;
constexpr uint8_t humidity_high = 90;
constexpr uint8_t highest_version = 98;

void link_bits(uint8_t bits, bool on) { set_port_bits(port_sensor_link, bits, on); }

// Select is active low: selecting clears the bit, deselecting sets it.
void select_controller(bool selected) { link_bits(sensor_select, !selected); }

}  // namespace

raw_sensor_values raw_sensors;
uint8_t sensor_controller_version;

// Each data bit is put out while the clock is high, and the answer bit is sampled after the
// falling edge.
uint8_t mc_exchange_byte(uint8_t out) {
    uint8_t in = 0;
    link_bits(sensor_clock, true);
    for (uint8_t mask = 0x80; mask; mask >>= 1) {
        link_bits(sensor_data_out, out & mask);
        link_bits(sensor_clock, false);
        if (rackio_in(port_keys) & sensor_data_in)
            in |= mask;
        // The last bit leaves the clock low, so one byte is exactly eight falling edges.
        if (mask != 0x01)
            link_bits(sensor_clock, true);
    }
    delay_loop(edge_wait);
    link_bits(sensor_clock, false);
    delay_loop(byte_wait);
    return in;
}

void mc_reset() {
    link_bits(sensor_reset, false);
    delay_loop(reset_pulse_wait);
    link_bits(sensor_reset, true);
    delay_loop(reset_recovery_wait);
}

// Writes two bits at a time on a read-back value, so the port's other bits keep their state. Ends
// with data and clock low and the controller deselected.
void mc_line_preset() {
    uint8_t value = rackio_in(port_sensor_link);
    rackio_out(port_sensor_link, (uint8_t)((value | sensor_data_out) & ~sensor_clock));
    delay_loop(preset_wait);
    value = rackio_in(port_sensor_link);
    rackio_out(port_sensor_link, (uint8_t)((value & ~sensor_data_out) | sensor_select));
    delay_loop(preset_settle_wait);
}

void mc_read_sensors() {
    uint8_t block[sensor_block_size];
    select_controller(true);
    mc_exchange_byte(sensor_command_block);
    uint8_t first_sync = mc_exchange_byte(0x00);
    uint8_t second_sync = mc_exchange_byte(0x00);
    if (first_sync != sensor_sync || second_sync != sensor_sync) {
        select_controller(false);
        return;
    }
    for (uint8_t& byte : block)
        byte = mc_exchange_byte(0x00);
    select_controller(false);

    // The last byte must equal the sum of all the others modulo 256. raw_sensors is written only
    // after this test, so a refused block changes nothing.
    uint8_t sum = 0;
    for (unsigned i = 0; i + 1 < sensor_block_size; i++)
        sum = (uint8_t)(sum + block[i]);
    if (sum != block[sensor_block_size - 1])
        return;
    // High byte first and signed: 0x09 0xC4 gives 2500, 0xFF 0x9C gives -100.
    for (int j = 0; j < TEMPERATURE_COUNT; j++)
        raw_sensors.raw_temperature[j] = (int16_t)(uint16_t)(block[2 * j] << 8 | block[2 * j + 1]);
    for (int j = 0; j < HUMIDITY_COUNT; j++) {
        uint8_t humidity = block[8 + j];
        raw_sensors.raw_humidity[j] =
            humidity >= humidity_low && humidity <= humidity_high ? humidity : (uint8_t)SENSOR_HUMIDITY_NONE;
    }
    for (int j = 0; j < MAINS_CHANNELS; j++)
        raw_sensors.raw_mains[j] = block[12 + j];
}

int mc_read_version(uint8_t expected) {
    mc_line_preset();
    mc_reset();
    select_controller(true);
    mc_exchange_byte(sensor_command_version);
    uint8_t version = mc_exchange_byte(0x00);
    select_controller(false);
    sensor_controller_version =
        version >= 1 && version <= highest_version ? version : (uint8_t)SENSOR_VERSION_UNKNOWN;
    // Compares the byte as received, not the stored one: an answer of 0 is stored as 99 but
    // compared as 0.
    return version == expected ? 0 : 1;
}
