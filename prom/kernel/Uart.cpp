#include "prom/kernel/Uart.h"
#include "prom/kernel/PortIo.h"

namespace {
int console_enabled;

void writeDelayed(uint16_t port, uint8_t value) {
    outb(port, value);
    ioDelay();
}

void setupPort(uint16_t base) {
    writeDelayed(base + Uart::lcr, Uart::lcrDivisorLatch | Uart::lcr8N1);
    writeDelayed(base + Uart::rbr, Uart::divisor38400);
    writeDelayed(base + Uart::ier, 0);
    writeDelayed(base + Uart::iir, 0);  // FIFOs off
    writeDelayed(base + Uart::mcr, 0);
    writeDelayed(base + Uart::lcr, Uart::lcr8N1);
    writeDelayed(base + Uart::iir, 0);
}

void clearPort(uint16_t base) {
    inb(base + Uart::lsr);
    inb(base + Uart::iir);
    inb(base + Uart::rbr);
    inb(base + Uart::msr);
}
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
    uint16_t base = (channel & 1) ? Uart::ttyA : Uart::ttyB;
    for (uint32_t i = 0; i < Uart::transmitWaitReads; ++i)
        if (inb(base + Uart::lsr) & Uart::lsrTransmitterEmpty)
            break;
    outb(base + Uart::rbr, static_cast<uint8_t>(c));
}
