// Routes: the route record (its first words are the two radix nodes), the
// route cache of protocol control blocks, the tables by address family, the
// statistics and the functions of the routing table and the routing socket.
#pragma once
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/radix.h"
#include "net/bsd/sys/route_msg.h"
#include "net/bsd/sys/socket.h"

struct ifnet;
struct ifaddr;
struct ifmultiaddr;
struct mbuf;
struct socket;
struct sysctl_req;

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

#define rt_key(r) ((struct sockaddr*)((r)->rt_nodes->rn_key))
#define rt_mask(r) ((struct sockaddr*)((r)->rt_nodes->rn_mask))
#define rt_use rt_rmx.rmx_pksent

// The route cache of a protocol control block.
struct route {
    struct rtentry* ro_rt;
    struct sockaddr ro_dst;
};

struct rtstat {
    short rts_badredirect;
    short rts_dynamic;
    short rts_newgateway;
    short rts_unreach;
    short rts_wildcard;
};

// The addresses of a routing message, by RTAX_ index.
struct rt_addrinfo {
    int rti_addrs;
    struct sockaddr* rti_info[RTAX_MAX];
    int rti_flags;
    struct ifaddr* rti_ifa;
    struct ifnet* rti_ifp;
};

// Routing-socket listeners by the family they care for, and in all.
struct route_cb {
    int ip_count;
    int ip6_count;
    int ipx_count;
    int ns_count;
    int any_count;
};

#if defined(__i386__)
static_assert(sizeof(struct rtentry) == 148, "a route is 148 bytes");
static_assert(sizeof(struct route) == 20, "a route cache is 20 bytes");
static_assert(sizeof(struct rtstat) == 10, "five 16-bit counters");
#endif

// One head per address family (0 to 33); only families whose domain has a
// routing-table attach hook get one.
extern struct radix_node_head* rt_tables[AF_MAX + 1];
extern struct rtstat rtstat;
extern int rttrash;
extern struct route_cb route_cb;

// The table of a family, or null (also for a family beyond the array).
struct radix_node_head* rt_head(int family);
// The radix tree's key length, then a table for every registered domain with
// an attach hook.
void route_init(void);
// Forgets the tables, statistics and listener counts (not the routes).
void route_zero_statics(void);

// The owner's exported entries (`nf` slots 0 to 9 and 22).
int _rtinit(struct ifaddr* ifa, int cmd, int flags);
void _rtalloc(struct route* ro);
void _rtalloc_ign(struct route* ro, u_long ignflags);
struct rtentry* _rtalloc1(struct sockaddr* dst, int report, u_long ignflags);
void _rtfree(struct rtentry* rt);
int _rtrequest(int req, struct sockaddr* dst, struct sockaddr* gateway, struct sockaddr* netmask, int flags,
               struct rtentry** ret_nrt);
void _rtredirect(struct sockaddr* dst, struct sockaddr* gateway, struct sockaddr* netmask, int flags,
                 struct sockaddr* src, struct rtentry** rtp);
int _rtioctl(u_long req, caddr_t data, struct proc* p);
void _rt_missmsg(int type, struct rt_addrinfo* rtinfo, int flags, int error);
int _rt_setgate(struct rtentry* rt0, struct sockaddr* dst, struct sockaddr* gate);
struct ifaddr* _ifa_ifwithroute(int flags, struct sockaddr* dst, struct sockaddr* gateway);

// Routing-socket announcements.
void rt_ifmsg(struct ifnet* ifp);
void rt_newaddrmsg(int cmd, struct ifaddr* ifa, int error, struct rtentry* rt);
void rt_newmaddrmsg(int cmd, struct ifmultiaddr* ifma);

// The routing socket: the route domain (family 17) and its protocol output.
extern struct domain routedomain;
int route_output(struct mbuf* m, struct socket* so);
// The routing-table dump and interface listing: name[0] is not looked at,
// then family, operation (1 dump, 2 by flags, 3 interface list) and argument.
int sysctl_rtsock(int* name, u_int namelen, int setting, struct sysctl_req* req);
