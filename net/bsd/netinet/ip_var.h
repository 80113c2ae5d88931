// The IPv4 header, and the IP layer's records that other layers hand to it.
#pragma once
#include "net/bsd/netinet/in.h"
#include "net/bsd/netinet/in_cksum.h"
#include "net/bsd/netinet/ip.h"
#include "net/bsd/netinet/ip_options.h"

struct ifnet;
struct in_multi;
struct mbuf;
struct route;
struct socket;
struct sockopt;
struct inpcb;

#define IP_MAX_MEMBERSHIPS 20

// Multicast options of a socket or of one datagram.
struct ip_moptions {
    struct ifnet* imo_multicast_ifp;
    u_char imo_multicast_ttl;
    u_char imo_multicast_loop;
    u_short imo_num_memberships;
    struct in_multi* imo_membership[IP_MAX_MEMBERSHIPS];
    u_long imo_multicast_vif;
};

// Output flags of ip_output.
#define IP_FORWARDING 0x1
#define IP_RAWOUTPUT 0x2
#define IP_ROUTETOIF 0x10  // SO_DONTROUTE
#define IP_ALLOWBROADCAST 0x20  // SO_BROADCAST

#define IP_DEFAULT_MULTICAST_TTL 1
#define IP_DEFAULT_MULTICAST_LOOP 1

#define IPDEFTTL 64
extern int ip_defttl;

#if defined(__i386__)
static_assert(sizeof(struct ip_moptions) == 92, "multicast options");
#endif

// The IP layer inside "IPv4Drv".
int _ip_output(struct mbuf* m, struct mbuf* opt, struct route* ro, int flags, struct ip_moptions* imo);
void ip_init(void);
void ip_slowtimo(void);
void ip_drain(void);
int _ip_ctloutput(struct socket* so, struct sockopt* sopt);
uint32_t _iptime(void);
void _ip_savecontrol(struct inpcb* inp, struct mbuf** mp, struct ip* ip, struct mbuf* m);
void _ip_freemoptions(struct ip_moptions* imo);
void _icmp_error(struct mbuf* n, int type, int code, uint32_t dest, struct ifnet* destifp);
void icmp_input(struct mbuf* m, int off, int proto);
extern u_char inetctlerrmap[];
