/*
 * Sends console text either by polling or through a ring emptied by transmitter interrupts, and
 * copies it into the console log on the way. write picks the path from mode; both send through
 * put_char, which uses the Console driver if init found one and tty_put_char otherwise. In ring
 * mode the first character is sent by hand and txHandler sends the later ones, so write and flush
 * keep interrupts off while they touch TxNext, TxFree and TxOn. A received Ctrl-C runs the debug
 * monitor inside the receive callback.
 */
#include "prom/kernel/Console.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/DebugMonitor.h"
#include "prom/kernel/Exception.h"
#include "prom/driverapi/Format.h"
#include "prom/kernel/Reload.h"
#include "prom/kernel/Uart.h"
#include "prom/kernel/promComp.h"

int Console::mode = Console::polled;
char Console::TxBuffer[Console::TxBufferSize];
int Console::TxNext;
int Console::TxFree;
int Console::TxOn;
ConsoleLog* Console::nonVolMemp;
KoralDriver* Console::console;
int Console::consoleDescr;

void Console::init() {
    // The log is allocated and its address published only once; a repeated call just looks up and
    // opens the driver again.
    if (!nonVolMemp) {
        nonVolMemp = consoleLogCreate(static_cast<uint8_t*>(sysallocInstruction(consoleLogAllocation)));
        uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(nonVolMemp));
        Koral_driverPromDb_put(consoleLogKey, &address, sizeof address);
    }
    console = Koral_driverLookup("Console");
    if (console && console->open)
        consoleDescr = console->open(0, nullptr,
                                     reinterpret_cast<KoralDriver::OpenCallback>(reinterpret_cast<void (*)()>(interruptHandler)),
                                     nullptr);
}

void Console::record(char c) {
    if (nonVolMemp)
        consoleLogByte(nonVolMemp, static_cast<uint8_t>(c));
}

void Console::put_char(int ch) {
    if (console && console->control)
        console->control(consoleDescr, ConsoleControl::putChar, reinterpret_cast<void*>(static_cast<uintptr_t>(ch & 0xFF)));
    else
        tty_put_char(1, ch);
}

int Console::get_char() {
    if (console && console->control)
        return console->control(consoleDescr, ConsoleControl::getChar, nullptr);
    // Without a driver this reads as no key, so a caller that loops on negative values keeps
    // waiting.
    return -1;
}

extern "C" int Console_get_char() { return Console::get_char(); }

void Console::writePoll(const char* buffer, int length) {
    for (int i = 0; i < length; ++i) {
        put_char(buffer[i]);
        record(buffer[i]);
        if (buffer[i] == '\n') {
            put_char('\r');
            record('\r');
        }
    }
}

bool Console::ringStore(char c) {
    // One slot stays empty so that TxNext == TxFree can only mean an empty ring, which leaves room
    // for 8191 characters. With TxFree at 8191 and TxNext at 0, next wraps to 0 and the character
    // is refused.
    int next = (TxFree + 1) % TxBufferSize;
    if (next == TxNext)
        return false;
    TxBuffer[TxFree] = c;
    TxFree = next;
    return true;
}

void Console::writeToRing(const char* buffer, int length) {
    for (int i = 0; i < length; ++i) {
        record(buffer[i]);
        bool stored = ringStore(buffer[i]);
        if (stored && buffer[i] == '\n') {
            record('\r');
            stored = ringStore('\r');
        }
        if (!stored) {
            put_char('#');
            break;
        }
    }
    // An idle transmitter needs a first character to get going; while TxOn is set, txHandler
    // carries on by itself.
    if (!TxOn && TxNext != TxFree) {
        TxOn = 1;
        char first = TxBuffer[TxNext];
        TxNext = (TxNext + 1) % TxBufferSize;
        put_char(first);
    }
}

int Console::write(const char* buffer, int length) {
    if (mode == polled) {
        writePoll(buffer, length);
    } else {
        uint32_t level = Exception::disableInterrupts();
        writeToRing(buffer, length);
        Exception::enableInterrupts(level);
    }
    return length;
}

int Console::vprintf(const char* format, va_list args) {
    char line[printfBufferSize];
    int n = formatString(line, sizeof line, format, args);
    // A count of 300 becomes 255, which keeps write inside line.
    if (n > printfBufferSize - 1)
        n = printfBufferSize - 1;
    return write(line, n);
}

int Console::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprintf(format, args);
    va_end(args);
    return n;
}

int Console::setPolledMode() {
    int previous = mode;
    mode = polled;
    return previous;
}

void Console::setAsynchMode() { mode = asynchronous; }
void Console::resetMode(int previous) { mode = previous; }
int Console::isMode() { return mode; }

void Console::flush() {
    uint32_t level = Exception::disableInterrupts();
    // These characters were logged when they entered the ring, so they go out without record.
    while (TxNext != TxFree) {
        tty_put_char(1, TxBuffer[TxNext]);
        TxNext = (TxNext + 1) % TxBufferSize;
    }
    TxOn = 0;
    Exception::enableInterrupts(level);
}

void Console::txHandler() {
    if (TxNext == TxFree) {
        TxOn = 0;
        if (console && console->control)
            console->control(consoleDescr, ConsoleControl::transmitterInterruptOff, nullptr);
        return;
    }
    char c = TxBuffer[TxNext];
    TxNext = (TxNext + 1) % TxBufferSize;
    put_char(c);
}

void Console::rxHandler() {
    if (get_char() != ctrlC)
        return;
    // Monitor text must appear at once instead of queueing behind the ring. Result 1 leaves queued
    // text to the transmitter interrupt; 2 prints it first.
    int previous = setPolledMode();
    int result = mutilMenu(1);
    if (result == 0)
        Koral_driverReloadRequest("Cannot continue.\n\n");
    if (result == 2)
        flush();
    resetMode(previous);
}

void Console::interruptHandler(void*, int receive) {
    if (receive == 1)
        rxHandler();
    else
        txHandler();
}
