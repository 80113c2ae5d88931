// The hosted board's processor: an interrupt flag (off at reset, as on the
// PC) whose setting lets pending interrupt requests in, and a halt that
// waits for the next timer tick, and the host's random words.
#include <sys/random.h>
#include <time.h>
#include "platform/hosted/HostedBoard.h"
#include "prom/kernel/Cpu.h"

extern "C" {
bool cpuInterruptsEnabled() { return HostedBoard::interruptFlag(); }
void cpuDisableInterrupts() { HostedBoard::setInterruptFlag(false); }
void cpuEnableInterrupts() { HostedBoard::setInterruptFlag(true); }
void cpuHalt() { HostedBoard::waitForTick(); }
unsigned cpuEntropyWord() {
    unsigned word = 0;
    if (getrandom(&word, sizeof word, 0) == sizeof word)
        return word;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return unsigned(now.tv_nsec) ^ unsigned(now.tv_sec);
}
}
