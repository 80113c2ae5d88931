// The PROM image's global allocation: new, delete, malloc and free all go
// through the boot administrator's pointers. Only the freestanding image has
// these; hosted test programs keep their own allocator. `new` can return 0
// (the image is built with -fcheck-new).
#include "prom/kernel/BootAdm.h"
#include <stddef.h>

#define CALLER __builtin_return_address(0)

void* operator new(size_t size) { return BootAdm::alloc(size, CALLER); }
void* operator new[](size_t size) { return BootAdm::alloc(size, CALLER); }
void operator delete(void* pointer) noexcept { BootAdm::dealloc(pointer, CALLER); }
void operator delete[](void* pointer) noexcept { BootAdm::dealloc(pointer, CALLER); }
void operator delete(void* pointer, size_t) noexcept { BootAdm::dealloc(pointer, CALLER); }
void operator delete[](void* pointer, size_t) noexcept { BootAdm::dealloc(pointer, CALLER); }

extern "C" {
void* malloc(size_t size) { return BootAdm::alloc(size, CALLER); }
void free(void* pointer) { BootAdm::dealloc(pointer, CALLER); }
}
