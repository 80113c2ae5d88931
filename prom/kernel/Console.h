// The boot console above the UART driver: polled output with a carriage
// return after every newline.
#pragma once
#include <stdint.h>

class Console {
public:
    static int write(const char* buffer, int length);
    static int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void put_char(int ch);

    static constexpr int printfBufferSize = 256;

private:
    static void writePoll(const char* buffer, int length);
};
