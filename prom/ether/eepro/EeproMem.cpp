/*
 * Bump allocation from one fixed pool, emptied only as a whole.
 */
#include "prom/ether/eepro/EeproMem.h"
#include "prom/driverapi/KoralDriverApi.h"

alignas(8) uint8_t EeproMem::pool[EeproMem::poolSize];
uint32_t EeproMem::top;

void* EeproMem::allocate(uint32_t n) {
    uint32_t start = (top + 7) & ~7u;
    // Checking n first keeps poolSize - n from wrapping below zero.
    if (n > poolSize || start > poolSize - n) {
        Koral_driverPrintf("eeproMem::allocate:outOf memory when allocating\n");
        return nullptr;
    }
    top = start + n;
    return &pool[start];
}

void EeproMem::reset() { top = 0; }
