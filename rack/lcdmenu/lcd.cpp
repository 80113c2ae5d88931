/*
 * Drives a character display through an I/O port, four data bits at a time. Commands and
 * characters both pass through write_byte, which sends two nibbles and then sleeps for a fixed
 * time, as the display is not asked whether it is ready. lcd_init has to succeed first, because it
 * obtains access to the ports and switches the display to four-bit transfer. Port access goes
 * through the functions in lcd_ports, which can be replaced.
 */
#include "rack/lcdmenu/lcd.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

#include "rack/rackio/rackio.h"
#include "rack/rackio/rackio_ports.h"
#include "rack/lib/lcd_port_lock.h"

using namespace rackio;

namespace {

constexpr unsigned port_span = 10;
constexpr unsigned close_span = 4;
constexpr uint8_t bit0_cleared = 0xFE;

// Controller commands.
constexpr uint8_t command_clear = 0x01;
constexpr uint8_t command_home = 0x02;
constexpr uint8_t command_display = 0x08;
constexpr uint8_t display_bit = 0x04, cursor_bit = 0x02, blink_bit = 0x01;
constexpr uint8_t command_address = 0x80;
constexpr uint8_t start_commands[] = {0x28, 0x08, 0x0C, 0x06, 0x14};

// Waits in microseconds.
constexpr long enable_high_us = 1000;
constexpr long enable_low_us = 4;
constexpr long character_us = 40;
constexpr long position_us = 1000;
constexpr long long_command_us = 1640;
constexpr long init_waits_us[] = {5000, 100, 4};

int round_robin() {
    struct sched_param priority = {};
    priority.sched_priority = 1;
    return sched_setscheduler(0, SCHED_RR, &priority);
}

void wait_us(long microseconds) {
    struct timespec pause = {microseconds / 1000000, (microseconds % 1000000) * 1000};
    // An interrupted nanosleep puts the remaining time into pause, so the loop sleeps just the
    // rest and a signal does not shorten the wait.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

// One nibble: E high with the data, then low; bit 3 as read back, under
// the port's lock so a reset pulse never falls between read and writes.
void write_nibble(uint8_t nibble, bool character) {
    lcd_port_guard port_held;
    // The nibble goes to the upper four bits, 0x3 becoming 0x30.
    uint8_t value = (uint8_t)((lcd_ports.in(port_lcd) & aux_voltage_reset) | (nibble & 0x0F) << 4 |
                              (character ? lcd_register_select : 0));
    value &= bit0_cleared;
    lcd_ports.out(port_lcd, value | lcd_enable);
    wait_us(enable_high_us);
    // Keeps the data and drops E alone, so the data are still present at the falling edge, where
    // the controller takes them.
    lcd_ports.out(port_lcd, value);
    wait_us(enable_low_us);
}

void write_byte(uint8_t byte, bool character, long wait) {
    // Upper half first: 'A', 0x41, goes out as 4 and then 1.
    write_nibble(byte >> 4, character);
    write_nibble(byte & 0x0F, character);
    wait_us(wait);
}

void command(uint8_t byte, long wait) { write_byte(byte, false, wait); }

}  // namespace

lcd_seam lcd_ports = {round_robin, rackio_permit, rackio_in, rackio_out};

int lcd_init() {
    if (lcd_ports.set_scheduler() != 0 || lcd_ports.permit(port_lcd, port_span, 1) != 0)
        return -1;
    {
        // The block ends the guard before the first write_nibble, which takes the same lock
        // itself.
        lcd_port_guard port_held;
        lcd_ports.out(port_lcd, lcd_ports.in(port_lcd) & aux_voltage_reset);
    }
    // The controller may still expect eight bits, so these go out as single nibbles. Full
    // commands, sent as two halves, work after the 0x2 below has selected four-bit transfer.
    for (long wait : init_waits_us) {
        write_nibble(0x3, false);
        wait_us(wait);
    }
    write_nibble(0x2, false);
    for (uint8_t byte : start_commands)
        command(byte, long_command_us);
    lcd_clear();
    lcd_home();
    return 0;
}

uint8_t read_keys() { return lcd_ports.in(port_keys); }

void lcd_write_char(char c) { write_byte((uint8_t)c, true, character_us); }

void lcd_write_text(const char* text) {
    for (int position = 0; position < LCD_WIDTH && text[position]; position++) {
        // Set for each character, because the addresses do not run on from position 7 to 8.
        lcd_set_position(position);
        lcd_write_char(text[position]);
    }
}

void lcd_clear() { command(command_clear, long_command_us); }

void lcd_home() { command(command_home, long_command_us); }

void lcd_display_control(int display_on, int cursor_on, int blink_on) {
    command((uint8_t)(command_display | (display_on ? display_bit : 0) | (cursor_on ? cursor_bit : 0) |
                      (blink_on ? blink_bit : 0)),
            long_command_us);
}

void lcd_set_position(int position) {
    // The right half of the line starts at address 0x40: position 7 gives command 0x87, position 8
    // gives 0xC0.
    int address = position < 8 ? position : 0x40 + position - 8;
    command((uint8_t)(command_address | address), position_us);
}

void lcd_close() {
    // Has to come before the ports are given up, as it still writes to them.
    lcd_display_control(0, 0, 0);
    lcd_ports.permit(port_lcd, close_span, 0);
}
