#include "prom/kernel/MemorySizing.h"
#include "prom/kernel/MemoryMap.h"

uint32_t memorySizeFromBios(uint16_t extendedKb, uint32_t memorySizeKb) {
    uint32_t fromExtended = uint32_t(extendedKb) * 1024 + 0x100000;
    uint32_t fromSize = memorySizeKb * 1024;
    return fromExtended > fromSize ? fromExtended : fromSize;
}

bool memoryLeavesWorkArea(uint32_t memoryBytes) { return memoryBytes > MemoryMap::workAreaStart; }

uint32_t workAreaSize(uint32_t memoryBytes) {
    uint32_t top = memoryBytes < MemoryMap::selectorLimit ? memoryBytes : MemoryMap::selectorLimit;
    return top > MemoryMap::workAreaStart ? top - MemoryMap::workAreaStart : 0;
}
