// IPv4 options (RFC 791): their numbers and layout, a socket's stored
// options, and the functions that copy, insert, strip, validate and reverse them.
#pragma once
#include "net/bsd/netinet/ip.h"

struct mbuf;

#define IPOPT_COPIED(o) ((o) & 0x80)
#define IPOPT_EOL 0
#define IPOPT_NOP 1
#define IPOPT_RR 7
#define IPOPT_TS 68
#define IPOPT_LSRR 131
#define IPOPT_SSRR 137

// Offsets inside an option: number, length, pointer; the pointer's least value.
#define IPOPT_OPTVAL 0
#define IPOPT_OLEN 1
#define IPOPT_OFFSET 2
#define IPOPT_MINOFF 4

#define MAX_IPOPTLEN 40

// A socket's options as stored: the first-hop address, then the option bytes.
struct ipoption {
    uint32_t ipopt_dst;
    char ipopt_list[MAX_IPOPTLEN];
};

// The source route saved from the last received datagram, for a reply.
struct ip_srcrt_saved {
    uint32_t dst;  // the datagram's source
    char nop;
    char srcopt[3];  // number, length, pointer
    uint32_t route[MAX_IPOPTLEN / 4];
};
static_assert(sizeof(struct ip_srcrt_saved) == 48, "saved source route");

extern int ip_nhops;
extern struct ip_srcrt_saved ip_srcrt;

// Copies the options that belong in every fragment from ip's header to jp's,
// pads them to a multiple of 4 and returns their length.
int ip_optcopy(struct ip* ip, struct ip* jp);
// Puts a socket's options (an ipoption mbuf) behind the header of m, whose
// total length is in host order; *phlen gets the new header length.
struct mbuf* ip_insertoptions(struct mbuf* m, struct mbuf* opt, int* phlen);
// Removes the options from the first mbuf of a received datagram.
void _ip_stripoptions(struct mbuf* m, struct mbuf* mopt);
// Validates and stores a socket's options in *pcbopt; m is consumed.
int ip_pcbopts(int optname, struct mbuf** pcbopt, struct mbuf* m);
// Keeps a received source-route option and the datagram's source.
void save_rte(u_char* option, uint32_t src);
// The saved source route reversed for a reply, or null.
struct mbuf* _ip_srcroute(void);
