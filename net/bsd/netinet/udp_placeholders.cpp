// UDP input until it is built: datagrams are freed, ICMP reports ignored.
#include "net/bsd/netinet/udp_var.h"
#include "net/bsd/sys/mbuf.h"

void udp_input(struct mbuf* m, int, int) { m_freem(m); }
void udp_ctlinput(int, struct sockaddr*, void*) {}
