// Ethernet frames and the Ethernet interface record: an interface followed
// by its hardware address.
#pragma once
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/if.h"

#define ETHER_ADDR_LEN 6
#define ETHER_HDR_LEN 14
#define ETHERMTU 1500
#define ETHERTYPE_IP 0x0800
#define ETHERTYPE_ARP 0x0806

// A destination family whose bytes hold the whole Ethernet header, source included.
#define pseudo_AF_HDRCMPLT 31

// Input numbers of the software interrupts for IP and ARP.
#define NETISR_IP 2
#define NETISR_ARP 18

// Fields in network byte order.
struct ether_header {
    u_char ether_dhost[ETHER_ADDR_LEN];
    u_char ether_shost[ETHER_ADDR_LEN];
    u_short ether_type;
};

struct ethercom {
    struct ifnet ec_if;
    u_char ac_enaddr[ETHER_ADDR_LEN];
    int ac_multicnt;
    void* ac_netgraph;
};

static_assert(sizeof(struct ether_header) == ETHER_HDR_LEN, "an Ethernet header is 14 bytes");
static_assert(offsetof(struct ethercom, ac_enaddr) == sizeof(struct ifnet), "the hardware address follows the interface");

// Inside "RoutingTable" ("IfNet" exports the rest through `infcns`).
int ether_output(struct ifnet* ifp, struct mbuf* m, struct sockaddr* dst, struct rtentry* rt0);
int ether_output_frame(struct ifnet* ifp, struct mbuf* m);
void ether_demux(struct ifnet* ifp, struct ether_header* eh, struct mbuf* m);
int ether_resolvemulti(struct ifnet* ifp, struct sockaddr** llsa, struct sockaddr* sa);
