// ARP over Ethernet (RFC 826): the packet, the per-neighbour record and the
// settings, inside "IPv4Drv".
#pragma once
#include "net/bsd/netinet/in.h"
#include "net/bsd/sys/bsd_queue.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_ether.h"

struct mbuf;
struct rtentry;

// An Ethernet interface's hardware address, after its interface record.
#define IF_LLADDR(ifp) (reinterpret_cast<struct ethercom*>(ifp)->ac_enaddr)

#define ARPHRD_ETHER 1
#define ARPHRD_IEEE802 6
#define ARPOP_REQUEST 1
#define ARPOP_REPLY 2

// The fixed part of every ARP packet.
struct arphdr {
    u_short ar_hrd;
    u_short ar_pro;
    u_char ar_hln;
    u_char ar_pln;
    u_short ar_op;
};
#define arphdr_len(ap) (int(sizeof(struct arphdr)) + 2 * (ap)->ar_hln + 2 * (ap)->ar_pln)

// The packet for IPv4 over Ethernet.
struct ether_arp {
    struct arphdr ea_hdr;
    u_char arp_sha[6];
    u_char arp_spa[4];
    u_char arp_tha[6];
    u_char arp_tpa[4];
};
#define arp_hrd ea_hdr.ar_hrd
#define arp_pro ea_hdr.ar_pro
#define arp_hln ea_hdr.ar_hln
#define arp_pln ea_hdr.ar_pln
#define arp_op ea_hdr.ar_op

// An Internet address for ARP lookups: its "other" word asks for published
// (proxy) entries.
struct sockaddr_inarp {
    u_char sin_len;
    u_char sin_family;
    u_short sin_port;
    uint32_t sin_addr;
    uint32_t sin_srcaddr;
    u_short sin_tos;
    u_short sin_other;
};
#define SIN_PROXY 1

struct llinfo_arp {
    LIST_ENTRY(llinfo_arp) la_le;
    struct rtentry* la_rt;
    struct mbuf* la_hold;  // the chain waiting for resolution
    long la_asked;         // requests sent since the last answer
};
LIST_HEAD(llinfo_arp_head, llinfo_arp);

#if defined(__i386__)
static_assert(sizeof(struct ether_arp) == 28, "an ARP packet is 28 bytes");
static_assert(sizeof(struct llinfo_arp) == 20, "an ARP record is 20 bytes");
static_assert(sizeof(struct sockaddr_inarp) == 16, "an ARP lookup address is 16 bytes");
#endif

// Settings (seconds, tries, switches).
extern int arpt_prune;
extern int arpt_keep;
extern int arpt_down;
extern int arp_maxtries;
extern int useloopback;
extern int arp_proxyall;

extern struct llinfo_arp_head llinfo_arp;
extern struct ifqueue arpintrq;
extern int arp_inuse, arp_allocated, arpinit_done;

// Export slots 15 and 16.
void _arp_ifinit(struct ifnet* ifp, struct ifaddr* ifa);
int _arpresolve(struct ifnet* ifp, struct rtentry* rt, struct mbuf* m, struct sockaddr* dst, u_char* desten,
                struct rtentry* rt0);
void arp_rtrequest(int req, struct rtentry* rt, struct sockaddr* sa);
void arpintr(void);
void arp_zero_statics(void);
// ARP's messages: all go to the stack's discarding log.
void arp_log(const char* format, ...);
