/*
 * Takes the sign, settles the base, then gathers digits until a character does not fit.
 */
#include "prom/driverapi/CNumber.h"

long readCNumber(const char* text, int base, const char** end) {
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (base == 0) {
        base = 10;
        if (text[0] == '0') {
            base = 8;
            // "0x1F" skips its prefix and reads 31; "017" keeps its zero, which adds nothing, and
            // reads 15.
            if (text[1] == 'x' || text[1] == 'X') {
                base = 16;
                text += 2;
            }
        }
    }
    unsigned long value = 0;
    for (;; ++text) {
        int digit = hexDigitValue(*text);
        if (digit < 0 || digit >= base)
            break;
        value = value * unsigned(base) + unsigned(digit);
    }
    if (end)
        *end = text;
    return negative ? -long(value) : long(value);
}
