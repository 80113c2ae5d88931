// Internet protocol control blocks of the transport driver "InetProtos".
#pragma once
#include "net/bsd/netinet/in.h"
#include "net/bsd/sys/bsd_queue.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/vm_zone.h"

struct inpcb;
struct inpcbport;
struct ip_moptions;
struct mbuf;
struct socket;
LIST_HEAD(inpcbhead, inpcb);
LIST_HEAD(inpcbporthead, inpcbport);

// A route cache with room for an address longer than an Internet one.
struct in_route {
    struct route ro;
    char ro_room[12];
};

// An address slot: the last four bytes hold the IPv4 address.
struct in_addr_slot {
    uint32_t pad[3];
    uint32_t addr;
};

struct inpcb {
    LIST_ENTRY(inpcb) inp_hash;
    u_short inp_fport;  // network order
    u_short inp_lport;
    LIST_ENTRY(inpcb) inp_list;
    uint32_t inp_flow;
    struct in_addr_slot inp_dependfaddr;
    struct in_addr_slot inp_dependladdr;
    caddr_t inp_ppcb;
    struct inpcbinfo* inp_pcbinfo;
    struct socket* inp_socket;
    int inp_flags;
    struct in_route inp_dependroute;
    u_char inp_vflag;
    u_char inp_ip_ttl;
    u_char inp_ip_p;
    u_char inp_ip_tos;
    struct mbuf* inp_options;
    struct ip_moptions* inp_moptions;
    uint32_t inp_depend6[9];  // the IPv6 fields, unused
    LIST_ENTRY(inpcb) inp_portlist;
    struct inpcbport* phd_pcb;
    u_quad_t inp_gencnt;
};
#define inp_faddr inp_dependfaddr.addr
#define inp_laddr inp_dependladdr.addr
#define inp_route inp_dependroute.ro
#define INP_IPV4 0x1
// Route flag of clones to delete when their last control block lets go.
#define RTF_DELCLONE 0x80

struct inpcbport {
    LIST_ENTRY(inpcbport) phd_hash;
    struct inpcbhead phd_pcblist;
    u_short phd_port;
};

struct inpcbinfo {
    struct inpcbhead* listhead;
    struct inpcbhead* hashbase;
    u_long hashmask;
    struct inpcbporthead* porthashbase;
    u_long porthashmask;
    u_short lastport;
    u_short lastlow;
    u_short lasthi;
    vm_zone_t ipi_zone;
    u_int ipi_count;
    u_quad_t ipi_gencnt;
};

#if defined(__i386__)
static_assert(sizeof(struct inpcb) == 172, "a control block is 172 bytes");
static_assert(offsetof(struct inpcb, inp_dependroute) == 72 && offsetof(struct inpcb, inp_vflag) == 104,
              "inpcb layout");
static_assert(sizeof(struct inpcbport) == 16, "a port head is 16 bytes");
#endif

#define sotoinpcb(so) (static_cast<struct inpcb*>((so)->so_pcb))

int in_pcballoc(struct socket* so, struct inpcbinfo* pcbinfo, struct proc* p);
void in_pcbdetach(struct inpcb* inp);
void in_pcbremlists(struct inpcb* inp);
