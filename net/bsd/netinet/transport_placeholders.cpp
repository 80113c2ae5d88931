// Placeholders of the transport protocols not built yet: inputs free the
// chain, control inputs do nothing, and raw sockets take the empty
// user-request table, so the socket layer refuses them.
#include "net/bsd/netinet/transport.h"
#include "net/bsd/sys/mbuf.h"
#include "prom/driverapi/OsErrno.h"

struct pr_usrreqs rip_usrreqs;

void rip_input(struct mbuf* m, int, int) { m_freem(m); }
void rip_ctlinput(int, struct sockaddr*, void*) {}
int rip_ctloutput(struct socket*, struct sockopt*) { return osErrNoProtocolOption; }
void rip_init(void) {}
