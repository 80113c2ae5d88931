// Test frames for the chip models: a frame of one Ethernet type, filled.
#pragma once
#include <stdint.h>
#include <string.h>
#include <vector>

constexpr uint16_t arpType = 0x0608;  // 0x0806 in frame byte order

inline std::vector<uint8_t> frameOfType(uint16_t proto, size_t length, uint8_t fill = 0x5A) {
    std::vector<uint8_t> f(length, fill);
    memcpy(&f[12], &proto, 2);
    return f;
}
