// A driver's 8 KB object pool: device objects, ROM images, media objects.
// A bump allocator; nothing is ever freed. Each driver has its own, named by
// a tag that gives its out-of-memory message.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <new>
#include "prom/driverapi/KoralDriverApi.h"

template <class Tag>
class EthObjectPool {
public:
    static constexpr uint32_t poolSize = 8192;
    // n bytes on an 8-byte boundary, or null (with the message) when the pool is spent.
    static void* allocate(uint32_t n) {
        uint32_t start = (top + 7) & ~7u;
        if (n > poolSize || start > poolSize - n) {
            Koral_driverPrintf("%s", Tag::outOfMemory);
            return nullptr;
        }
        top = start + n;
        return &pool[start];
    }
    static uint32_t used() { return top; }
    static void reset() { top = 0; }  // tests only: an empty pool

private:
    alignas(8) static inline uint8_t pool[poolSize];
    static inline uint32_t top = 0;
};

// Placement of a driver object in a pool: a null result when it is spent.
#define ETH_POOL_NEW(Pool, Type, ...)                                                          \
    ([&]() -> Type* {                                                                          \
        void* at_ = Pool::allocate(sizeof(Type));                                              \
        return at_ ? new (at_) Type(__VA_ARGS__) : nullptr;                                    \
    }())
