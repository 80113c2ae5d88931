// The hosted board's processor: an interrupt flag (off at reset, as on the PC).
#include "prom/kernel/Cpu.h"

namespace {
bool interruptFlag;
}

extern "C" {
bool cpuInterruptsEnabled() { return interruptFlag; }
void cpuDisableInterrupts() { interruptFlag = false; }
void cpuEnableInterrupts() { interruptFlag = true; }
void cpuHalt() {}
}
