// Network interfaces of the stack: the interface record, its addresses and
// multicast memberships, and the five-word queue of interface output and
// protocol input.
#pragma once
#include "net/bsd/sys/bsd_queue.h"
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/socket.h"

// Describes an interface as one record of state, counters and driver entry points, tied to lists
// of its addresses and multicast memberships. The stack reaches a driver through the function
// pointers in that record, so different kinds of interface can sit behind the same calls. Waiting
// packets are chained through m_nextpkt by the queue macros, which need the full mbuf definition
// wherever they are used.
struct mbuf;
struct rtentry;
struct rt_addrinfo;
struct ifnet;

#define IFF_UP 0x1
#define IFF_BROADCAST 0x2
#define IFF_DEBUG 0x4
#define IFF_LOOPBACK 0x8
#define IFF_POINTOPOINT 0x10
#define IFF_SMART 0x20
#define IFF_RUNNING 0x40
#define IFF_NOARP 0x80
#define IFF_PROMISC 0x100
#define IFF_ALLMULTI 0x200
#define IFF_OACTIVE 0x400
#define IFF_SIMPLEX 0x800
#define IFF_LINK0 0x1000
#define IFF_LINK1 0x2000
#define IFF_LINK2 0x4000
// This is the sign bit of the 16-bit if_flags. Flags 0x8843 widen to 0xFFFF8843 as an int, so test
// bits with & instead of comparing whole values.
#define IFF_MULTICAST 0x8000

// What SIOCSIFFLAGS keeps of the old flags and takes of the requested ones.
#define IFF_CANTCHANGE 0x8E72
// The exact 16-bit complement of IFF_CANTCHANGE, so each flag comes from one side only. With old
// flags 0x8843 and a request of 0, the old side keeps 0x8842 and only IFF_UP is cleared.
#define IFF_CHANGEABLE 0x718D

#define IFT_ETHER 6
#define IFT_LOOP 24

struct ifqueue {
    struct mbuf* ifq_head;
    struct mbuf* ifq_tail;
    int ifq_len;
    int ifq_maxlen;
    int ifq_drops;
};

// A limit of 0 makes even an empty queue count as full. IF_ENQUEUE does not look at the limit, so
// the caller tests this first.
#define IF_QFULL(ifq) ((ifq)->ifq_len >= (ifq)->ifq_maxlen)
// Only counts the loss; the packet still belongs to the caller, who has to free it.
#define IF_DROP(ifq) ((ifq)->ifq_drops++)
// Appends one packet, not a list, because its m_nextpkt is cleared. The tail decides whether the
// queue is empty: A then B gives head A, A linked to B, tail B, length 2. Arguments are evaluated
// several times, and nothing here holds off interrupts.
#define IF_ENQUEUE(ifq, m)                 \
    do {                                   \
        (m)->m_nextpkt = 0;                \
        if ((ifq)->ifq_tail == 0)          \
            (ifq)->ifq_head = (m);         \
        else                               \
            (ifq)->ifq_tail->m_nextpkt = (m); \
        (ifq)->ifq_tail = (m);             \
        (ifq)->ifq_len++;                  \
    } while (0)
// Sets m to the oldest packet, or to null when the queue is empty. Taking the last one must also
// clear the tail, or the next IF_ENQUEUE would link behind a packet that has already left.
#define IF_DEQUEUE(ifq, m)                       \
    do {                                         \
        (m) = (ifq)->ifq_head;                   \
        if (m) {                                 \
            if (((ifq)->ifq_head = (m)->m_nextpkt) == 0) \
                (ifq)->ifq_tail = 0;             \
            (m)->m_nextpkt = 0;                  \
            (ifq)->ifq_len--;                    \
        }                                        \
    } while (0)

// The interface data block, copied whole into routing-socket messages.
struct if_data {
    u_char ifi_type;
    u_char ifi_physical;
    u_char ifi_addrlen;
    u_char ifi_hdrlen;
    u_char ifi_recvquota;
    u_char ifi_xmitquota;
    // Fills the byte fields up to 8, so that the i386 block is 8 + 16 * 4 + 8 = 80 bytes.
    u_char ifi_pad[2];
    u_long ifi_mtu;
    u_long ifi_metric;
    u_long ifi_baudrate;
    u_long ifi_ipackets;
    u_long ifi_ierrors;
    u_long ifi_opackets;
    u_long ifi_oerrors;
    u_long ifi_collisions;
    u_long ifi_ibytes;
    u_long ifi_obytes;
    u_long ifi_imcasts;
    u_long ifi_omcasts;
    u_long ifi_iqdrops;
    u_long ifi_noproto;
    u_long ifi_hwassist;
    u_long ifi_unused;
    struct timeval ifi_lastchange;
};

TAILQ_HEAD(ifnethead, ifnet);
TAILQ_HEAD(ifaddrhead, ifaddr);
LIST_HEAD(ifmultihead, ifmultiaddr);
TAILQ_HEAD(ifprefixhead, ifprefix);

// A variable named ifnet is declared further down, so the type has to be written "struct ifnet".
// The record is also the first member of ethercom, whose hardware address must follow it directly.
struct ifnet {
    void* if_softc;
    const char* if_name;
    TAILQ_ENTRY(ifnet) if_link;
    struct ifaddrhead if_addrhead;
    int if_pcount;
    u_short if_index;
    short if_unit;
    short if_timer;
    short if_flags;
    struct if_data if_data;
    struct ifmultihead if_multiaddrs;
    int if_amcount;
    int (*if_output)(struct ifnet*, struct mbuf*, struct sockaddr*, struct rtentry*);
    // Receives no packet, unlike if_output; what is to be sent has to be found through the record,
    // as in if_snd.
    void (*if_start)(struct ifnet*);
    int (*if_ioctl)(struct ifnet*, u_long, caddr_t);
    void (*if_watchdog)(struct ifnet*);
    void (*if_init)(void*);
    int (*if_resolvemulti)(struct ifnet*, struct sockaddr**, struct sockaddr*);
    struct ifqueue if_snd;
    struct ifprefixhead if_prefixhead;
};

// These names are macros: ifp->if_mtu becomes ifp->if_data.ifi_mtu. They also replace any variable
// or member of the same name after this header is included.
#define if_mtu if_data.ifi_mtu
#define if_type if_data.ifi_type
#define if_physical if_data.ifi_physical
#define if_addrlen if_data.ifi_addrlen
#define if_hdrlen if_data.ifi_hdrlen
#define if_metric if_data.ifi_metric
#define if_baudrate if_data.ifi_baudrate
#define if_ipackets if_data.ifi_ipackets
#define if_ierrors if_data.ifi_ierrors
#define if_opackets if_data.ifi_opackets
#define if_oerrors if_data.ifi_oerrors
#define if_collisions if_data.ifi_collisions
#define if_ibytes if_data.ifi_ibytes
#define if_obytes if_data.ifi_obytes
#define if_imcasts if_data.ifi_imcasts
#define if_omcasts if_data.ifi_omcasts
#define if_iqdrops if_data.ifi_iqdrops
#define if_noproto if_data.ifi_noproto
#define if_lastchange if_data.ifi_lastchange

struct ifaddr {
    struct sockaddr* ifa_addr;
    struct sockaddr* ifa_dstaddr;  // the destination, or the broadcast address
    struct sockaddr* ifa_netmask;
    struct ifnet* ifa_ifp;
    TAILQ_ENTRY(ifaddr) ifa_link;
    void (*ifa_rtrequest)(int, struct rtentry*, struct sockaddr*);
    u_short ifa_flags;
    u_int ifa_refcnt;
    int ifa_metric;
    int (*ifa_claim_addr)(struct ifaddr*, struct sockaddr*);
};
// Shares storage with the destination address, so setting one replaces the other.
#define ifa_broadaddr ifa_dstaddr

struct ifmultiaddr {
    LIST_ENTRY(ifmultiaddr) ifma_link;
    struct sockaddr* ifma_addr;
    struct sockaddr* ifma_lladdr;
    struct ifnet* ifma_ifp;
    u_int ifma_refcount;
    void* ifma_protospec;
};

#if defined(__i386__)
static_assert(sizeof(struct if_data) == 80, "the interface data block is 80 bytes");
static_assert(sizeof(struct ifqueue) == 20, "an interface queue is five words");
#endif

// The interface list and its arrays, by index.
extern struct ifnethead ifnet;
extern int if_index;
// Indexed by an interface's own if_index member, a u_short, which limits usable indexes to 65535.
// The global int if_index is a separate object.
extern struct ifaddr** ifnet_addrs;
extern struct ifnet** ifindex2ifnet;
extern int ifqmaxlen;

// Inside "RoutingTable" (the exported ones are reached elsewhere through `nf`).
void ifinit(void* unused);
void if_detach(struct ifnet* ifp);
void if_up(struct ifnet* ifp);
void if_down(struct ifnet* ifp);
void if_route(struct ifnet* ifp, int flag, int fam);
void if_unroute(struct ifnet* ifp, int flag, int fam);
void if_qflush(struct ifqueue* ifq);
// Has the timeout_t signature of callout.h, so it can be passed to timeout() without a cast.
void if_slowtimo(void* arg);
int ifpromisc(struct ifnet* ifp, int pswitch);
// The SIOCGIFCONF worker keeps the name of the record it fills.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int ifconf(u_long cmd, caddr_t data);
#pragma GCC diagnostic pop
int if_setlladdr(struct ifnet* ifp, const u_char* lladdr, int len);
void link_rtrequest(int cmd, struct rtentry* rt, struct sockaddr* sa);
struct ifqueue* get_intrq(int number);
int family_enqueue(int family, struct mbuf* m);
void if_zero_statics(void);
void netisr_zero_statics(void);
void intrq_zero_statics(void);
void handle_softnet(void* unused);

// The loopback interface "lo0".
extern struct ifnet loif;
void loopattach(void* unused);
// Matches the if_output pointer, as loioctl matches if_ioctl and lortrequest matches
// ifa_rtrequest; change the signatures together.
int looutput(struct ifnet* ifp, struct mbuf* m, struct sockaddr* dst, struct rtentry* rt);
int loioctl(struct ifnet* ifp, u_long cmd, caddr_t data);
void lortrequest(int cmd, struct rtentry* rt, struct sockaddr* sa);

// Protocol input queues mirrored by the family table.
extern struct ifqueue* ipintrq;
extern int ipintrq_present;
