/*
 * Converts between the words of a test command and binary values: the readers return false on
 * malformed text, and the writers build the strings that services print.
 */
#include "platform/hosted/prom/ServiceText.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "prom/driverapi/DottedAddress.h"

namespace ServiceText {

bool number(const char* text, long* out) {
    char* end;
    *out = strtol(text, &end, 0);
    return *text && !*end;
}

bool address(const char* text, uint32_t* out) {
    uint8_t bytes[4];
    if (!parseDottedAddress(text, bytes))
        return false;
    memcpy(out, bytes, 4);
    return true;
}

bool unhex(const char* text, std::vector<uint8_t>* out) {
    size_t n = strlen(text);
    // An odd digit count is refused before anything is appended; empty text succeeds and appends
    // nothing.
    if (n % 2)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        char* end;
        long v = strtol(pair, &end, 16);
        // A bad pair stops the loop, but the bytes of earlier pairs stay in out, so callers must
        // discard it on false.
        if (*end)
            return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

std::string dotted(uint32_t addr) {
    uint8_t b[4];
    // Reads the bytes in memory order, matching address(), so the text comes out right on either
    // byte order.
    memcpy(b, &addr, 4);
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

std::string hex(const uint8_t* data, size_t length) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", data[i]);
        text += pair;
    }
    return text;
}

}  // namespace ServiceText
