// Control blocks: binding, connecting, the hashes and lookups, and the
// notifications that ICMP's control input fans out.
#pragma once
#include "net/bsd/netinet/in_pcb.h"

struct proc;
struct sockaddr;
struct sockaddr_in;

#define INPLOOKUP_WILDCARD 1

// Control-input commands: source quench, message size, host dead and the
// redirects, and the number of commands the error map covers.
constexpr int PRC_QUENCH = 4;
constexpr int PRC_MSGSIZE = 5;
constexpr int PRC_HOSTDEAD = 6;
constexpr int PRC_REDIRECT_NET = 14;
constexpr int PRC_REDIRECT_TOSHOST = 17;
constexpr int inetctlerrmapSize = 21;

// Both hashes index by host-order ports; the address hash mixes in the
// foreign address as the word of its bytes in memory order.
#define INP_PCBHASH(faddr, lport, fport, mask) \
    (((faddr) ^ ((faddr) >> 16) ^ ntohs(u_short((lport) ^ (fport)))) & (mask))
#define INP_PCBPORTHASH(lport, mask) (ntohs(lport) & (mask))

int in_pcbbind(struct inpcb* inp, struct sockaddr* nam, struct proc* p);
int in_pcbladdr(struct inpcb* inp, struct sockaddr* nam, struct sockaddr_in** plocal_sin);
int in_pcbconnect(struct inpcb* inp, struct sockaddr* nam, struct proc* p);
void in_pcbdisconnect(struct inpcb* inp);
int in_setsockaddr(struct socket* so, struct sockaddr** nam);
int in_setpeeraddr(struct socket* so, struct sockaddr** nam);
struct inpcb* in_pcblookup_local(struct inpcbinfo* pcbinfo, uint32_t laddr, u_short lport, int wild_okay);
struct inpcb* in_pcblookup_hash(struct inpcbinfo* pcbinfo, uint32_t faddr, u_short fport, uint32_t laddr,
                                u_short lport, int wildcard, struct ifnet* ifp);
int in_pcbinshash(struct inpcb* inp);
void in_pcbrehash(struct inpcb* inp);
void in_pcbnotify(struct inpcbhead* head, struct sockaddr* dst, u_short fport, uint32_t laddr, u_short lport,
                  int cmd, void (*notify)(struct inpcb*, int));
void in_losing(struct inpcb* inp);
void in_rtchange(struct inpcb* inp, int error);
