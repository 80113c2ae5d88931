// One multicast address of a channel, from its port's pool of 14.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct McAddr {
    McAddr* next;
    uint16_t addr[3];  // the 6 address bytes in frame order
    uint16_t pad0;
};

constexpr unsigned mcAddrPoolSize = 14;

#if defined(__i386__)
static_assert(sizeof(McAddr) == 12 && offsetof(McAddr, addr) == 4 && offsetof(McAddr, pad0) == 10, "McAddr layout");
#endif
