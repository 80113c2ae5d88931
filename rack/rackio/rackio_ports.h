// The I/O board's ports and the bits that the board model and its drivers share.
#pragma once
#include <stdint.h>

namespace rackio {

// The PC's interval timer (0x40-0x43) and CMOS clock (0x70 index, 0x71
// data), which the daemon programs at start-up.
constexpr uint16_t port_timer_base = 0x40;
constexpr unsigned port_timer_count = 4;
constexpr uint16_t port_cmos_index = 0x70;
constexpr uint16_t port_cmos_data = 0x71;
constexpr unsigned cmos_size = 128;
constexpr uint8_t cmos_status_b = 11;
constexpr uint8_t cmos_status_b_power_on = 0x06;   // 24-hour, binary, no daylight saving

constexpr uint16_t port_base = 0x1B0;
constexpr unsigned port_count = 10;

constexpr uint16_t port_lcd = 0x1B0;         // LCD bus; bit 3 auxiliary-voltage reset (active low)
constexpr uint16_t port_keys = 0x1B1;        // keys bits 0-3 (active low), overload bit 6, sensor data bit 7
constexpr uint16_t port_sensor_link = 0x1B2; // data, clock, reset, select, alert resets
constexpr uint16_t port_control_a = 0x1B3;
constexpr uint16_t port_digital_inputs = 0x1B4;  // inputs 1-8, active low
constexpr uint16_t port_alert_inputs = 0x1B5;    // alert 1-4 active high, UPS 1-2 (bits 4-5) active low
constexpr uint16_t port_outputs = 0x1B6;         // relays, LEDs, buzzer
constexpr uint16_t port_control_b = 0x1B7;

// port_lcd
constexpr uint8_t lcd_data_mask = 0xF0;
constexpr uint8_t aux_voltage_reset = 0x08;
constexpr uint8_t lcd_enable = 0x04;
constexpr uint8_t lcd_register_select = 0x02;

// port_keys
constexpr uint8_t key_mask = 0x0F;
constexpr uint8_t key_select = 0x01;
constexpr uint8_t key_menu = 0x02;
constexpr uint8_t key_next = 0x04;
constexpr uint8_t key_previous = 0x08;
constexpr uint8_t overload_line = 0x40;
constexpr uint8_t sensor_data_in = 0x80;

// port_sensor_link
constexpr uint8_t sensor_data_out = 0x01;
constexpr uint8_t sensor_clock = 0x02;
constexpr uint8_t sensor_reset = 0x04;    // active low
constexpr uint8_t sensor_select = 0x08;   // active low
constexpr uint8_t alert_reset_shift = 4;  // bits 4-7, active low

// port_outputs
constexpr uint8_t relay_mask = 0x0F;
constexpr uint8_t status_led_2 = 0x10;
constexpr uint8_t status_led_0 = 0x20;
constexpr uint8_t status_led_1 = 0x40;
constexpr uint8_t buzzer = 0x80;

// Sensor controller commands and its sync byte.
constexpr uint8_t sensor_command_block = 0x01;
constexpr uint8_t sensor_command_version = 0xFF;
constexpr uint8_t sensor_sync = 0xAA;
constexpr unsigned sensor_block_size = 21;

}  // namespace rackio
