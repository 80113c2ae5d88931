// The processor's interrupt flag and halt: the second seam, beside PortIo.h.
#pragma once

#ifdef PROM_BUILD_PC
static inline bool cpuInterruptsEnabled() {
    unsigned long flags;
    __asm__ volatile("pushfl; popl %0" : "=r"(flags));
    return flags & 0x200;
}
static inline void cpuDisableInterrupts() { __asm__ volatile("cli" ::: "memory"); }
static inline void cpuEnableInterrupts() { __asm__ volatile("sti" ::: "memory"); }
static inline void cpuHalt() { __asm__ volatile("hlt" ::: "memory"); }
#else
extern "C" {
bool cpuInterruptsEnabled();
void cpuDisableInterrupts();
void cpuEnableInterrupts();
void cpuHalt();
}
#endif
