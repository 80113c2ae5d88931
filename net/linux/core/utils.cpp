// The dotted text of an IPv4 address and back, for the stack's messages.
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/udp.h"

char* in_ntoa(uint32_t in) {
    static char buff[18];
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in);
    char* at = buff;
    for (int i = 0; i < 4; ++i) {
        unsigned value = bytes[i];
        if (value >= 100)
            *at++ = char('0' + value / 100);
        if (value >= 10)
            *at++ = char('0' + value / 10 % 10);
        *at++ = char('0' + value % 10);
        *at++ = i < 3 ? '.' : '\0';
    }
    return buff;
}

// Up to four fields shifted in from the left; a field's characters are
// taken as digits unchecked, missing fields count 0.
uint32_t in_aton(const char* text) {
    uint32_t host = 0;
    for (int i = 0; i < 4; ++i) {
        host <<= 8;
        if (*text) {
            uint32_t value = 0;
            while (*text && *text != '.')
                value = value * 10 + uint32_t(*text++ - '0');
            if (*text == '.')
                ++text;
            host |= value & 0xFF;
        }
    }
    return net32(host);
}
