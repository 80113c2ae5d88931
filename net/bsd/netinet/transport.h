// The transport protocols' switch entries that are placeholders until TCP
// and raw IP are built: inputs free the chain, TCP and raw sockets are
// refused.
#pragma once
#include "net/bsd/sys/protosw.h"

extern struct pr_usrreqs tcp_usrreqs;
extern struct pr_usrreqs rip_usrreqs;
void tcp_input(struct mbuf* m, int off, int proto);
void tcp_ctlinput(int cmd, struct sockaddr* sa, void* vip);
int tcp_ctloutput(struct socket* so, struct sockopt* sopt);
void tcp_init(void);
void tcp_slowtimo(void);
void tcp_drain(void);
void rip_input(struct mbuf* m, int off, int proto);
void rip_ctlinput(int cmd, struct sockaddr* sa, void* vip);
int rip_ctloutput(struct socket* so, struct sockopt* sopt);
void rip_init(void);
