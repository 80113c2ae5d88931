/*
 * Dispatches processor traps and the 16 external interrupt lines, and controls their masks. Traps
 * go from trap_entry_common through def_handler, whose defaults print a line and reset the board.
 * Interrupts go from irq_entry_common to irqEntry, which masks and acknowledges the line, then
 * through c_handler to a single handler or a shared chain. The cached mask bytes and
 * unhandledLevelLines are common to masking, dispatch and installation. initTraps must run before
 * installIrqHandler, which copies its chain dispatcher from the table filled there.
 */
#include "prom/kernel/Exception.h"
#include "prom/kernel/Board.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromHeap.h"
#include "prom/kernel/PromScheduler.h"
#include "prom/kernel/Reload.h"
#include <utility>

// Copies of the two controllers' mask registers, where a set bit masks a line. They start with
// everything masked, and changes are made here and then written out, so a mask written to the
// ports elsewhere would be lost at the next change.
uint8_t Exception::cache_21 = 0xFF;
uint8_t Exception::cache_A1 = 0xFF;
// One bit per line that was masked because nobody served it, which keeps it distinct from a line
// masked on request.
uint16_t Exception::unhandledLevelLines;
Exception::Handler Exception::c_handler[256];
Exception::Handler Exception::def_handler[256];

namespace {

constexpr uint8_t specificEoi = 0x60;
constexpr unsigned spuriousLine = 7;

// Texts of the default trap handlers; 19 to 31 share the text of 15.
const char* const trapText[19] = {
    "Divide error exception, vector no (dec): %d\n",
    "Debug exception, vector no (dec): %d\n",
    "NMI interrupt, vector no (dec): %d\n",
    "Breakpoint exception, vector no (dec): %d\n",
    "Overflow exception, vector no (dec): %d\n",
    // the unit's own text, kept as stored logs and peers match it
    "BOUND range exceeded exeption, vector no (dec): %d\n",
    "Invalid opcode exception, vector no (dec): %d\n",
    "FPU not available exception, vector no (dec): %d\n",
    "Double fault exception, vector no (dec): %d\n",
    "Coprocessor segment overrun exception, vector no (dec): %d\n",
    "Invalid TSS exception, vector no (dec): %d\n",
    "Segment not present exception, vector no (dec): %d\n",
    "Stack segment fault exception, vector no (dec): %d\n",
    "General protection exception, vector no (dec): %d\n",
    "Page fault exception, vector no (dec): %d\n",
    "Intel reserved exception. Should not be used. Vector no (dec): %d\n",
    "Floating point error exception, vector no (dec): %d\n",
    "Alignment check exception, vector no (dec): %d\n",
    "Machine check exception, vector no (dec): %d\n",
};
constexpr unsigned reservedTextVector = 15;

// An unexpected exception never resumes the faulting code: after its line
// and the board hook, the board is reset.
[[noreturn]] void reportAndReset(unsigned vector) {
    const char* text = vector < 19 ? trapText[vector] : trapText[reservedTextVector];
    Console::printf(text, vector);
    board_reset();
    Reload();
}

// A handler takes no arguments, so each vector gets its own instance to know its number.
template <unsigned Vector> void def_exceptionhandler() { reportAndReset(Vector); }

void def_exceptionhandlerOther() {
    Console::printf("Interrupt with no installed interrupthandler taken.\n");
    board_reset();
    Reload();
}

const Exception::Handler defaultTrapHandlers[32] = {
#define TRAP_ROW(a) def_exceptionhandler<a>, def_exceptionhandler<a + 1>, def_exceptionhandler<a + 2>, \
                    def_exceptionhandler<a + 3>
    TRAP_ROW(0), TRAP_ROW(4), TRAP_ROW(8), TRAP_ROW(12), TRAP_ROW(16), TRAP_ROW(20), TRAP_ROW(24), TRAP_ROW(28)
#undef TRAP_ROW
};

bool lineIsLevelTriggered(unsigned line) {
    uint8_t elcr = inb(Exception::edgeLevelControl + (line >> 3));
    return elcr & (1u << (line & 7));
}

void sendEndOfInterrupt(unsigned line) {
    if (line < 8) {
        outb(Exception::interrupt_1, uint8_t(specificEoi + line));
    } else {
        outb(Exception::interrupt_2, uint8_t(specificEoi + line - 8));
        outb(Exception::interrupt_1, uint8_t(specificEoi + Exception::cascadeLine));
    }
}

}  // namespace

#ifndef PROM_VARIANT_MINBOOT
Exception::Handler Exception::shrIrqHandler[16];
Exception::IrqItem* Exception::shrIrqHandlerItem[16];

namespace {
// IRQ items live on the PROM heap (the heap's calls keep interrupts off themselves).
Exception::IrqItem* takeIrqItem() {
    return static_cast<Exception::IrqItem*>(PromAlloc(sizeof(Exception::IrqItem), __builtin_return_address(0)));
}

void giveIrqItem(Exception::IrqItem* item) { PromDealloc(item, __builtin_return_address(0)); }

template <unsigned Line> void irq_handler() { Exception::dispatchIrqChain(Line); }
const Exception::Handler irqDispatchers[16] = {
    irq_handler<0>, irq_handler<1>, irq_handler<2>, irq_handler<3>,
    irq_handler<4>, irq_handler<5>, irq_handler<6>, irq_handler<7>,
    irq_handler<8>, irq_handler<9>, irq_handler<10>, irq_handler<11>,
    irq_handler<12>, irq_handler<13>, irq_handler<14>, irq_handler<15>};
}  // namespace

void Exception::dispatchIrqChain(unsigned line) {
    // Uninstalling the last handler leaves this dispatcher in c_handler, so an empty chain has to
    // be dealt with here.
    IrqItem* item = shrIrqHandlerItem[line];
    if (!item) {
        // Every handler was uninstalled: the line has no handler again.
        if (lineIsLevelTriggered(line))
            maskUnhandledLevelLine(line);
        return;
    }
    while (item) {
        IrqItem* next = item->next;  // the handler may uninstall itself
        item->fcn(item->arg);
        item = next;
    }
}

// Adds a handler to the end of the line's chain, so handlers run in order of installation. The
// returned item is the handle for uninstallIrqHandler; null means a line above 15 or no memory.
Exception::IrqItem* Exception::installIrqHandler(IrqFunction function, void* argument, uint32_t line) {
    if (line > 15)
        return nullptr;
    uint32_t level = disableInterrupts();
    IrqItem* item = takeIrqItem();
    if (item) {
        *item = {function, argument, nullptr};
        IrqItem** end = &shrIrqHandlerItem[line];
        while (*end)
            end = &(*end)->next;
        *end = item;
        // Replaces any handler set by installCHandler for this line. The item is already linked,
        // so the dispatcher finds it as soon as the line is unmasked.
        c_handler[line] = shrIrqHandler[line];
        releaseUnhandledLevelLine(line);
    }
    enableInterrupts(level);
    return item;
}

void Exception::uninstallIrqHandler(IrqItem* handle, uint32_t line) {
    if (line > 15 || !shrIrqHandlerItem[line])
        return;
    uint32_t level = disableInterrupts();
    // Walking the links rather than the items lets the first item be removed like any other. A
    // handle that is not on this line's chain is neither unlinked nor freed.
    for (IrqItem** link = &shrIrqHandlerItem[line]; *link; link = &(*link)->next) {
        if (*link == handle) {
            *link = handle->next;
            giveIrqItem(handle);
            break;
        }
    }
    enableInterrupts(level);
}
#endif

void Exception::initTraps() {
    // Every vector gets the general fallback first, then the 32 processor exceptions get their own
    // texts.
    for (auto& handler : def_handler)
        handler = def_exceptionhandlerOther;
    for (unsigned vector = 0; vector < 32; ++vector)
        def_handler[vector] = defaultTrapHandlers[vector];
#ifndef PROM_VARIANT_MINBOOT
    for (unsigned line = 0; line < 16; ++line)
        shrIrqHandler[line] = irqDispatchers[line];
#endif
}

Exception::Handler Exception::installCHandler(Handler function, uint32_t index) {
    if (index > 255)
        return nullptr;
    Handler previous = c_handler[index];
    c_handler[index] = function;
    // Installing null removes the handler and must not reopen a line that was masked for lack of
    // one.
    if (index < 16 && function)
        releaseUnhandledLevelLine(index);
    return previous;
}

Exception::Handler Exception::installAsmHandler(Handler function, uint32_t vector) {
    if (vector > 255)
        return nullptr;
    Handler previous = def_handler[vector];
    def_handler[vector] = function;
    return previous;
}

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
    // Lines parked for lack of a handler are skipped, since opening them would restart the
    // interrupt storm.
    for (unsigned line = 0; line < 16; ++line)
        if (!(unhandledLevelLines & (1u << line)))
            unmask_ext_interrupt(line);
}

// A level-triggered line that nobody serves would interrupt again at once
// after every end of interrupt: it stays masked until a handler is installed.
void Exception::maskUnhandledLevelLine(unsigned line) {
    if (line == cascadeLine || (unhandledLevelLines & (1u << line)))
        return;
    unhandledLevelLines |= uint16_t(1u << line);
    mask_ext_interrupt(line);
    if (line != spuriousLine)
        Console::printf("Level-triggered IRQ %d has no handler: line masked\n", line);
}

// Unmasks only a line parked by maskUnhandledLevelLine; one masked through mask_ext_interrupt
// stays masked.
void Exception::releaseUnhandledLevelLine(unsigned line) {
    if (!(unhandledLevelLines & (1u << line)))
        return;
    unhandledLevelLines &= uint16_t(~(1u << line));
    unmask_ext_interrupt(line);
}

// Returns 0 if interrupts were on and 255 if they were off, for enableInterrupts to restore. In
// nested pairs the inner one gets 255, so interrupts stay off until the outer one restores 0.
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

// Despite its name this restores a saved level, so 0 turns interrupts on.
void Exception::disableInterrupts(uint32_t level) { enableInterrupts(level); }

uint32_t Exception::enableInterrupts() {
    uint32_t previous = cpuInterruptsEnabled() ? 0 : 255;
    cpuEnableInterrupts();
    return previous;
}

void Exception::enableAllInterrupts() { cpuEnableInterrupts(); }

uint32_t Exception::setInterruptLevel(uint32_t level, uint32_t) {
    uint32_t previous = cpuInterruptsEnabled() ? 0 : 255;
    enableInterrupts(level);
    return previous;
}

void Exception::sendPromSchedulerInterrupt() { PromScheduler::setLowInterrupt(); }

void Exception::irqEntry(unsigned line, void* frame) {
    // The line is masked before it is acknowledged, so it cannot interrupt its own handler even if
    // that handler turns interrupts on, while other lines can.
    mask_ext_interrupt(line);
    sendEndOfInterrupt(line);
    PromScheduler::flag += 1;
    c_dispatcher(line, frame);
    // A handler may return with interrupts on; they must be off again before the mask bytes and
    // the scheduler state are touched.
    cpuDisableInterrupts();
    // Dispatch may have parked the line, and unmasking it then would raise the same interrupt
    // again at once. Otherwise the line is opened, even if its handler masked it.
    if (!(unhandledLevelLines & (1u << line)))
        unmask_ext_interrupt(line);
    PromScheduler::leaveInterrupt();
}

void Exception::c_dispatcher(unsigned index, void* frame) {
    if (index < 256 && c_handler[index])
        c_handler[index]();
    else
        default_C_handler(index, frame);
}

void Exception::default_C_handler(unsigned index, void* frame) {
    if (index != spuriousLine)
        Console::printf("\n\n TRAP 0x%x taken at 0x%x!!\n\n", index,
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(frame)));
    // An edge-triggered line does not repeat by itself, so only a level-triggered one is parked.
    if (index < 16 && lineIsLevelTriggered(index))
        maskUnhandledLevelLine(index);
}

void Exception::handler_dispatcher(unsigned vector) {
    // A null entry, possible through installAsmHandler, is reported and control returns to the
    // entry stub without a reset.
    if (vector < 256 && def_handler[vector])
        def_handler[vector]();
    else
        Console::printf("No trap handler installed for trap id (dec): %d\n", vector);
}

void Exception::default_handler_dispatcher() {
    Console::printf("Interrupt with no installed interrupthandler taken.\n");
}

extern "C" {
void irq_entry_common(unsigned line, void* frame) { Exception::irqEntry(line, frame); }
void trap_entry_common(unsigned vector) { Exception::handler_dispatcher(vector); }
void default_entry_common() { Exception::default_handler_dispatcher(); }
}
