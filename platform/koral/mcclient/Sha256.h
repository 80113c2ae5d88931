// SHA-256 (FIPS 180-4), for the multicast client's module digests.
#pragma once
#include <stdint.h>

class Sha256 {
public:
    static constexpr int digestSize = 32;

    Sha256();
    void update(const uint8_t* data, uint32_t length);
    void final(uint8_t digest[digestSize]);
    // The digest of `length` bytes as 64 lowercase hexadecimal characters and
    // a NUL; `between` (when given) is called after each step of `stepSize` bytes.
    static constexpr uint32_t stepSize = 65536;
    static void hex(const uint8_t* data, uint32_t length, char text[2 * digestSize + 1],
                    void (*between)() = nullptr);

private:
    void block(const uint8_t* chunk);

    uint32_t state[8];
    uint8_t buffer[64];
    uint32_t buffered = 0;
    uint64_t total = 0;
};
