// The sensor controller's side of the bit-serial link: while selected it
// samples the data line and shifts out its answer, most significant bit
// first, on every falling clock edge. The first byte of a selection is the
// command: 0x01 answers two sync bytes and the sensor block, 0xFF the
// firmware version.
#include <string.h>

#include "platform/rackio/sim_board.h"

using namespace rackio;

namespace {

// An unknown command leaves the length at zero, so the bytes after it are answered with zeros.
void load_response(sim_sensor* sensor, uint8_t command) {
    sensor->response_position = 0;
    sensor->response_length = 0;
    if (command == sensor_command_block) {
        sensor->response[0] = sensor->sync[0];
        sensor->response[1] = sensor->sync[1];
        memcpy(sensor->response + 2, sensor->block, sensor_block_size);
        // The last block byte, its checksum, is changed in the copy alone, so blocks are right
        // again once the fault is switched off.
        if (sensor->bad_checksum)
            sensor->response[1 + sensor_block_size]++;
        sensor->response_length = 2 + sensor_block_size;
        sensor->blocks_sent++;
    } else if (command == sensor_command_version) {
        sensor->response[0] = sensor->version;
        sensor->response_length = 1;
    }
}

// Runs after the eighth bit and readies the byte for the next eight clocks, so an answer starts
// one byte after its command. Past its end zeros go out.
void byte_done(sim_sensor* sensor) {
    if (sensor->byte_index == 0)
        load_response(sensor, sensor->received);
    // The index stops at 0xFF: wrapping to 0 would make a later byte of a long selection count as
    // a command.
    if (sensor->byte_index < 0xFF)
        sensor->byte_index++;
    sensor->sending = sensor->response_position < sensor->response_length
                          ? sensor->response[sensor->response_position++]
                          : 0;
    sensor->bit_index = 0;
    sensor->received = 0;
}

void begin_selection(sim_sensor* sensor) {
    sensor->selected = 1;
    sensor->bit_index = 0;
    sensor->byte_index = 0;
    sensor->received = 0;
    sensor->sending = 0;
    sensor->response_length = sensor->response_position = 0;
}

}  // namespace

// Clears the state of the link but keeps the block, version, sync bytes, fault switches and
// counters.
void sim_sensor_reset(sim_sensor* sensor) {
    sensor->selected = 0;
    sensor->bit_index = sensor->byte_index = 0;
    sensor->received = sensor->sending = sensor->data_out = 0;
    sensor->response_length = sensor->response_position = 0;
}

void sim_sensor_fill_block(sim_sensor* sensor, const int16_t temperature[4], const uint8_t humidity[4],
                           const uint8_t mains[3]) {
    uint8_t* block = sensor->block;
    memset(block, 0, sensor_block_size);
    for (int j = 0; j < 4; j++) {
        // Temperatures go high byte first: 2500 is 0x09C4, sent as 0x09, 0xC4.
        block[2 * j] = (uint8_t)((uint16_t)temperature[j] >> 8);
        block[2 * j + 1] = (uint8_t)temperature[j];
        block[8 + j] = humidity[j];
    }
    for (int j = 0; j < 3; j++)
        block[12 + j] = mains[j];
    uint8_t sum = 0;
    // The checksum is the sum of the bytes before it, modulo 256; the sync bytes are not part of
    // it.
    for (unsigned i = 0; i + 1 < sensor_block_size; i++)
        sum = (uint8_t)(sum + block[i]);
    block[sensor_block_size - 1] = sum;
}

void sim_sensor_decode_block(const sim_sensor* sensor, int16_t temperature[4], uint8_t humidity[4],
                             uint8_t mains[3]) {
    const uint8_t* block = sensor->block;
    for (int j = 0; j < 4; j++) {
        temperature[j] = (int16_t)(uint16_t)(block[2 * j] << 8 | block[2 * j + 1]);
        humidity[j] = block[8 + j];
    }
    for (int j = 0; j < 3; j++)
        mains[j] = block[12 + j];
}

void sim_sensor_port_write(sim_sensor* sensor, uint8_t old_value, uint8_t value) {
    // Reset is active low and overrides the other lines. A pulse is counted at its falling edge,
    // however many writes follow while it is low.
    if (!(value & sensor_reset)) {
        if (old_value & sensor_reset)
            sensor->resets++;
        sim_sensor_reset(sensor);
        return;
    }
    // Select is active low too. It is handled before the clock, so a write that selects and drops
    // the clock together already carries the first bit.
    bool selected = !(value & sensor_select);
    if (selected && !sensor->selected)
        begin_selection(sensor);
    else if (!selected) {
        sensor->selected = 0;
        return;
    }
    bool falling_clock = (old_value & sensor_clock) && !(value & sensor_clock);
    if (!falling_clock)
        return;
    // The masked bit is added unshifted, which needs sensor_data_out to be bit 0 of the port.
    sensor->received = (uint8_t)(sensor->received << 1 | (value & sensor_data_out));
    // Bit 7 goes out first: version 14 (0x0E) leaves as 0,0,0,0,1,1,1,0.
    sensor->data_out = (sensor->sending >> (7 - sensor->bit_index)) & 1;
    if (++sensor->bit_index == 8)
        byte_done(sensor);
}
