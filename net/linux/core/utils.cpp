// The dotted text of an IPv4 address, for the stack's messages.
#include "net/linux/include/layers.h"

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
