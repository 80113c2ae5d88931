// The I/O board on ports 0x1B0-0x1B9 (rack/rackio): relays, status
// LEDs, buzzer, input lines, the overload line and the reset lines. Every
// write to an output port is a read-modify-write of that port. Out-of-range
// indexes are ignored; nothing here reports an error.
#pragma once
#include <stdint.h>

#include "rack/lib/sysconfig.h"

enum { INPUT_LINES = 14, STATUS_LEDS = 3, ALERT_INPUTS = 4 };

// The bit of port 0x1B6 for relay outputs 1-4.
extern uint8_t output_bit_table[OUTPUT_COUNT];

// Takes the ports and brings the board to its start state: relays, LEDs
// and buzzer off, sensor controller reset and deselected, alert reset
// lines released. Called once, before any other call of the board.
void io_init();
// The board variant swaps the relay bits of outputs 2 and 3; start-up
// selects its table before any output is switched.
void use_board_variant_outputs();

// Sets (on non-zero) or clears `bits` of an output port, keeping the others.
void set_port_bits(uint16_t port, uint8_t bits, int on);

// Input line n (0-7 digital 1-8, 8-11 alert 1-4, 12-13 UPS 1-2): 1 active.
int read_input_line(unsigned line);
void set_output(unsigned output, int on);      // 0-3
void set_status_led(unsigned led, int on);     // 0-2
void set_buzzer(int on);
// Non-zero while the output-overload line is active.
int read_overload();
// Asserts or releases the reset line of alert input n (0-3).
void alert_reset_on(unsigned alert);
void alert_reset_off(unsigned alert);
// One low pulse on the auxiliary-voltage reset line. Port 0x1B0 is shared
// with the front panel's LCD bus: the pulse holds the port's lock
// (lcd_port_lock.h), so it waits for at most one LCD nibble.
void aux_voltage_reset();
