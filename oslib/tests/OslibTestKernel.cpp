/*
 * Replaces the test kernel's allocation slot with a counting function while a limit exists. That
 * static function finds its object through active, so only one limit can be in force at a time.
 */
#include "oslib/tests/OslibTestKernel.h"

AllocationLimit* AllocationLimit::active;

AllocationLimit::AllocationLimit(TestKernel& limited, int granted)
    : kernel(limited), original(limited.table.alloc), remaining(granted) {
    active = this;
    kernel.table.alloc = allocate;
}

AllocationLimit::~AllocationLimit() {
    kernel.table.alloc = original;
    active = nullptr;
}

void* AllocationLimit::allocate(unsigned size, void* caller) {
    if (active->remaining <= 0) {
        ++active->refusedCount;
        return nullptr;
    }
    --active->remaining;
    return active->original(size, caller);
}
