/*
 * Hands out 8-byte-aligned pieces of one static array by moving an offset upward; pieces are not
 * returned singly, only reset rewinds them together.
 */
#include "prom/ether/tulip/TulipMem.h"
#include "prom/driverapi/KoralDriverApi.h"

alignas(8) uint8_t TulipMem::pool[TulipMem::poolSize];
uint32_t TulipMem::top;

void* TulipMem::allocate(uint32_t n) {
    uint32_t start = (top + 7) & ~7u;
    // Testing n first keeps poolSize - n from wrapping below zero.
    if (n > poolSize || start > poolSize - n) {
        Koral_driverPrintf("TulipMem::allocate:outOf memory when allocating\n");
        return nullptr;
    }
    top = start + n;
    return &pool[start];
}

void TulipMem::reset() { top = 0; }
