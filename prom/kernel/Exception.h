// Interrupt and trap control of the PROM: the two 8259 controllers' masks.
#pragma once
#include <stdint.h>

class Exception {
public:
    // Interrupt level: 0 = interrupts enabled, 255 = disabled.
    static uint32_t disableInterrupts();       // returns the previous level
    static void enableInterrupts(uint32_t level);  // restores a saved level

    static void mask_ext_interrupt(unsigned line);
    static void unmask_ext_interrupt(unsigned line);
    static void mask_all_ext_interrupts();
    static void unmask_all_ext_interrupts();

    static constexpr uint16_t interrupt_1 = 0x20;  // master controller
    static constexpr uint16_t interrupt_2 = 0xA0;  // slave controller
    static uint8_t cache_21;
    static uint8_t cache_A1;
};
