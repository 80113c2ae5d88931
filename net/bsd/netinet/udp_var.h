// UDP of the transport driver "InetProtos".
#pragma once
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/sys/protosw.h"

struct udpstat {
    u_long udps_ipackets;
    u_long udps_hdrops;
    u_long udps_badsum;
    u_long udps_nosum;
    u_long udps_badlen;
    u_long udps_noport;
    u_long udps_noportbcast;
    u_long udps_fullsock;
    u_long udpps_pcbcachemiss;
    u_long udpps_pcbhashmiss;
    u_long udps_opackets;
    u_long udps_fastout;
    u_long udps_noportmcast;
};

#if defined(__i386__)
static_assert(sizeof(struct udpstat) == 13 * 4, "13 UDP counters");
#endif

extern struct inpcbhead udb;
extern struct inpcbinfo udbinfo;
extern struct udpstat udpstat;
extern struct pr_usrreqs udp_usrreqs;
extern u_long udp_sendspace;
extern u_long udp_recvspace;

extern int udpcksum;

struct proc;
void udp_init(void);
void udp_input(struct mbuf* m, int off, int proto);
void udp_ctlinput(int cmd, struct sockaddr* sa, void* vip);
// Sets the socket's error and wakes its readers and writers.
void udp_notify(struct inpcb* inp, int error);
// Sends one datagram; the chain and the control chain are consumed.
int udp_output(struct inpcb* inp, struct mbuf* m, struct sockaddr* addr, struct mbuf* control, struct proc* p);
