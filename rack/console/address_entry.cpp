/*
 * Turns a typed IPv4 address into four bytes in network order, and such bytes back into text.
 */
#include "rack/console/address_entry.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "rack/lib/network.h"

namespace {

// unformat_address works on dotted quads of at most this length.
constexpr size_t entry_limit = 15;

}  // namespace

bool parse_address_entry(char* text, uint8_t address[4]) {
    if (text[0] == '\0' || strlen(text) > entry_limit)
        return false;
    unformat_address(text);
    return inet_pton(AF_INET, text, address) == 1;
}

const char* dotted_quad(const uint8_t address[4], char* text) {
    snprintf(text, 16, "%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
    return text;
}
