// The driver's 8 KB object pool: device objects, ROM copies, media objects
// and reset sequences. A bump allocator; nothing is ever freed.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <new>

class TulipMem {
public:
    static constexpr uint32_t poolSize = 8192;
    // n bytes on an 8-byte boundary, or null (with the message) when the pool is spent.
    static void* allocate(uint32_t n);
    static uint32_t used() { return top; }
    static void reset();  // tests only: an empty pool

private:
    alignas(8) static uint8_t pool[poolSize];
    static uint32_t top;
};

// Placement of driver objects in the pool: a null result when it is spent.
#define TULIP_NEW(Type, ...)                                                                   \
    ([&]() -> Type* {                                                                          \
        void* at_ = TulipMem::allocate(sizeof(Type));                                          \
        return at_ ? new (at_) Type(__VA_ARGS__) : nullptr;                                    \
    }())
