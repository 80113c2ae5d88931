// The header request of a mode-1 send: the 14 bytes copied to the frame start.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ethhdr {
    uint8_t h_dest[6];
    uint8_t h_source[6];
    uint16_t h_proto;  // network byte order
};

struct SendReqInfo {
    uint16_t filler;
    ethhdr e_header;
};

static_assert(sizeof(ethhdr) == 14, "ethhdr is 14 bytes");
static_assert(sizeof(SendReqInfo) == 16 && offsetof(SendReqInfo, e_header) == 2, "SendReqInfo layout");
