// The UDP header and the overlay of the IP header that carries the
// pseudo-header for the checksum.
#pragma once
#include "net/bsd/netinet/ip.h"

struct udphdr {
    u_short uh_sport;
    u_short uh_dport;
    u_short uh_ulen;
    u_short uh_sum;
};

// The IP header seen as the pseudo-header: zeros, protocol, UDP length,
// source and destination.
struct ipovly {
    u_char ih_x1[9];
    u_char ih_pr;
    u_short ih_len;
    uint32_t ih_src;
    uint32_t ih_dst;
} __attribute__((packed));

struct udpiphdr {
    struct ipovly ui_i;
    struct udphdr ui_u;
} __attribute__((packed));

static_assert(sizeof(struct udphdr) == 8, "a UDP header is 8 bytes");
static_assert(sizeof(struct ipovly) == 20 && sizeof(struct udpiphdr) == 28, "IP and UDP headers are 28 bytes");
