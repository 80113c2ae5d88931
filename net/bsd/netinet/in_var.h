// Internet addresses of interfaces and multicast memberships (inside
// "IPv4Drv"; other drivers reach them through `ipv4_funcs`).
#pragma once
#include "net/bsd/netinet/in.h"
#include "net/bsd/sys/if.h"

// Describes the Internet side of an interface: its addresses, its multicast memberships, and the
// ioctl requests that change them. An in_ifaddr begins with the generic ifaddr, so ifatoia and
// IA_SIN can cast from one to the other; that member has to stay first. Addresses hang on
// in_ifaddrhead and memberships on in_multihead; icmp_reflect walks the address list directly to
// choose a source. Byte order differs from field to field, so check it before comparing or copying
// values.
struct in_ifaddr {
    struct ifaddr ia_ifa;
    u_long ia_net;  // host order
    u_long ia_netmask;
    u_long ia_subnet;
    u_long ia_subnetmask;
    uint32_t ia_netbroadcast;  // network order
    TAILQ_ENTRY(in_ifaddr) ia_link;
    struct sockaddr_in ia_addr;
    struct sockaddr_in ia_dstaddr;  // the destination, or the broadcast address
    struct sockaddr_in ia_sockmask;
};
#define ia_ifp ia_ifa.ifa_ifp
#define ia_flags ia_ifa.ifa_flags
#define ia_broadaddr ia_dstaddr
#define IA_SIN(ia) (&((struct in_ifaddr*)(ia))->ia_addr)
#define ifatoia(ifa) ((struct in_ifaddr*)(ifa))

TAILQ_HEAD(in_ifaddrhead, in_ifaddr);

// The prefix-length request.
struct if_laddrreq {
    char iflr_name[IFNAMSIZ];
    u_int flags;
#define IFLR_PREFIX 0x8000
    u_int prefixlen;
    struct sockaddr_storage_in {
        u_char ss_len;
        u_char ss_family;
        char ss_data[126];
    } addr, dstaddr;
};

// The add-or-change request.
struct in_aliasreq {
    char ifra_name[IFNAMSIZ];
    struct sockaddr_in ifra_addr;
    struct sockaddr_in ifra_broadaddr;
// One field for both: a point-to-point interface has a destination where a broadcast interface has
// a broadcast address.
#define ifra_dstaddr ifra_broadaddr
    struct sockaddr_in ifra_mask;
};

// IGMP's router record of an interface.
struct router_info {
    struct ifnet* rti_ifp;
    int rti_type;  // IGMP_V1_ROUTER or IGMP_V2_ROUTER
    int rti_time;
    struct router_info* rti_next;
};

struct in_multi {
    LIST_ENTRY(in_multi) inm_link;
    uint32_t inm_addr;  // network order
    struct ifnet* inm_ifp;
    struct ifmultiaddr* inm_ifma;
    u_int inm_timer;
    u_int inm_state;
    struct router_info* inm_rti;
};
LIST_HEAD(in_multihead, in_multi);

#if defined(__i386__)
// Checked for i386 only, because pointer members make some of the sizes depend on the platform.
static_assert(sizeof(struct in_ifaddr) == 120, "an Internet address record is 120 bytes");
static_assert(offsetof(struct in_ifaddr, ia_addr) == 72, "in_ifaddr layout");
static_assert(sizeof(struct in_multi) == 32, "a membership record is 32 bytes");
static_assert(sizeof(struct router_info) == 16, "a router record is 16 bytes");
static_assert(sizeof(struct in_aliasreq) == 64, "the add-or-change request is 64 bytes");
static_assert(sizeof(struct if_laddrreq) == 0x118, "the prefix-length request is 280 bytes");
#endif

// The request numbers carry the argument size in their upper half: 0x8118691B holds 0x118, the 280
// bytes of if_laddrreq, and 0x8040691A holds 0x40, the 64 bytes of in_aliasreq. Resizing a struct
// therefore changes its number.
#define SIOCALIFADDR 0x8118691B
#define SIOCGLIFADDR 0xC118691C
#define SIOCDLIFADDR 0x8118691D
#define SIOCSIFDSTADDR 0x8020690E
#define SIOCDIFADDR 0x80206919
#define SIOCAIFADDR 0x8040691A
#define SIOCGIFDSTADDR 0xC0206922

#define IFA_ROUTE 0x01  // the address's interface route is installed

extern struct in_ifaddrhead in_ifaddrhead;
extern struct in_multihead in_multihead;
extern int in_interfaces;

// Export slots 0, 9, 11 and 12 of `ipv4_funcs`.
struct socket;
struct proc;
int _in_control(struct socket* so, u_long cmd, caddr_t data, struct ifnet* ifp, struct proc* p);
void _in_ifscrub(struct ifnet* ifp, struct in_ifaddr* ia);
int _in_localaddr(struct in_addr in);
int _in_broadcast(struct in_addr in, struct ifnet* ifp);

int in_ifinit(struct ifnet* ifp, struct in_ifaddr* ia, struct sockaddr_in* sin, int scrub);
// Takes the address in network order; icmp_reflect passes ip_src unconverted.
int in_canforward(uint32_t in);
int in_mask2len(const uint32_t* mask);
void in_len2mask(uint32_t* mask, int len);
void in_socktrim(struct sockaddr_in* ap);
struct in_multi* in_addmulti(uint32_t group, struct ifnet* ifp);
void in_delmulti(struct in_multi* inm);
// The interface-address code's statics back to their start.
void in_zero_statics(void);
void in_multi_zero_statics(void);
