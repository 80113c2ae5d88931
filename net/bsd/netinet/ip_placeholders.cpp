// The parts of the IP layer that are not built yet: input and output take the
// chain and free it, the option and ICMP calls answer as if nothing was asked.
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsddrv/exports/ipv4_funcs.h"
#include "prom/driverapi/OsErrno.h"

int ip_defttl = IPDEFTTL;
u_char inetctlerrmap[PRC_NCMDS] = {
    0, 0, 0, 0, 0, osErrMessageTooLong, osErrHostDown, osErrHostUnreachable, osErrHostUnreachable,
    osErrHostUnreachable, osErrConnectionRefused, osErrConnectionRefused, osErrMessageTooLong,
    osErrHostUnreachable, 0, 0, 0, 0, 0, 0, osErrNoProtocolOption, osErrConnectionRefused,
};

void icmp_input(struct mbuf* m, int, int) { m_freem(m); }
int _ip_ctloutput(struct socket*, struct sockopt*) { return osErrNoProtocolOption; }
uint32_t _iptime(void) { return 0; }
void _ip_savecontrol(struct inpcb*, struct mbuf** mp, struct ip*, struct mbuf*) { *mp = nullptr; }
void _ip_freemoptions(struct ip_moptions*) {}
void _icmp_error(struct mbuf* n, int, int, uint32_t, struct ifnet*) { m_freem(n); }
