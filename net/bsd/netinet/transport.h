// The transport protocols' switch entries that are placeholders until TCP
// is built: TCP sockets are refused.
#pragma once
#include "net/bsd/sys/protosw.h"

extern struct pr_usrreqs tcp_usrreqs;
void tcp_input(struct mbuf* m, int off, int proto);
void tcp_ctlinput(int cmd, struct sockaddr* sa, void* vip);
int tcp_ctloutput(struct socket* so, struct sockopt* sopt);
void tcp_init(void);
void tcp_slowtimo(void);
void tcp_drain(void);
