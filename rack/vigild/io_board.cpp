/*
 * Drives the relays, LEDs, buzzer, reset lines and input lines through port reads and writes.
 * io_init sets port directions and start levels and has to come first; after that the switching
 * functions go through set_port_bits, so the relays, LEDs and buzzer can share port_outputs. Relay
 * bits come from output_bit_table, which use_board_variant_outputs can replace.
 */
#include "rack/vigild/io_board.h"

#include "rack/rackio/rackio.h"
#include "rack/rackio/rackio_ports.h"
#include "rack/lib/lcd_port_lock.h"
#include "rack/lib/network.h"

using namespace rackio;

namespace {

constexpr uint8_t control_a_setup = 0x82;   // 0x1B0 out, 0x1B1 in, 0x1B2 out
constexpr uint8_t control_b_setup = 0x92;   // 0x1B4 and 0x1B5 in, 0x1B6 out
constexpr uint8_t link_idle = 0xFC;         // reset, select, alert resets inactive; data, clock low
constexpr unsigned init_wait = 255;
constexpr unsigned aux_reset_wait = 65536;
constexpr uint8_t status_led_bits[STATUS_LEDS] = {status_led_0, status_led_1, status_led_2};
constexpr uint8_t standard_outputs[OUTPUT_COUNT] = {0x01, 0x02, 0x04, 0x08};
constexpr uint8_t variant_outputs[OUTPUT_COUNT] = {0x01, 0x04, 0x02, 0x08};

}  // namespace

void set_port_bits(uint16_t port, uint8_t bits, int on) {
    // The port is read back first because the other bits belong to other outputs, which a plain
    // write would switch.
    uint8_t value = rackio_in(port);
    rackio_out(port, (uint8_t)(on ? value | bits : value & ~bits));
}

uint8_t output_bit_table[OUTPUT_COUNT] = {standard_outputs[0], standard_outputs[1], standard_outputs[2],
                                          standard_outputs[3]};

void io_init() {
    rackio_permit(port_base, port_count, 1);
    // Directions are set before any output port is written.
    rackio_out(port_control_a, control_a_setup);
    rackio_out(port_control_b, control_b_setup);
    rackio_out(port_outputs, 0x00);
    rackio_out(port_lcd, rackio::aux_voltage_reset);
    // The reset line is active low: high, low for one wait, high for another, and only then the
    // idle levels.
    rackio_out(port_sensor_link, sensor_reset);
    rackio_out(port_sensor_link, 0x00);
    delay_loop(init_wait);
    rackio_out(port_sensor_link, sensor_reset);
    delay_loop(init_wait);
    rackio_out(port_sensor_link, link_idle);
}

void use_board_variant_outputs() {
    for (int k = 0; k < OUTPUT_COUNT; k++)
        output_bit_table[k] = variant_outputs[k];
}

int read_input_line(unsigned line) {
    if (line < 8)
        return !((rackio_in(port_digital_inputs) >> line) & 1);
    if (line < 12)
        return (rackio_in(port_alert_inputs) >> (line - 8)) & 1;
    if (line < INPUT_LINES)
        return !((rackio_in(port_alert_inputs) >> (line - 8)) & 1);
    return 0;
}

void set_output(unsigned output, int on) {
    if (output < OUTPUT_COUNT)
        set_port_bits(port_outputs, output_bit_table[output], on);
}

void set_status_led(unsigned led, int on) {
    if (led < STATUS_LEDS)
        set_port_bits(port_outputs, status_led_bits[led], on);
}

void set_buzzer(int on) { set_port_bits(port_outputs, buzzer, on); }

int read_overload() { return rackio_in(port_keys) & overload_line; }

void alert_reset_on(unsigned alert) {
    // The reset lines are active low, so asserting one clears its bit.
    if (alert < ALERT_INPUTS)
        set_port_bits(port_sensor_link, (uint8_t)(1u << (alert_reset_shift + alert)), false);
}

void alert_reset_off(unsigned alert) {
    if (alert < ALERT_INPUTS)
        set_port_bits(port_sensor_link, (uint8_t)(1u << (alert_reset_shift + alert)), true);
}

void aux_voltage_reset() {
    // Held until the function returns, so no LCD access under the same lock falls between the two
    // read-modify-writes.
    lcd_port_guard port_held;
    // The qualified name is the bit mask; the bare name would be this function.
    set_port_bits(port_lcd, rackio::aux_voltage_reset, false);
    delay_loop(aux_reset_wait);
    set_port_bits(port_lcd, rackio::aux_voltage_reset, true);
}
