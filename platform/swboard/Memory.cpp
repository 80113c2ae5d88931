/*
 * Applies data-line faults and inverted bits on reads, so the stored words stay intact, while
 * aliased address bits are dropped on reads and writes alike.
 */
#include "platform/swboard/Memory.h"

namespace swboard {

uint32_t FaultyMemory::read(uint32_t offset, unsigned width)
{
    if (!faults.any())
        return RamDevice::read(offset, width);
    offset &= ~faults.alias;
    unsigned lane = offset & 3;
    if (lane + width > 4)
        return RamDevice::read(offset, width);
    uint32_t word_offset = offset - lane;
    uint32_t word = RamDevice::read(word_offset, 4);
    word = (word | faults.stuck_high) & ~faults.stuck_low;
    if (faults.bad_words.count(word_offset))
        word ^= 1;
    // Lane 0 is the most significant byte: one byte at lane 0 shifts by 24, two bytes at lane 2 by
    // 0.
    unsigned shift = 8 * (4 - lane - width);
    uint32_t mask = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
    return (word >> shift) & mask;
}

void FaultyMemory::write(uint32_t offset, unsigned width, uint32_t value)
{
    RamDevice::write(offset & ~faults.alias, width, value);
}

} // namespace swboard
