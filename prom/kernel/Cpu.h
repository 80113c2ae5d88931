// The processor's interrupt flag, halt and a source of boot-to-boot
// variation: the second seam, beside PortIo.h.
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
// A word that differs from boot to boot: the time-stamp counter, folded.
static inline unsigned cpuEntropyWord() {
    unsigned low, high;
    __asm__ volatile("rdtsc" : "=a"(low), "=d"(high));
    return low ^ (high << 16 | high >> 16);
}
#else
extern "C" {
bool cpuInterruptsEnabled();
void cpuDisableInterrupts();
void cpuEnableInterrupts();
void cpuHalt();
unsigned cpuEntropyWord();
}
#endif
