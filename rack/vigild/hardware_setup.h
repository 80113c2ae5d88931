// The PC's interval timer and CMOS clock as the daemon sets them up.
#pragma once
#include <stdint.h>

// Counter 0 in mode 2 with the divisor 0x2E81, when the ports are granted.
void timer_setup();
// CMOS status register B: BCD data mode, no daylight-saving switch (the
// clock keeps UTC), when the ports are granted.
void rtc_setup();
uint8_t cmos_read(uint8_t reg);
void cmos_write(uint8_t reg, uint8_t value);
