// The receive half of IPv4 inside "IPv4Drv": the input queue, the protocol
// index and the option processing that input does.
#pragma once
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip.h"
#include "net/bsd/sys/route.h"

struct mbuf;

#define IPPROTO_MAX 256
#define IFT_FAITH 0x38  // faithful-translation interfaces
#define IFT_UNITSERVICE 0x3a

// Checksum flags of a received packet.
#define CSUM_IP_CHECKED 0x100
#define CSUM_IP_VALID 0x200
#define CSUM_DATA_VALID 0x400  // csum_data holds the data's sum
#define CSUM_PSEUDO_HDR 0x800  // ... with the pseudo-header in it

extern struct ifqueue myintrq;
extern u_char ip_protox[IPPROTO_MAX];
extern u_short ip_id;
extern struct route ipforward_rt;

void ipintr(void);
void ip_input(struct mbuf* m);
// 1 when the options consumed the datagram (dropped or answered), else 0.
int ip_dooptions(struct mbuf* m);
// The interface has joined the group (a membership with its protocol record).
bool ip_ismember(struct ifnet* ifp, uint32_t group);
// The interface address that leads to dst, or null without a route.
struct in_ifaddr* ip_rtaddr(uint32_t dst);
