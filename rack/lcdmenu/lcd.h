// The front panel's LCD (HD44780-type, 4-bit bus on port 0x1B0) and its
// four keys (port 0x1B1, active low). All timing is done with sleeps under
// round-robin real-time scheduling.
#pragma once
#include <stdint.h>

// The port and scheduling calls the driver makes; tests replace them to
// step through a nibble or to refuse the scheduling class.
struct lcd_seam {
    int (*set_scheduler)();   // round-robin, priority 1: 0, or -1
    int (*permit)(unsigned long from, unsigned long count, int turn_on);
    uint8_t (*in)(uint16_t port);
    void (*out)(uint16_t port, uint8_t value);
};
extern lcd_seam lcd_ports;

// Scheduling class, port access, controller start, clear and home: 0, or
// -1 (before any port is touched) when the class or the access is refused.
int lcd_init();
// The byte of port 0x1B1: keys in bits 0-3, a pressed key reads 0.
uint8_t read_keys();
void lcd_write_char(char c);
// At most 16 characters, each at its own position 0, 1, 2, ...
void lcd_write_text(const char* text);
void lcd_clear();
void lcd_home();
void lcd_display_control(int display_on, int cursor_on, int blink_on);
// Positions 0-7 are addresses 0x00-0x07, 8-15 are 0x40-0x47.
void lcd_set_position(int position);
// Display off and the port access given up.
void lcd_close();

enum { LCD_WIDTH = 16 };
