// Interrupts and traps of the PROM: the dispatch behind the interrupt table,
// the C handler tables, the IRQ chains, the two 8259 controllers' masks and
// the interrupt level calls.
#pragma once
#include <stdint.h>

class Exception {
public:
    using Handler = void (*)();
    using IrqFunction = void (*)(void* argument);

    // IRQ item: one handler on a line's chain.
    struct IrqItem {
        IrqFunction fcn;
        void* arg;
        IrqItem* next;
    };
#if defined(__i386__)
    static_assert(sizeof(IrqItem) == 12, "an IRQ item is 12 bytes");
#endif

    static void initTraps();
    static void init() {}

    // Interrupt level: 0 = interrupts enabled, any other value = disabled.
    // The queries answer 0 (were enabled) or 255 (were disabled).
    static uint32_t disableInterrupts();             // returns the previous level
    static void enableInterrupts(uint32_t level);    // restores a saved level
    static void disableInterrupts(uint32_t level);   // the same as enableInterrupts(level)
    static uint32_t enableInterrupts();              // enables, returns the previous level
    static void enableAllInterrupts();
    static uint32_t setInterruptLevel(uint32_t level, uint32_t ignored);
    static uint32_t setInterruptLevel(uint32_t) { return 0; }

    // Return the previous entry; an index above 255 returns 0 and changes nothing.
    static Handler installCHandler(Handler function, uint32_t index);
    static Handler installAsmHandler(Handler function, uint32_t vector);

#ifndef PROM_VARIANT_MINBOOT
    // Appends {function, argument} to the line's chain; returns the item as
    // handle, 0 for a line above 15 or when no item is left.
    static IrqItem* installIrqHandler(IrqFunction function, void* argument, uint32_t line);
    static void uninstallIrqHandler(IrqItem* handle, uint32_t line);
    static Handler shrIrqHandler[16];
    static IrqItem* shrIrqHandlerItem[16];
    static void dispatchIrqChain(unsigned line);
#endif

    static void mask_ext_interrupt(unsigned line);
    static void unmask_ext_interrupt(unsigned line);
    static void mask_all_ext_interrupts();
    static void unmask_all_ext_interrupts();

    static void installPromSchedulerIntHandler(Handler function) { installCHandler(function, 13); }
    static void sendPromSchedulerInterrupt();
    static void ackTrap(uint32_t) {}
    static void sendInterrupt(uint32_t) {}
    static void printDump() {}

    // The C side of the IRQ entry stub of `line`: mask and acknowledge the
    // line, dispatch, unmask, and run pending signals when leaving the
    // outermost interrupt.
    static void irqEntry(unsigned line, void* frame);
    static void c_dispatcher(unsigned index, void* frame);
    static void default_C_handler(unsigned index, void* frame);
    static void handler_dispatcher(unsigned vector);
    static void default_handler_dispatcher();

    static Handler c_handler[256];
    static Handler def_handler[256];

    static constexpr uint16_t interrupt_1 = 0x20;  // master controller
    static constexpr uint16_t interrupt_2 = 0xA0;  // slave controller
    static constexpr uint16_t edgeLevelControl = 0x4D0;  // master; slave at 0x4D1
    static constexpr unsigned cascadeLine = 2;
    static uint8_t cache_21;
    static uint8_t cache_A1;
    // Lines masked because they are level-triggered and fired with no handler.
    static uint16_t unhandledLevelLines;

private:
    static void maskUnhandledLevelLine(unsigned line);
    static void releaseUnhandledLevelLine(unsigned line);
};
