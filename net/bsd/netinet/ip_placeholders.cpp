// The parts of the IP layer that are not built yet: input and output take the
// chain and free it, the option and ICMP calls answer as if nothing was asked.
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsddrv/exports/ipv4_funcs.h"
#include "prom/driverapi/OsErrno.h"

int ip_defttl = IPDEFTTL;

int _ip_ctloutput(struct socket*, struct sockopt*) { return osErrNoProtocolOption; }
void _ip_savecontrol(struct inpcb*, struct mbuf** mp, struct ip*, struct mbuf*) { *mp = nullptr; }
void _ip_freemoptions(struct ip_moptions*) {}
