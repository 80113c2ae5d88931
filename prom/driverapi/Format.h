// printf-style formatting for the PROM's console lines: %s %d %i %u %x %X %c %p %%,
// flags # 0 - + and space, width, precision, and the h and l length modifiers.
#pragma once
#include <stdarg.h>
#include <stdint.h>

// Formats into `buffer` (at most size - 1 characters and a terminating zero when
// size > 0) and returns the length the whole text needs, as vsnprintf does.
int formatString(char* buffer, uint32_t size, const char* format, va_list args);
int formatStringArgs(char* buffer, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
