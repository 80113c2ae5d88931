// The Internet checksum (RFC 1071): the ones' complement of the ones'
// complement sum of 16-bit words in network order.
#pragma once
#include <stdint.h>

// The folded ones' complement sum of `length` bytes (an odd last byte is
// padded with zero), added to `sum`; not complemented, so partial sums chain.
uint32_t internetSum(const uint8_t* data, uint32_t length, uint32_t sum = 0);
// The checksum of the bytes, chained onto `sum`: the value for the header
// field, or 0 when a block that holds its own checksum is intact.
uint16_t internetChecksum(const uint8_t* data, uint32_t length, uint32_t sum = 0);
