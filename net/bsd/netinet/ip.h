// The IPv4 header (RFC 791) as it stands in a datagram. Packed: a received
// header lies wherever the link layer left it (two bytes off a word boundary
// behind an Ethernet header).
#pragma once
#include <stdint.h>
#include "net/bsd/sys/bsd_types.h"

struct ip {
    u_char ip_vhl;  // version 4 in the high nibble, header words in the low
    u_char ip_tos;
    u_short ip_len;
    u_short ip_id;
    u_short ip_off;
    u_char ip_ttl;
    u_char ip_p;
    u_short ip_sum;
    uint32_t ip_src;
    uint32_t ip_dst;
} __attribute__((packed));

#define IP_VERSION 4
#define IP_VHL_HL(vhl) ((vhl) & 0x0f)
#define IP_VHL_V(vhl) ((vhl) >> 4)
#define IP_VHL_BORING 0x45

// Fragment offset field: flags and the offset in 8-byte units.
#define IP_RF 0x8000  // reserved
#define IP_DF 0x4000
#define IP_MF 0x2000
#define IP_OFFMASK 0x1fff

#define IP_MAXPACKET 65535

static_assert(sizeof(struct ip) == 20, "an IPv4 header is 20 bytes");
