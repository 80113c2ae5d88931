#include "prom/kernel/BootAdm.h"
#include "prom/kernel/PromHeap.h"

// Constant-initialised: static constructors may allocate before any of them runs.
void* (*BootAdm::alloc)(uint32_t, void*) = PromAlloc;
void (*BootAdm::dealloc)(void*, void*) = PromDealloc;
void* (*BootAdm::blockAlloc)(uint32_t*, int, const char*) = PromBlockAlloc;
void (*BootAdm::blockDealloc)(void*, int) = PromBlockDealloc;
