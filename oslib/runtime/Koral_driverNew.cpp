// The language run time's allocation and release entries, routed to the
// kernel table's alloc and dealloc slots with the caller's return address.
// A failed allocation yields 0; no entry throws. The names of the old
// compiler (__builtin_new and friends) are exported beside today's, so a
// module built by it links against the same entries.
#include "oslib/runtime/Koral_driverNew.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
KoralKernelInterface& kernelCalls() { return *Koral_getPromInterface()->osCalls; }

inline void* allocate(size_t size, void* caller) { return kernelCalls().alloc(size, caller); }

inline void release(void* block, void* caller) {
    if (block)
        kernelCalls().dealloc(block, caller);
}
}  // namespace

#define CALLER __builtin_return_address(0)

extern "C" {
void* malloc(size_t size) { return allocate(size, CALLER); }
void free(void* block) { release(block, CALLER); }

void* oldBuiltinNew(size_t size) __asm__("__builtin_new");
void* oldBuiltinVecNew(size_t size) __asm__("__builtin_vec_new");
void oldBuiltinDelete(void* block) __asm__("__builtin_delete");
void oldBuiltinVecDelete(void* block) __asm__("__builtin_vec_delete");
void* oldBuiltinNew(size_t size) { return allocate(size, CALLER); }
void* oldBuiltinVecNew(size_t size) { return allocate(size, CALLER); }
void oldBuiltinDelete(void* block) { release(block, CALLER); }
void oldBuiltinVecDelete(void* block) { release(block, CALLER); }

// A call through an unfilled virtual slot: the module is broken, stop.
void __cxa_pure_virtual() {
    Koral_driverReloadRequest("pure virtual function called");
    for (;;) {
    }
}
}

void* operator new(size_t size) { return allocate(size, CALLER); }
void* operator new[](size_t size) { return allocate(size, CALLER); }
void operator delete(void* block) noexcept { release(block, CALLER); }
void operator delete[](void* block) noexcept { release(block, CALLER); }
void operator delete(void* block, size_t) noexcept { release(block, CALLER); }
void operator delete[](void* block, size_t) noexcept { release(block, CALLER); }
