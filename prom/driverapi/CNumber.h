// Numbers in C notation for the commands that drivers run (the driver C
// library has no strtol).
#pragma once

// The number at the start of `text` as strtol reads it, leading blanks
// aside: an optional sign, then with base 0 a leading "0x" for hexadecimal or
// "0" for octal, else decimal; reading stops at the first character that is
// no digit of the base. *end, when given, points behind what was read.
long readCNumber(const char* text, int base, const char** end = nullptr);
