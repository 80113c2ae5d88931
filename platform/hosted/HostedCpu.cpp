// The hosted board's processor: an interrupt flag (off at reset, as on the
// PC) whose setting lets pending interrupt requests in, and a halt that
// waits for the next timer tick.
#include "platform/hosted/HostedBoard.h"
#include "prom/kernel/Cpu.h"

extern "C" {
bool cpuInterruptsEnabled() { return HostedBoard::interruptFlag(); }
void cpuDisableInterrupts() { HostedBoard::setInterruptFlag(false); }
void cpuEnableInterrupts() { HostedBoard::setInterruptFlag(true); }
void cpuHalt() { HostedBoard::waitForTick(); }
}
