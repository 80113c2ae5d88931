#include "prom/kernel/Console.h"
#include "prom/kernel/Format.h"
#include "prom/kernel/Uart.h"

void Console::put_char(int ch) { tty_put_char(1, ch); }

void Console::writePoll(const char* buffer, int length) {
    for (int i = 0; i < length; ++i) {
        put_char(buffer[i]);
        if (buffer[i] == '\n')
            put_char('\r');
    }
}

int Console::write(const char* buffer, int length) {
    writePoll(buffer, length);
    return length;
}

int Console::printf(const char* format, ...) {
    char line[printfBufferSize];
    va_list args;
    va_start(args, format);
    int n = formatString(line, sizeof line, format, args);
    va_end(args);
    if (n > printfBufferSize - 1)
        n = printfBufferSize - 1;
    return write(line, n);
}
