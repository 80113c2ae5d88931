// The kernel allocation of the stack, in the BSD kernel's form: blocks from the
// driver-kernel API's allocation (the PROM heap under the PROM). Nothing waits.
#pragma once
#include <stddef.h>

#define M_WAITOK 0x0000
#define M_NOWAIT 0x0001

// Allocation types (kept for the callers' shape; all come from one heap).
#define M_TEMP 0
#define M_MBUF 1
#define M_ZONE 2
#define M_CALLOUT 3
#define M_HASH 4
#define M_KVM 5
#define M_RTABLE 6
#define M_IFADDR 7
#define M_IFMADDR 8
#define M_PCB 9

void* malloc(unsigned long size, int type, int flags);
void free(void* addr, int type);
