// The send half of IPv4 inside "IPv4Drv": checksum flags of outgoing
// packets and the helpers of output.
#pragma once
#include "net/bsd/netinet/ip.h"

struct ifnet;
struct mbuf;
struct sockaddr_in;

// Packet-header checksum flags: what is wanted, and what an interface does.
#define CSUM_IP 0x01
#define CSUM_TCP 0x02
#define CSUM_UDP 0x04
#define CSUM_FRAGMENT 0x10
#define CSUM_DELAY_DATA (CSUM_TCP | CSUM_UDP)
#define CSUM_DELAY_IP CSUM_IP

// Stores the transport checksum that was left for later, at the offset the
// packet header holds (lengths in host order).
void in_delayed_cksum(struct mbuf* m);
// Loops a copy of an outgoing multicast datagram back into input.
void ip_mloopback(struct ifnet* ifp, struct mbuf* m, struct sockaddr_in* dst, int hlen);
