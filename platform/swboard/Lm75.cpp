/*
 * Answers the bus as a sensor: a write sets the register pointer and may load a limit, and a later
 * read returns whatever register the pointer still selects.
 */
#include "platform/swboard/Lm75.h"

namespace swboard {

bool Lm75::write(const uint8_t* bytes, size_t count)
{
    if (absent)
        return false;
    if (count >= 1)
        pointer_ = bytes[0] & 3;
    // A shorter write only moves the pointer, and a stuck bit blocks the value, not the pointer
    // move.
    if (count >= 3 && !(stuck & (1u << pointer_))) {
        uint16_t value = uint16_t(bytes[1] << 8 | bytes[2]);
        if (pointer_ == TOS)
            tos = value;
        else if (pointer_ == THYST)
            thyst = value;
    }
    return true;
}

bool Lm75::read(uint8_t* bytes, size_t count)
{
    if (absent)
        return false;
    // 25 degrees reads as 0x1900 and -5 as 0xFB00.
    uint16_t value = pointer_ == TOS     ? tos
                     : pointer_ == THYST ? thyst
                     : pointer_ == TEMPERATURE ? uint16_t(uint8_t(temperature) << 8)
                                               : 0;
    for (size_t k = 0; k < count; k++)
        bytes[k] = k == 0 ? uint8_t(value >> 8) : k == 1 ? uint8_t(value) : 0xFF;
    return true;
}

} // namespace swboard
