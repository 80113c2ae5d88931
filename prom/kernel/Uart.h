// The two 16550 UARTs of the board: channel A at 0x3F8 (console), B at 0x2F8.
#pragma once
#include <stdint.h>

namespace Uart {
constexpr uint16_t ttyA = 0x3F8;
constexpr uint16_t ttyB = 0x2F8;

// Register offsets from a UART's base port.
constexpr uint16_t rbr = 0;  // receive buffer / transmit holding / divisor low
constexpr uint16_t ier = 1;  // interrupt enable / divisor high
constexpr uint16_t iir = 2;  // interrupt identification / FIFO control
constexpr uint16_t lcr = 3;
constexpr uint16_t mcr = 4;
constexpr uint16_t lsr = 5;
constexpr uint16_t msr = 6;

constexpr uint8_t lsrDataReady = 0x01;
constexpr uint8_t lsrTransmitterEmpty = 0x20;
constexpr uint8_t lcrDivisorLatch = 0x80;
constexpr uint8_t lcr8N1 = 0x03;
constexpr uint8_t divisor38400 = 3;
constexpr uint8_t mcrOut2 = 0x08;

// Bound of the wait for an empty transmitter, in status reads (far above one
// character time at 38400 baud).
constexpr uint32_t transmitWaitReads = 1000000;
}

void console_init();
void console_enable();
void console_disable();
// Odd channel: A, even: B. Nothing while output is disabled.
void tty_put_char(int channel, int c);
