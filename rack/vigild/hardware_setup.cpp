// Interval timer and CMOS clock set-up through the rack port layer.
#include "rack/vigild/hardware_setup.h"

#include "rack/rackio/rackio.h"
#include "rack/rackio/rackio_ports.h"

namespace {

constexpr uint8_t timer_mode_counter0_rate = 0x34;   // counter 0, low then high byte, mode 2, binary
// Divides the PC timer's 1193182 Hz input by 11905, about 100 periods per second.
constexpr uint16_t timer_divisor = 0x2E81;
constexpr uint16_t timer_counter0 = rackio::port_timer_base;
constexpr uint16_t timer_control = rackio::port_timer_base + 3;
constexpr uint8_t status_b_daylight_saving = 0x01;
constexpr uint8_t status_b_binary = 0x04;

}  // namespace

void timer_setup() {
    if (rackio_permit(rackio::port_timer_base, rackio::port_timer_count, 1) != 0)
        return;
    rackio_out(timer_control, timer_mode_counter0_rate);
    // The control word announced low then high byte, so 0x81 goes out before 0x2E; the order
    // cannot be swapped.
    rackio_out(timer_counter0, timer_divisor & 0xFF);
    rackio_out(timer_counter0, timer_divisor >> 8);
}

uint8_t cmos_read(uint8_t reg) {
    // The index write selects the register for the next data access, so the two have to stay
    // together.
    rackio_out(rackio::port_cmos_index, reg);
    return rackio_in(rackio::port_cmos_data);
}

void cmos_write(uint8_t reg, uint8_t value) {
    rackio_out(rackio::port_cmos_index, reg);
    rackio_out(rackio::port_cmos_data, value);
}

void rtc_setup() {
    if (rackio_permit(rackio::port_cmos_index, 2, 1) != 0)
        return;
    uint8_t status_b = cmos_read(rackio::cmos_status_b);
    // Only bits 0 and 2 are cleared and the rest kept: 0x07 becomes 0x02.
    status_b &= static_cast<uint8_t>(~(status_b_daylight_saving | status_b_binary));
    cmos_write(rackio::cmos_status_b, status_b);
}
