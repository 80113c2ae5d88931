// One loadable section as the loader and the relocator exchange it.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct VexRelocatorSectionDescr {
    enum Kind { code = 0, data = 1, zeroFilled = 2, readOnly = 3 };
    static constexpr int nameSize = 12;

    uint32_t kind;
    char name[nameSize];  // cut to 12 bytes, then without a NUL
    char* body;           // contents inside the image (0 for zero-filled); relocated here
    uint32_t alignment;
    uint32_t size;
    uint32_t loadAddress;  // filled in by the loader: where the section executes
};
static_assert(sizeof(void*) != 4 || sizeof(VexRelocatorSectionDescr) == 32, "i386 descriptor size");
static_assert(offsetof(VexRelocatorSectionDescr, name) == 4, "descriptor name");
static_assert(sizeof(void*) != 4 || offsetof(VexRelocatorSectionDescr, loadAddress) == 28, "load address");
