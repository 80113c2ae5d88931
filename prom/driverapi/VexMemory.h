// One memory segment handed to the loaded image.
#pragma once
#include <stdint.h>
#include <stddef.h>

// Single bits to be combined: cacheable data memory is 1 | 4 = 5.
enum VexProperties : uint32_t {
    VexCacheable         = 1,
    VexInstructionMemory = 2,
    VexDataMemory        = 4,
    VexMappedHwAddress   = 8,
};

// A node of the list that starts at PromInterface::memorySegments. The i386 checks fix its layout
// because the loaded image reads the same bytes.
struct VexMemory {
    uint32_t phys_address;
    uint32_t virt_address;
    uint32_t size;
    uint32_t propertiesFlag;
    VexMemory* next;
};

#if defined(__i386__)
// Four 32-bit words and a 4-byte pointer.
static_assert(sizeof(VexMemory) == 20, "VexMemory is 20 bytes");
static_assert(offsetof(VexMemory, propertiesFlag) == 12 && offsetof(VexMemory, next) == 16,
              "VexMemory layout");
#endif
