// The driver's 8 KB object pool: device objects, EEPROM images and media
// managers. A bump allocator; nothing is ever freed.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <new>

class EeproMem {
public:
    static constexpr uint32_t poolSize = 8192;
    // n bytes on an 8-byte boundary, or null (with the message) when the pool is spent.
    static void* allocate(uint32_t n);
    static void reset();  // tests only: an empty pool

private:
    alignas(8) static uint8_t pool[poolSize];
    static uint32_t top;
};

#define EEPRO_NEW(Type, ...)                                                                   \
    ([&]() -> Type* {                                                                          \
        void* at_ = EeproMem::allocate(sizeof(Type));                                          \
        return at_ ? new (at_) Type(__VA_ARGS__) : nullptr;                                    \
    }())
