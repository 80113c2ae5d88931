/*
 * Passes malloc and free to the driver allocator, ignoring the type and flag arguments.
 */
#include "net/bsd/sys/bsd_malloc.h"
#include "prom/driverapi/KoralDriverApi.h"

void* malloc(unsigned long size, int, int) { return Koral_driverAllocate(static_cast<unsigned>(size)); }

void free(void* addr, int) {
    if (addr)
        Koral_driverDeallocate(addr);
}
