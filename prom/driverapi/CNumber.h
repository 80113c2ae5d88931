// Numbers in C notation for the commands that drivers run (the driver C
// library has no strtol).
#pragma once

// The value of a hexadecimal digit (either case), or -1.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The number at the start of `text` as strtol reads it, leading blanks
// aside: an optional sign, then with base 0 a leading "0x" for hexadecimal or
// "0" for octal, else decimal; reading stops at the first character that is
// no digit of the base. *end, when given, points behind what was read.
long readCNumber(const char* text, int base, const char** end = nullptr);
