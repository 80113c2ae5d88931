#include "prom/kernel/Exception.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/PortIo.h"

uint8_t Exception::cache_21 = 0xFF;
uint8_t Exception::cache_A1 = 0xFF;

void Exception::mask_ext_interrupt(unsigned line) {
    if (line < 8) {
        cache_21 |= uint8_t(1u << line);
        outb(interrupt_1 + 1, cache_21);
    } else {
        cache_A1 |= uint8_t(1u << (line - 8));
        outb(interrupt_2 + 1, cache_A1);
    }
}

void Exception::unmask_ext_interrupt(unsigned line) {
    if (line < 8) {
        cache_21 &= uint8_t(~(1u << line));
        outb(interrupt_1 + 1, cache_21);
    } else {
        cache_A1 &= uint8_t(~(1u << (line - 8)));
        outb(interrupt_2 + 1, cache_A1);
    }
}

void Exception::mask_all_ext_interrupts() {
    for (unsigned line = 0; line < 16; ++line)
        mask_ext_interrupt(line);
}

void Exception::unmask_all_ext_interrupts() {
    for (unsigned line = 0; line < 16; ++line)
        unmask_ext_interrupt(line);
}

uint32_t Exception::disableInterrupts() {
    uint32_t previous = cpuInterruptsEnabled() ? 0 : 255;
    cpuDisableInterrupts();
    return previous;
}

void Exception::enableInterrupts(uint32_t level) {
    if (level == 0)
        cpuEnableInterrupts();
    else
        cpuDisableInterrupts();
}
