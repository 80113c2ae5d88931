// Routes: the route record (its first words are the two radix nodes), the
// tables by address family and the route flags.
#pragma once
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/radix.h"
#include "net/bsd/sys/route_msg.h"
#include "net/bsd/sys/socket.h"

struct ifnet;
struct ifaddr;
struct mbuf;
struct rt_addrinfo;

struct rtentry {
    struct radix_node rt_nodes[2];
    struct sockaddr* rt_gateway;
    long rt_refcnt;
    u_long rt_flags;
    struct ifnet* rt_ifp;
    struct ifaddr* rt_ifa;
    struct sockaddr* rt_genmask;
    caddr_t rt_llinfo;
    struct rt_metrics rt_rmx;
    struct rtentry* rt_gwroute;
    int (*rt_output)(struct ifnet*, struct mbuf*, struct sockaddr*, struct rtentry*);
    struct rtentry* rt_parent;
    void* rt_spare;
};

// A route cache of a protocol (its route and the destination it is for).
struct route {
    struct rtentry* ro_rt;
    struct sockaddr ro_dst;
};

#define rt_key(r) ((struct sockaddr*)((r)->rt_nodes->rn_key))
#define rt_mask(r) ((struct sockaddr*)((r)->rt_nodes->rn_mask))

#if defined(__i386__)
static_assert(sizeof(struct rtentry) == 148, "a route is 148 bytes");
#endif

#define RTF_REJECT 0x8
#define RTF_DYNAMIC 0x10
#define RTF_MODIFIED 0x20
#define RTF_DONE 0x40
#define RTF_CLONING 0x100
#define RTF_LLINFO 0x400
#define RTF_BLACKHOLE 0x1000
#define RTF_XRESOLVE 0x200
#define RTF_PROTO2 0x4000
#define RTF_PROTO1 0x8000
#define RTF_PRCLONING 0x10000
#define RTF_WASCLONED 0x20000
#define RTF_PROTO3 0x40000
#define RTF_LOCAL 0x200000
#define RTF_BROADCAST 0x400000
#define RTF_MULTICAST 0x800000

#define RTM_RESOLVE 0xb
#define RTM_NEWMADDR 0xf

// Locked metrics.
#define RTV_MTU 0x1
#define RTM_DELMADDR 0x10


// One head per address family (0 to 33); only families whose domain has a
// routing-table attach hook get one.
extern struct radix_node_head* rt_tables[AF_MAX + 1];
// The radix tree's key length, then a table for every registered domain with
// an attach hook.
void route_init(void);
void route_zero_statics(void);

// Routing-socket announcements.
struct ifmultiaddr;
void rt_ifmsg(struct ifnet* ifp);
void rt_newmaddrmsg(int cmd, struct ifmultiaddr* ifma);
