// Placeholders of the transport protocols not built yet: control inputs do
// nothing, and TCP sockets take the empty user-request table, so the socket
// layer refuses them.
#include "net/bsd/netinet/transport.h"
#include "net/bsd/sys/mbuf.h"
#include "prom/driverapi/OsErrno.h"

struct pr_usrreqs tcp_usrreqs;

void tcp_ctlinput(int, struct sockaddr*, void*) {}
