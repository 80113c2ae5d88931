// The two 16550 UARTs of the board and the "Console" driver over them:
// channel A at 0x3F8 (the console), channel B at 0x2F8.
#pragma once
#include <stdint.h>
#include "prom/driverapi/PromInterface.h"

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
constexpr uint8_t ierReceive = 0x01;
constexpr uint8_t ierTransmitterEmpty = 0x02;
constexpr uint8_t iirNothingPending = 0x01;

// Interrupt causes in bits 1-2 of the identification register.
constexpr uint8_t causeModemStatus = 0;
constexpr uint8_t causeTransmitterEmpty = 1;
constexpr uint8_t causeDataReceived = 2;
constexpr uint8_t causeLineStatus = 3;

// Bounds of the hardware waits, in register reads.
constexpr uint32_t transmitWaitReads = 1000000;   // far above one character at 38400 baud
constexpr uint32_t channelBReceiveReads = 100000;
constexpr uint32_t pendingCausesPerInterrupt = 64;

constexpr int consoleLineA = 4;
constexpr int consoleLineB = 3;
}

// Called with receive = 0 when the transmitter is empty, 1 when a character arrived.
using ConsoleInterruptHandler = void (*)(void* argument, int receive);

void console_init();
void console_enable();
void console_disable();
// Odd channel: A, even: B. Nothing while output is disabled.
void tty_put_char(int channel, int c);
// Channel 2: B polled a bounded time (-1 when nothing came); 1: A, waiting for a character.
int tty_get_char(int channel);
void serial_int_init();
void serial_int_handler_1();
void serial_int_handler_2();

// The "Console" driver's entries.
int ConsInit();
int ConsStart();
int ConsOpen(unsigned channel, void* argument, void (*handler)(void*, void*), void* handlerArgument);
int ConsControl(int handle, unsigned command, void* argument);
int ConsClose(int handle);
void console_publish(PromInterface* area);

namespace ConsoleControl {
constexpr unsigned putChar = 0;                 // sends a character, transmitter interrupt on
constexpr unsigned transmitterInterruptOff = 1;
constexpr unsigned getChar = 2;
}
