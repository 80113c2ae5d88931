// The part of the IP layer not built yet: received datagrams give no control
// messages.
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsddrv/exports/ipv4_funcs.h"
#include "prom/driverapi/OsErrno.h"

int ip_defttl = IPDEFTTL;

void _ip_savecontrol(struct inpcb*, struct mbuf** mp, struct ip*, struct mbuf*) { *mp = nullptr; }
