// The PC's 8254 timer: channel 0 gives the 1 ms tick on interrupt line 0,
// channel 2 runs free and carries the microsecond clock.
#pragma once
#include <stdint.h>

namespace PcTimer {
constexpr uint16_t timer_a = 0x40;           // channel 0 data; channel 2 at +2
constexpr uint16_t control = 0x43;
constexpr uint16_t channel2Gate = 0x61;      // bit 0 opens channel 2's gate
constexpr uint8_t channel0RateMode = 0x34;   // channel 0, low then high byte, mode 2
constexpr uint8_t channel2RateMode = 0xB4;   // channel 2, low then high byte, mode 2
constexpr uint8_t latchChannel2 = 0x80;
constexpr uint16_t tickDivisor = 0x04A9;     // 1193: about 1000 interrupts per second
constexpr uint16_t channel2Divisor = 0xFBDC; // 64476: one period is 54037 us
constexpr uint32_t channel2PeriodMicroseconds = 54037;
constexpr uint32_t channel2PeriodClockUnits = 0x360980;  // the same in 1/65536 ms
constexpr uint32_t microsecondsPerCount = 54925;         // x 2^-16
constexpr uint32_t clockUnitsPerCount = 56243;           // x 2^-10

using TickFunction = void (*)();

// State of the free-running clock.
extern volatile uint32_t uSecTimer;
extern volatile uint32_t ntpTimer;
extern volatile uint32_t lastValue;
}  // namespace PcTimer

void Timer_init(PcTimer::TickFunction function);
void Timer_handler();
uint32_t RealtimeClock_getValue();   // microseconds, wrapping
uint32_t RealtimeClock_getClock();   // units of 1/65536 ms, wrapping
uint32_t RealtimeClock_getFreq();    // 1000000
void RealtimeClock_init();
void Timeslice_Init(PcTimer::TickFunction function);
void Timeslice_SetTimeout(uint32_t ms);
void Timeslice_Restart();
void Timeslice_Stop();
