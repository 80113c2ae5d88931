// The PROM heap: one circular, address-ordered first-fit free list of 8-byte
// units that grows from the work area and never gives memory back to it.
#pragma once
#include <stdint.h>

// At least `size` bytes aligned to 8, or 0 (a size above the largest request,
// or a heap that has seen a corrupted free list).
void* DeepkMalloc(uint32_t size);
// Returns a block; a null pointer and a block that is already free do nothing.
void DeepkFree(void* pointer);

// The kernel-slot entry points: the heap with interrupts disabled around each call.
void* PromAlloc(uint32_t size, void* caller);
void PromDealloc(void* pointer, void* caller);
void* PromBlockAlloc(uint32_t* sizePointer, int count, const char* name);
void PromBlockDealloc(void* pointer, int count);

class PromHeap {
public:
    struct Header {
        Header* next;   // the next free block, while this one is free
        uint32_t size;  // in units, this header included
    };
    static constexpr uint32_t unit = sizeof(Header);
    static constexpr uint32_t growthUnits = 128;
    // Larger requests would need more than 4 GB of units: refused.
    static constexpr uint32_t largestRequest = 0xFFFFFFF0;

    static Header _membase;  // size 0: anchors the free list
    static Header* _avail;   // where the next search starts; 0 until first use
    static bool _badlist;    // a release found the free list inconsistent

    // Forgets every block: the empty heap of power-on (start-up and tests).
    static void reset();
};

#if defined(__i386__)
static_assert(sizeof(PromHeap::Header) == 8, "a heap unit is 8 bytes");
#endif
