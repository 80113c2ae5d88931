// The argument words of hosted_netboot_inet's services.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "platform/hosted/netboot/NetbootServices.h"
#include "prom/driverapi/DottedAddress.h"

namespace NetbootServices {

bool number(const char* text, long* out) {
    char* end;
    *out = strtol(text, &end, 0);
    // Empty text fails the first test and trailing characters fail the second, so "12x" is
    // refused; out is written even then.
    return *text && !*end;
}

bool address(const char* text, uint32_t* out) {
    uint8_t bytes[4];
    if (!parseDottedAddress(text, bytes))
        return false;
    memcpy(out, bytes, 4);
    return true;
}

bool endpoint(const char* addressText, const char* portText, struct sockaddr_in* out) {
    long port;
    uint32_t at;
    if (!address(addressText, &at) || !number(portText, &port) || port < 0 || port > 65535)
        return false;
    *out = {};
    out->sin_len = sizeof *out;
    out->sin_family = AF_INET;
    // Swaps the two bytes into network order on a little-endian host: 8080 is 0x1F90 and is stored
    // as 0x901F.
    out->sin_port = u_short((port & 0xFF) << 8 | port >> 8);
    // Needs no swap, because address() copied the four bytes in the order they were written.
    out->sin_addr = at;
    return true;
}

std::string dotted(uint32_t networkOrder) {
    uint8_t b[4];
    memcpy(b, &networkOrder, 4);
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

std::string endpointText(const struct sockaddr_in& at) {
    // Undoes the swap in endpoint(): 0x901F becomes 0x1F90, printed as 8080.
    unsigned port = (at.sin_port & 0xFF) << 8 | at.sin_port >> 8;
    return dotted(at.sin_addr) + ":" + std::to_string(port);
}

}  // namespace NetbootServices
