// Keyword match and the numeric argument readers of the command line.
#include "switchtest/Monitor.h"
#include "switchtest/Console.h"

namespace {

// A keyword is compared over at most this many characters.
constexpr unsigned keyword_compare_limit = 80;

int digit_value(char c, uint32_t base)
{
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    return (v >= 0 && uint32_t(v) < base) ? v : -1;
}

// Reads one number at inptr; the terminator is left unread. A value that does
// not fit in 32 bits fails.
int parse_number(uint32_t* hp, uint32_t base, unsigned max_digits, bool comma_ends)
{
    while (*inptr == ' ')
        inptr++;
    if (*inptr == 0)
        return 0;
    *hp = 0;
    for (unsigned digits = 1;; digits++) {
        int d = digit_value(*inptr, base);
        if (d < 0)
            return 0;
        if (*hp > (0xFFFFFFFFu - uint32_t(d)) / base)
            return 0;
        *hp = *hp * base + uint32_t(d);
        inptr++;
        char next = *inptr;
        if (next == 0 || next == ' ' || (comma_ends && next == ','))
            return 1;
        if (digits == max_digits)
            return 1;
    }
}

} // namespace

uint16_t pb_strcmp(const char* s1, const char* s2)
{
    while (*s1 == ' ')
        s1++;
    for (unsigned k = 0; k < keyword_compare_limit; k++) {
        if (s2[k] == 0)
            return (s1[k] == 0 || s1[k] == ' ') ? uint16_t(k) : 0;
        if (s1[k] == 0 || (s1[k] | 0x20) != (s2[k] | 0x20))
            return 0;
    }
    return 0;
}

int string2dec(uint32_t* hp) { return parse_number(hp, 10, 10, true); }

int string2hex(uint32_t* hp) { return parse_number(hp, 16, 8, false); }

int get_test_nr(uint32_t* nr)
{
    if (string2dec(nr))
        return 1;
    print_param_error();
    return 0;
}
