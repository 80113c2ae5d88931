// IP output until it is built: the datagram is taken and freed.
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/mbuf.h"

int _ip_output(struct mbuf* m, struct mbuf* opt, struct route*, int, struct ip_moptions*) {
    m_freem(m);
    if (opt)
        m_freem(opt);
    return 0;
}
