// Raw IP sockets of the transport driver "InetProtos": whole datagrams of
// one protocol number, sent and received with their IP header.
#pragma once
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/sys/protosw.h"

struct sockaddr;
struct sockopt;
struct sysctl_req;

extern struct inpcbhead ripcb;
extern struct inpcbinfo ripcbinfo;
extern struct pr_usrreqs rip_usrreqs;
extern u_long rip_sendspace;
extern u_long rip_recvspace;

void rip_init(void);
// Every raw block that matches the datagram's protocol and addresses gets it.
void rip_input(struct mbuf* m, int off, int proto);
// Sends a datagram to dst (network order), behind a header built here unless
// the block has the header-included option; the chain is consumed.
int rip_output(struct mbuf* m, struct socket* so, uint32_t dst);
int rip_ctloutput(struct socket* so, struct sockopt* sopt);
// An interface address gone down loses its routes; one come up gets them back.
void rip_ctlinput(int cmd, struct sockaddr* sa, void* vip);
// The listing of the raw blocks; setting is non-zero for a request that
// tries to change it.
int rip_pcblist(int setting, struct sysctl_req* req);
