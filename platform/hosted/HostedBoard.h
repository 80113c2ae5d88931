// The hosted board around the PROM kernel: two 8259 interrupt controllers
// with their edge/level registers, the 8254 timer on a virtual clock that
// tests step, and delivery of interrupt requests through the PROM's own IRQ
// entry whenever the processor's interrupt flag and the line's mask allow.
#pragma once
#include <stdint.h>

namespace HostedBoard {

// The C side of the PROM's IRQ entry stubs (the interrupt table's part).
using InterruptEntry = void (*)(unsigned line, void* frame);

constexpr uint32_t pitInputHz = 1193182;
// Deliveries in one go beyond this count as an interrupt storm: delivery
// stops until the next step, so a test sees the storm instead of hanging.
constexpr unsigned stormBound = 10000;

// Power-on: clock at 0 (virtual), timer unprogrammed, every line masked and
// edge-triggered, nothing pending, interrupts disabled, no wake sources.
void powerOn(InterruptEntry entry);

// Edge: the line's request is latched until it is delivered.
void raiseIrq(unsigned line);
// Level: while high, a level-triggered line requests again after each delivery.
void setIrqLevel(unsigned line, bool high);
// Delivers what is pending, now, if the interrupt flag is set.
void deliverPending();

// Advances the virtual clock; every period of timer channel 0 raises line 0.
void stepMicroseconds(uint64_t us);
inline void stepMilliseconds(uint32_t ms) { stepMicroseconds(uint64_t(ms) * 1000); }
uint64_t nowMicroseconds();
// Ticks that may pass without an interrupt: `idle` says how many coming
// ticks of channel 0 would find nothing due (0: the next one interrupts),
// `pass` does for that many ticks what their interrupts would have done.
// Asked only where line 0 would be delivered at once; without hooks (the
// default) every tick interrupts.
struct IdleTicks {
    uint64_t (*idle)();
    void (*pass)(uint64_t ticks);
};
void setIdleTicks(const IdleTicks& hooks);
// Advances the virtual clock by whole timer input clocks (1.193182 MHz).
void stepTimerClocks(uint64_t clocks);
// The processor's halt. On the virtual clock: moves the clock to the next
// tick of channel 0. In real time: sleeps until a wake source's descriptor
// is readable, the next tick or a source's next due time, then steps the
// clock to the monotonic one and wakes the sources that are ready.
void waitForTick();

// Real time: from now on the clock follows CLOCK_MONOTONIC at each halt
// (false returns to the virtual clock, which only steps move).
void useRealTime(bool on);
bool realTime();
// Held (real-time mode only): the halt still waits for the wake sources, but
// the clock stays where it is until steps move it; releasing it goes on
// from the board time reached, following the monotonic clock again.
void holdClock(bool held);
bool clockHeld();
// What a real-time halt waits for besides the timer: a readable descriptor
// (or -1 for none) and a due time on the board's clock (0 for none, asked
// again before each sleep); `wake` runs when either has come.
struct WakeSource {
    int descriptor;
    uint64_t (*nextDue)(void* context);
    void (*wake)(void* context);
    void* context;
};
void addWakeSource(const WakeSource& source);
void removeWakeSource(void* context);

// The processor's interrupt flag; setting it delivers what is pending.
bool interruptFlag();
void setInterruptFlag(bool on);

uint8_t masterMask();
uint8_t slaveMask();
// Deliveries per line since power-on, and whether delivery hit stormBound.
unsigned deliveries(unsigned line);
bool stormSeen();

}  // namespace HostedBoard
