// Network byte order fields read and written at any byte position of a frame.
#pragma once
#include <stdint.h>

inline uint16_t getNet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t getNet32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void putNet16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}
inline void putNet32(uint8_t* p, uint32_t value) {
    putNet16(p, static_cast<uint16_t>(value >> 16));
    putNet16(p + 2, static_cast<uint16_t>(value));
}
// A 16-bit value as its two bytes read in memory order: an Ethernet type as
// NetUser::proto holds it.
inline uint16_t netOrder16(uint16_t value) {
    uint8_t bytes[2];
    putNet16(bytes, value);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
