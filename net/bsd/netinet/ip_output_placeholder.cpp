// IP output until it is built: the datagram is taken and freed.
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/mbuf.h"

int _ip_output(struct mbuf* m, struct mbuf*, struct route*, int, struct ip_moptions*) {
    m_freem(m);  // the options stay the caller's
    return 0;
}
