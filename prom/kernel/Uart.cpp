/*
 * Drives two serial ports and publishes them as the "Console" driver. ConsOpen turns channel 0 or
 * 1 into handle 1 or 2 and stores a handler, which the interrupt handlers call with 0 when the
 * transmitter is empty and with 1 when a character has arrived. The characters themselves move by
 * polling through ConsControl, whose handles double as the tty channel numbers. console_init sets
 * up the ports, and output is dropped while the console is not enabled.
 */
#include "prom/kernel/Uart.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
int console_enabled;
ConsoleInterruptHandler console_interrupt_handler[2];
volatile int char_inprogress;
volatile int char_last = -1;

// Odd channels are port A and even ones port B: handle 1 gives ttyA and handle 2 gives ttyB.
uint16_t basePort(int channel) { return (channel & 1) ? Uart::ttyA : Uart::ttyB; }

void writeDelayed(uint16_t port, uint8_t value) {
    outb(port, value);
    ioDelay();
}

void setupPort(uint16_t base) {
    writeDelayed(base + Uart::lcr, Uart::lcrDivisorLatch | Uart::lcr8N1);
    // While the divisor latch bit is set, this register and the next take the low and high bytes
    // of the baud divisor instead of data and interrupt enables. The later write of lcr8N1 alone
    // switches them back.
    writeDelayed(base + Uart::rbr, Uart::divisor38400);
    writeDelayed(base + Uart::ier, 0);
    writeDelayed(base + Uart::iir, 0);  // FIFOs off
    writeDelayed(base + Uart::mcr, 0);
    writeDelayed(base + Uart::lcr, Uart::lcr8N1);
    writeDelayed(base + Uart::iir, 0);
}

// Reading these registers clears the causes they report, so leftovers from before the set-up do
// not raise an interrupt later.
void clearPort(uint16_t base) {
    inb(base + Uart::lsr);
    inb(base + Uart::iir);
    inb(base + Uart::rbr);
    inb(base + Uart::msr);
}

bool dataReady(uint16_t base) { return inb(base + Uart::lsr) & Uart::lsrDataReady; }

// One pending cause of a UART: the handler or a register read that clears it.
void serveCause(uint16_t base, uint8_t cause, ConsoleInterruptHandler handler) {
    switch (cause) {
    case Uart::causeTransmitterEmpty:
        // Reading the interrupt identification register has already cleared this cause, so without
        // a handler nothing remains to be done.
        if (handler)
            handler(nullptr, 0);
        break;
    case Uart::causeDataReceived:
        if (handler)
            handler(nullptr, 1);
        else
            inb(base + Uart::rbr);
        break;
    case Uart::causeLineStatus:
        inb(base + Uart::lsr);
        break;
    default:
        inb(base + Uart::msr);
        break;
    }
}

void reportChannelBStatus(uint8_t status) {
    switch (status & 0x7F) {
    case 2: Koral_driverPrintf("Error. Serial channel 2 overrun error.\n"); break;
    case 4: Koral_driverPrintf("Error. Serial channel 2 parity error.\n"); break;
    case 8: Koral_driverPrintf("Error. Serial channel 2 frame error.\n"); break;
    case 16: Koral_driverPrintf("Error. Serial channel 2 break.\n"); break;
    default:
        Koral_driverPrintf("Warning. Status interrupt with no valid ");
        Koral_driverPrintf("reason for serial channel 2.\n");
        break;
    }
}

KoralDriver consoleDriver;

void publishConsole(PromInterface* area) { console_publish(area); }
// Construction only links the record; consoleDriver is filled in later, when start-up calls
// publishAll.
PromKernelPublish consolePublishRecord PROM_PUBLISH_AT(PublishOrder::Console)(publishConsole);
}  // namespace

void console_init() {
    setupPort(Uart::ttyA);
    setupPort(Uart::ttyB);
    writeDelayed(0x4D0, 0);  // every interrupt line edge-triggered
    writeDelayed(0x4D1, 0);
    clearPort(Uart::ttyA);
    clearPort(Uart::ttyB);
    writeDelayed(Uart::ttyA + Uart::mcr, Uart::mcrOut2);
}

void console_enable() { console_enabled = 1; }
void console_disable() { console_enabled = 0; }

void tty_put_char(int channel, int c) {
    if (!console_enabled)
        return;
    uint16_t base = basePort(channel);
    // The wait is bounded, so a port that never becomes ready cannot hang the caller; the
    // character is written either way.
    for (uint32_t i = 0; i < Uart::transmitWaitReads; ++i)
        if (inb(base + Uart::lsr) & Uart::lsrTransmitterEmpty)
            break;
    outb(base + Uart::rbr, static_cast<uint8_t>(c));
}

int tty_get_char(int channel) {
    if (channel == 2) {
        for (uint32_t i = 0; i < Uart::channelBReceiveReads; ++i)
            if (dataReady(Uart::ttyB))
                return inb(Uart::ttyB + Uart::rbr);
        return -1;
    }
    if (char_inprogress) {
        // Called from an interrupt while a read waits: share the character.
        if (!dataReady(Uart::ttyA))
            return -1;
        int c = inb(Uart::ttyA + Uart::rbr);
        // Reading took the character out of the port, so it is left here for the interrupted read
        // to find.
        char_last = c;
        return c;
    }
    // Cleared before the flag is raised: the other way round, an interrupt in between could store
    // a character that this line then wipes.
    char_last = -1;
    char_inprogress = 1;
    int c;
    for (;;) {  // an operator's keystroke: no bound
        if (char_last != -1) {
            c = char_last;
            break;
        }
        if (dataReady(Uart::ttyA)) {
            c = inb(Uart::ttyA + Uart::rbr);
            break;
        }
    }
    char_inprogress = 0;
    return c;
}

void serial_int_init() {
    outb(Uart::ttyA + Uart::ier, Uart::ierReceive | Uart::ierTransmitterEmpty);
    outb(Uart::ttyB + Uart::ier, Uart::ierReceive | Uart::ierTransmitterEmpty);
}

void serial_int_handler_1() {
    // Lines are edge-triggered, so causes are served until none is pending, or no new edge would
    // come. The bound keeps a stuck port from holding the processor here.
    for (uint32_t i = 0; i < Uart::pendingCausesPerInterrupt; ++i) {
        uint8_t iir = inb(Uart::ttyA + Uart::iir);
        if (iir & Uart::iirNothingPending)
            return;
        // Bits 1 and 2 name the cause: a value of 0x04 gives 2, received data.
        serveCause(Uart::ttyA, (iir >> 1) & 3, console_interrupt_handler[0]);
    }
}

void serial_int_handler_2() {
    uint8_t iir = inb(Uart::ttyB + Uart::iir);
    if (iir & Uart::iirNothingPending)
        return;
    uint8_t cause = (iir >> 1) & 3;
    ConsoleInterruptHandler handler = console_interrupt_handler[1];
    if (cause == Uart::causeLineStatus) {
        if (handler)
            reportChannelBStatus(inb(Uart::ttyB + Uart::lsr));
        return;
    }
    serveCause(Uart::ttyB, cause, handler);
}

int ConsInit() {
    // Both handlers go in before the ports are allowed to interrupt.
    Koral_driverInstallCTrapHandler(reinterpret_cast<void*>(serial_int_handler_1), Uart::consoleLineA);
    Koral_driverInstallCTrapHandler(reinterpret_cast<void*>(serial_int_handler_2), Uart::consoleLineB);
    serial_int_init();
    return 0;
}

int ConsStart() { return 0; }

int ConsOpen(unsigned channel, void*, void (*handler)(void*, void*), void*) {
    if (channel > 1)
        return -2;
    // The driver record's callback type carries the handler's (pointer, int) form.
    console_interrupt_handler[channel] = reinterpret_cast<ConsoleInterruptHandler>(reinterpret_cast<void (*)()>(handler));
    return static_cast<int>(channel) + 1;
}

int ConsControl(int handle, unsigned command, void* argument) {
    if (handle != 1 && handle != 2)
        return -1;
    uint16_t base = basePort(handle);
    switch (command) {
    case ConsoleControl::putChar: {
        // The character travels in the pointer value itself. Enabling the transmitter interrupt
        // afterwards gets the handler called once the port can take the next one.
        tty_put_char(handle, static_cast<int>(reinterpret_cast<uintptr_t>(argument)));
        uint8_t ier = inb(base + Uart::ier) | Uart::ierTransmitterEmpty;
        outb(base + Uart::ier, ier);
        return ier;
    }
    case ConsoleControl::transmitterInterruptOff: {
        uint8_t ier = inb(base + Uart::ier) & ~Uart::ierTransmitterEmpty;
        outb(base + Uart::ier, ier);
        return ier;
    }
    case ConsoleControl::getChar:
        return tty_get_char(handle);
    default:
        return -1;
    }
}

int ConsClose(int handle) {
    // With no handler, serveCause reads and discards characters that arrive later.
    if (handle == 1 || handle == 2)
        console_interrupt_handler[handle - 1] = nullptr;
    return 0;
}

void console_publish(PromInterface*) {
    consoleDriver.driverName = "Console";
    consoleDriver.init = ConsInit;
    consoleDriver.start = ConsStart;
    consoleDriver.open = ConsOpen;
    consoleDriver.control = ConsControl;
    consoleDriver.close = ConsClose;
    Koral_driverPublish(&consoleDriver);
}
