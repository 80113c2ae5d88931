#include "prom/kernel/PcTimer.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PortIo.h"

namespace PcTimer {
volatile uint32_t uSecTimer;
volatile uint32_t ntpTimer;
volatile uint32_t lastValue;
}  // namespace PcTimer

using namespace PcTimer;

namespace {
TickFunction timer_handler;
TickFunction timeslice_handler;

void writeDelayed(uint16_t port, uint8_t value) {
    outb(port, value);
    ioDelay();
}

// Latches and reads channel 2 and folds a wrap since the last read into
// the two clocks. Returns the counts elapsed in the current period.
uint32_t readChannel2() {
    outb(control, latchChannel2);
    uint32_t count = inb(timer_a + 2);
    count |= uint32_t(inb(timer_a + 2)) << 8;
    uint32_t elapsed = channel2Divisor - count;
    if (elapsed < lastValue) {
        uSecTimer = uSecTimer + channel2PeriodMicroseconds;
        ntpTimer = ntpTimer + channel2PeriodClockUnits;
    }
    lastValue = elapsed;
    return elapsed;
}
}  // namespace

void Timer_init(TickFunction function) {
    uint32_t level = Exception::disableInterrupts();
    timer_handler = function;
    writeDelayed(control, channel0RateMode);
    writeDelayed(timer_a, tickDivisor & 0xFF);
    writeDelayed(timer_a, tickDivisor >> 8);
    writeDelayed(channel2Gate, inb(channel2Gate) | 1);
    writeDelayed(control, channel2RateMode);
    writeDelayed(timer_a + 2, channel2Divisor & 0xFF);
    writeDelayed(timer_a + 2, channel2Divisor >> 8);
    Exception::enableInterrupts(level);
}

void Timer_handler() {
    readChannel2();
    if (timer_handler)
        timer_handler();
    else if (timeslice_handler)
        timeslice_handler();
}

namespace {
// A clock read: its value at the last wrap plus the counts elapsed since,
// scaled by unitsPerCount / 2^shift.
uint32_t readClock(volatile uint32_t& atLastWrap, uint32_t unitsPerCount, unsigned shift) {
    uint32_t level = Exception::disableInterrupts();
    uint32_t elapsed = readChannel2();
    uint32_t value = atLastWrap + ((elapsed * unitsPerCount) >> shift);
    Exception::enableInterrupts(level);
    return value;
}
}  // namespace

uint32_t RealtimeClock_getValue() { return readClock(uSecTimer, microsecondsPerCount, 16); }
uint32_t RealtimeClock_getClock() { return readClock(ntpTimer, clockUnitsPerCount, 10); }
uint32_t RealtimeClock_getFreq() { return 1000000; }
void RealtimeClock_init() {}
void Timeslice_Init(TickFunction function) { timeslice_handler = function; }
void Timeslice_SetTimeout(uint32_t) {}
void Timeslice_Restart() {}
void Timeslice_Stop() {}
