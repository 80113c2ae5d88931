// The boot console above the "Console" driver: polled output, or output
// through an 8 KB ring fed by the transmitter interrupt; a log of everything
// printed; Ctrl-C opens the debug monitor.
#pragma once
#include <stdarg.h>
#include <stdint.h>
#include "prom/driverapi/KoralDriver.h"
#include "prom/kernel/ConsoleLog.h"

class Console {
public:
    static constexpr int polled = 1;
    static constexpr int asynchronous = 0;
    static constexpr int TxBufferSize = 8192;
    static constexpr int printfBufferSize = 256;
    static constexpr int ctrlC = 3;

    static void init();
    static int write(const char* buffer, int length);
    static int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Formats into 256 bytes (longer output is cut to 255 characters) and writes it.
    static int vprintf(const char* format, va_list args);
    static int setPolledMode();
    static void setAsynchMode();
    static void resetMode(int previous);
    static int isMode();
    static void flush();
    static void put_char(int ch);
    static int get_char();
    static void interruptHandler(void* argument, int receive);

    static int mode;
    static char TxBuffer[TxBufferSize];
    static int TxNext;
    static int TxFree;
    static int TxOn;
    static ConsoleLog* nonVolMemp;
    static KoralDriver* console;
    static int consoleDescr;

private:
    static void writePoll(const char* buffer, int length);
    static void writeToRing(const char* buffer, int length);
    static bool ringStore(char c);
    static void txHandler();
    static void rxHandler();
    static void record(char c);
};

extern "C" int Console_get_char();
