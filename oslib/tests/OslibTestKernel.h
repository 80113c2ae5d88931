// The test kernel as oslib's tests use it: oslib's run-time entries under the
// names the host32 archive gives them, and a kernel that can run out of memory.
#pragma once
#include <stddef.h>
#include "platform/koral/TestKernel.h"

extern "C" {
void* oslib_Znwj(size_t size);
void* oslib_Znaj(size_t size);
void oslib_ZdlPv(void* block);
void oslib_ZdaPv(void* block);
void* oslib_malloc(size_t size);
void oslib_free(void* block);
void* oslib_get_tls(int* key);
int oslib_set_tls(void* value, void (*destructor)(void*), int* key);
void oslib_cxa_pure_virtual();
}

// While it exists, the kernel's allocation slot grants `granted` more blocks
// and then refuses (returns 0).
class AllocationLimit {
public:
    AllocationLimit(TestKernel& kernel, int granted);
    ~AllocationLimit();
    int refused() const { return refusedCount; }

private:
    static void* allocate(unsigned size, void* caller);
    TestKernel& kernel;
    void* (*original)(unsigned, void*);
    static AllocationLimit* active;
    int remaining;
    int refusedCount = 0;
};
