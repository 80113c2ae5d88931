/*
 * Sums bytes as big-endian pairs, whatever the host's byte order; only the last block of a chain
 * may have an odd length.
 */
#include "prom/driverapi/InternetChecksum.h"

uint32_t internetSum(const uint8_t* data, uint32_t length, uint32_t sum) {
    for (; length > 1; data += 2, length -= 2)
        sum += uint32_t(data[0]) << 8 | data[1];
    if (length)
        sum += uint32_t(data[0]) << 8;
    // Folding can carry again: 0x1FFFF gives 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

uint16_t internetChecksum(const uint8_t* data, uint32_t length, uint32_t sum) {
    return static_cast<uint16_t>(~internetSum(data, length, sum) & 0xFFFF);
}
