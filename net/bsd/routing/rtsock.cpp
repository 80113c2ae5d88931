// Routing-socket announcements of interface changes. With no routing-socket
// listener in this stack there is no one to tell.
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/route.h"

void rt_ifmsg(struct ifnet*) {}
void rt_newmaddrmsg(int, struct ifmultiaddr*) {}
