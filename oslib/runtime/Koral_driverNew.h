// Allocation of KORAL-side modules: every block comes from the driver
// allocation service and is charged to the code that asked for it.
#pragma once
#include <stddef.h>

extern "C" {
void* malloc(size_t size);
void free(void* block);
void __cxa_pure_virtual();
}
