/*
 * Reads four decimal numbers strictly and stores them only once the whole text has passed, so a
 * failure leaves the caller's address untouched.
 */
#include "prom/driverapi/DottedAddress.h"

bool parseDottedAddress(const char* text, uint8_t address[4]) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        if (*text < '0' || *text > '9')
            return false;
        unsigned value = 0;
        for (int digits = 0; *text >= '0' && *text <= '9'; ++text, ++digits) {
            value = value * 10 + static_cast<unsigned>(*text - '0');
            // Leading zeros count too: "0001" fails at its fourth digit, "256" by its value.
            if (value > 255 || digits >= 3)
                return false;
        }
        bytes[i] = static_cast<uint8_t>(value);
        if (i < 3 && *text++ != '.')
            return false;
    }
    if (*text)
        return false;
    for (int i = 0; i < 4; ++i)
        address[i] = bytes[i];
    return true;
}
