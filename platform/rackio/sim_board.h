// The simulated I/O board: one file, mapped shared by every process that
// uses the board (the programs through rackio.h, racksim and tests). A file
// of zeros (or an empty one) is a board fresh from power-on.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "rack/rackio/rackio_ports.h"

// HD44780-type controller on a 4-bit bus.
struct sim_lcd {
    uint8_t ddram[0x80];
    uint8_t address;
    uint8_t four_bit;
    uint8_t nibble_pending;   // the high nibble of a byte has arrived
    uint8_t high_nibble;
    uint8_t display_on;
    uint8_t cursor_on;
    uint8_t blink_on;
    uint8_t decrement;        // entry mode: 1 moves the address down
    uint8_t cgram_selected;   // data goes to the character generator
    uint32_t commands;
    uint32_t characters;
};

// The sensor controller on its bit-serial link.
struct sim_sensor {
    uint8_t selected;
    uint8_t bit_index;
    uint8_t received;
    uint8_t sending;
    uint8_t data_out;
    uint8_t byte_index;
    uint8_t response[2 + rackio::sensor_block_size];
    uint8_t response_length;
    uint8_t response_position;
    // What the controller answers: sync bytes, the block and its version.
    uint8_t sync[2];
    uint8_t block[rackio::sensor_block_size];
    uint8_t version;
    uint8_t absent;           // no controller answers: the data line stays high
    uint8_t bad_checksum;     // blocks go out with a wrong checksum
    uint32_t blocks_sent;
    uint32_t resets;
};

// One write to a port, as the board's write log keeps it.
struct sim_port_write {
    uint16_t port;
    uint8_t value;
    uint8_t unused;
};
enum { SIM_WRITE_LOG_SIZE = 64 };

struct sim_board {
    uint32_t magic;
    uint32_t lock;
    uint8_t latch[rackio::port_count];        // last value written to each port
    uint32_t writes[rackio::port_count];
    uint8_t digital_active;                   // inputs 1-8
    uint8_t alert_active;                     // alert inputs 1-4
    uint8_t ups_active;                       // UPS inputs 1-2
    uint8_t overload;
    uint8_t keys_pressed;                     // key bits held down
    uint64_t keys_release_ns;                 // CLOCK_MONOTONIC time they come up
    uint32_t aux_voltage_resets;              // pulses on the reset line
    // The last SIM_WRITE_LOG_SIZE port writes, a ring; write_log_total
    // counts the writes since power-on or the last clear (the next one goes
    // to slot total % size).
    sim_port_write write_log[SIM_WRITE_LOG_SIZE];
    uint32_t write_log_total;
    sim_lcd lcd;
    sim_sensor sensor;
    // Writes to port 0x1B0 made while the reset line (bit 3) was low: each
    // pulse's own rising write is one, any other write during a pulse more.
    uint32_t writes_while_reset_low;
    // The interval timer's ports (last value and count of writes) and the
    // CMOS clock's registers with the selected index.
    uint8_t timer_latch[rackio::port_timer_count];
    uint32_t timer_writes[rackio::port_timer_count];
    uint8_t cmos_index;
    uint8_t cmos[rackio::cmos_size];
};

// Maps the board file (created or grown as needed); null on failure.
sim_board* sim_board_attach(const char* path);
void sim_board_detach(sim_board* board);

// Port access as a program sees it.
uint8_t sim_board_in(sim_board* board, uint16_t port);
void sim_board_out(sim_board* board, uint16_t port, uint8_t value);

// What tests and the viewer read and set, each under the board's lock.
// The 16 visible characters (NUL-ended); blanks while the display is off.
void sim_lcd_text(sim_board* board, char text[17]);
// The 16 visible characters as UTF-8 (the display's 0xDF as the degree
// sign), NUL-ended.
enum { SIM_LCD_UTF8_SIZE = 16 * 2 + 1 };
void sim_lcd_text_utf8(sim_board* board, char text[SIM_LCD_UTF8_SIZE]);
void sim_press_keys(sim_board* board, uint8_t keys, unsigned hold_ms);
void sim_set_input(sim_board* board, unsigned line, int active);   // lines 0-13
void sim_set_overload(sim_board* board, int active);
// Temperatures in hundredths of a degree, humidity percent, raw mains values.
void sim_set_sensors(sim_board* board, const int16_t temperature[4], const uint8_t humidity[4],
                     const uint8_t mains[3]);
void sim_set_sensor_version(sim_board* board, uint8_t version);
// The values the sensor block holds now (decoded from it).
void sim_sensor_values(sim_board* board, int16_t temperature[4], uint8_t humidity[4], uint8_t mains[3]);
// Faults of the sensor controller: its two sync bytes, a wrong checksum,
// no controller on the link.
void sim_set_sensor_sync(sim_board* board, uint8_t first, uint8_t second);
void sim_set_sensor_checksum_error(sim_board* board, int on);
void sim_set_sensor_absent(sim_board* board, int absent);
// The port writes since the last clear, oldest first, at most
// SIM_WRITE_LOG_SIZE (the newest ones); their number.
unsigned sim_port_writes(sim_board* board, sim_port_write* writes);
void sim_clear_port_writes(sim_board* board);
uint8_t sim_outputs(sim_board* board);
// A consistent copy of the whole board.
void sim_snapshot(sim_board* board, sim_board* copy);

// The models behind sim_board_out, called with the lock held.
void sim_lcd_port_write(sim_lcd* lcd, uint8_t old_value, uint8_t value);
void sim_lcd_reset(sim_lcd* lcd);
void sim_lcd_visible(const sim_lcd* lcd, char text[17]);
void sim_lcd_visible_utf8(const sim_lcd* lcd, char text[SIM_LCD_UTF8_SIZE]);
// The visible position (0-15) of the cursor address, -1 when it lies
// outside the 16 visible cells.
int sim_lcd_cursor_position(const sim_lcd* lcd);
void sim_sensor_port_write(sim_sensor* sensor, uint8_t old_value, uint8_t value);
void sim_sensor_reset(sim_sensor* sensor);
void sim_sensor_fill_block(sim_sensor* sensor, const int16_t temperature[4], const uint8_t humidity[4],
                           const uint8_t mains[3]);
void sim_sensor_decode_block(const sim_sensor* sensor, int16_t temperature[4], uint8_t humidity[4],
                             uint8_t mains[3]);
