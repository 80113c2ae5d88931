// The image's allocation, as the stack calls it.
#pragma once
#include <stddef.h>
#ifdef PROM_BUILD_HOSTED
#include <stdlib.h>
#else
extern "C" void* malloc(size_t size);
extern "C" void free(void* block);
#endif
