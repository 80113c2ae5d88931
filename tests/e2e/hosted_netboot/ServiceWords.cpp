// The socket-address words of hosted_netboot_inet's services.
#include "tests/e2e/hosted_netboot/NetbootServices.h"

namespace NetbootServices {

// Converts between address and port words and a sockaddr_in, swapping the port's two bytes in each
// direction. A malformed word or a port outside 0 to 65535 returns false before *out is touched.
bool endpoint(const char* addressText, const char* portText, struct sockaddr_in* out) {
    long port;
    uint32_t at;
    if (!address(addressText, &at) || !number(portText, &port) || port < 0 || port > 65535)
        return false;
    *out = {};
    out->sin_len = sizeof *out;
    out->sin_family = AF_INET;
    // Port 80 (0x0050) is stored as 0x5000, which a little-endian host lays out in network order.
    out->sin_port = u_short((port & 0xFF) << 8 | port >> 8);
    out->sin_addr = at;
    return true;
}

std::string endpointText(const struct sockaddr_in& at) {
    unsigned port = (at.sin_port & 0xFF) << 8 | at.sin_port >> 8;
    return dotted(at.sin_addr) + ":" + std::to_string(port);
}

}  // namespace NetbootServices
