// Internet addresses (network byte order) and their classes.
#pragma once
#include <stdint.h>

struct in_addr {
    uint32_t s_addr;
};

// Host-order address tests.
#define IN_CLASSD(a) (((uint32_t)(a) & 0xf0000000u) == 0xe0000000u)
#define IN_MULTICAST(a) IN_CLASSD(a)
