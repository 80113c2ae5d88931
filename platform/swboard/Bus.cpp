/*
 * Keeps values most significant byte first: 0x1234 written at width 2 stores 0x12, then 0x34.
 * Offset plus width must stay within size().
 */
#include "platform/swboard/Bus.h"

namespace swboard {

uint32_t RamDevice::read(uint32_t offset, unsigned width)
{
    uint32_t value = 0;
    for (unsigned k = 0; k < width; k++)
        value = value << 8 | bytes_[offset + k];
    return value;
}

void RamDevice::write(uint32_t offset, unsigned width, uint32_t value)
{
    for (unsigned k = 0; k < width; k++)
        bytes_[offset + k] = uint8_t(value >> (8 * (width - 1 - k)));
}

} // namespace swboard
