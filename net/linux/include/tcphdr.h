// The 20-byte TCP header (little-endian bit order of the flag word).
#pragma once
#include <stdint.h>

struct tcphdr {
    uint16_t source;
    uint16_t dest;
    uint32_t seq;
    uint32_t ack_seq;
    uint16_t res1 : 4, doff : 4, fin : 1, syn : 1, rst : 1, psh : 1, ack : 1, urg : 1, res2 : 2;
    uint16_t window;
    uint16_t check;
    uint16_t urg_ptr;
};
static_assert(sizeof(tcphdr) == 20, "TCP header is 20 bytes");
