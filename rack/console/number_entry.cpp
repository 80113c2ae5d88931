/*
 * Turns the typed text of a number prompt into a 32-bit value, checks its range and stores it. A
 * refused entry leaves the target untouched.
 */
#include "rack/console/number_entry.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

#include "rack/lib/console_log.h"

namespace {

constexpr unsigned wrong_value_pause_ms = 1000;

}  // namespace

int read_decimal(const char* text, int32_t* value) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    // Checked by hand because strtoll would also take leading blanks, a "+" or trailing text. This
    // line refuses an empty text and a lone "-".
    if (!isdigit((unsigned char)digits[0]))
        return 0;
    for (const char* at = digits; *at; at++)
        if (!isdigit((unsigned char)*at))
            return 0;
    // strtoll sets errno on overflow but never clears it.
    errno = 0;
    long long number = strtoll(text, nullptr, 10);
    if (errno != 0 || number < INT32_MIN || number > INT32_MAX)
        return 0;
    *value = (int32_t)number;
    return 1;
}

int store_number(console_session& session, int32_t* target, uint32_t below, int32_t shift) {
    int32_t value = 0;
    // The limit applies before the shift: with below 16 and shift -1, "5" stores 4 and "16" is
    // refused. As unsigned, -1 becomes 4294967295 and fails.
    if (!read_decimal(session.prompt, &value) || (below != 0 && (uint32_t)value >= below)) {
        print_out("\r\n Wrong value\r\n");
        console_pause(wrong_value_pause_ms);
        return 0;
    }
    *target = value + shift;
    return 1;
}
