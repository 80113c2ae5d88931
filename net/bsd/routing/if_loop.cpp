// The software loopback interface "lo0", and `if_simloop`, which hands a
// packet sent by any interface back to the node's own IP input.
#include <string.h>
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Returns packets to the node's own IP input. Those routed to lo0 enter looutput, which handles
// rejecting routes, compacts short chains and calls _if_simloop; ether_output calls that function
// directly for its own frames. _if_simloop strips any link header and queues on ipintrq under
// splimp. loopattach sets up loif, and setting an address through loioctl makes the interface
// usable and installs lortrequest.
#define LOMTU 16384
#define LOPIPE 49152

struct ifnet loif;

void _schednetisr(int number);

int looutput(struct ifnet* ifp, struct mbuf* m, struct sockaddr* dst, struct rtentry* rt) {
    if ((m->m_flags & M_PKTHDR) == 0) {
        Koral_driverReloadRequest("looutput no HDR");
        return 0;
    }
    // Both kinds of route discard the packet, but a blackhole reports success so the sender learns
    // nothing. For a rejecting route the error depends on whether it leads to a host or a network.
    if (rt && (rt->rt_flags & (RTF_REJECT | RTF_BLACKHOLE))) {
        m_freem(m);
        if (rt->rt_flags & RTF_BLACKHOLE)
            return 0;
        return (rt->rt_flags & RTF_HOST) ? osErrHostUnreachable : osErrNetworkUnreachable;
    }
    // A short packet in several mbufs goes on in one cluster.
    if (m->m_next && m->m_pkthdr.len < MCLBYTES) {
        struct mbuf* n;
        MGETHDR(n, M_DONTWAIT, MT_DATA);
        if (n)
            MCLGET(n, M_DONTWAIT);
        // MCLGET shows failure only by leaving M_EXT unset, so the flag is tested. When allocation
        // fails, the original chain goes on unchanged.
        if (n == nullptr || (n->m_flags & M_EXT) == 0) {
            Koral_driverPrintf("looutput: mbuf allocation failed\n");
            if (n)
                m_free(n);
        } else {
            n->m_pkthdr = m->m_pkthdr;
            // The header copy gave n the same aux pointer. Clearing it here leaves n as its only
            // holder when m is freed.
            m->m_pkthdr.aux = nullptr;
            n->m_len = m->m_pkthdr.len;
            m_copydata(m, 0, m->m_pkthdr.len, mtod(n, caddr_t));
            m_freem(m);
            m = n;
        }
    }
    ifp->if_opackets++;
    ifp->if_obytes += m->m_pkthdr.len;
    switch (dst->sa_family) {
    case 2:
    case 6:
    case 16:
    case 23:
    case 28:
        // There is no link header to strip, so hlen is 0. Of these families only 2, AF_INET, is
        // accepted by _if_simloop; it frees the others and returns an error.
        return _if_simloop(ifp, m, dst->sa_family, 0);
    default:
        Koral_driverPrintf("looutput: af=%d unexpected\n", dst->sa_family);
        m_freem(m);
        return osErrFamilyNotSupported;
    }
}

int _if_simloop(struct ifnet* ifp, struct mbuf* m, int af, int hlen) {
    if ((m->m_flags & M_PKTHDR) == 0) {
        Koral_driverReloadRequest("if_simloop: no HDR");
        return 0;
    }
    // Makes the packet look as if it had been received on ifp.
    m->m_pkthdr.rcvif = ifp;
    if (af == AF_UNSPEC) {
        if (m->m_len < 4) {
            Koral_driverReloadRequest("if_simloop: m_len");
            return 0;
        }
        // With AF_UNSPEC the real family is in the first four bytes, which must lie in the first
        // mbuf. They are cut from both lengths to keep them in step: a packet of 104 bytes becomes
        // 100.
        memcpy(&af, mtod(m, caddr_t), 4);
        m->m_data += 4;
        m->m_len -= 4;
        m->m_pkthdr.len -= 4;
    }
    if (hlen > 0)
        m_adj(m, hlen);
    if (af != AF_INET) {
        Koral_driverPrintf("if_simloop: can't handle af=%d\n", af);
        m_freem(m);
        return osErrFamilyNotSupported;
    }
    struct ifqueue* ifq = ipintrq;
    unsigned s = splimp();
    // A null queue means IP input has not registered; there is then no queue on which to count the
    // drop.
    if (ifq == nullptr || IF_QFULL(ifq)) {
        if (ifq)
            IF_DROP(ifq);
        splx(s);
        m_freem(m);
        return osErrNoBufferSpace;
    }
    IF_ENQUEUE(ifq, m);
    _schednetisr(2);
    ifp->if_ipackets++;
    // The length is read after m was queued, so this must stay before splx, while the queue's
    // consumer is still held off.
    ifp->if_ibytes += m->m_pkthdr.len;
    splx(s);
    return 0;
}

void lortrequest(int, struct rtentry* rt, struct sockaddr*) {
    if (rt) {
        // New routes take the interface's MTU as it is now; a later SIOCSIFMTU does not change
        // them here.
        rt->rt_rmx.rmx_mtu = rt->rt_ifp->if_mtu;
        rt->rt_rmx.rmx_recvpipe = rt->rt_rmx.rmx_sendpipe = LOPIPE;
    }
}

int loioctl(struct ifnet* ifp, u_long cmd, caddr_t data) {
    auto* ifr = reinterpret_cast<struct ifreq*>(data);
    switch (cmd) {
    case SIOCSIFADDR:
        ifp->if_flags |= IFF_UP | IFF_RUNNING;
        // For this request data points to an ifaddr, not an ifreq. The hook is stored per address.
        reinterpret_cast<struct ifaddr*>(data)->ifa_rtrequest = lortrequest;
        return 0;
    case SIOCSIFFLAGS:
        return 0;
    case SIOCADDMULTI:
    case SIOCDELMULTI:
        if (ifr == nullptr)
            return osErrFamilyNotSupported;
        return ifr->ifr_addr.sa_family == AF_INET ? 0 : osErrFamilyNotSupported;
    case SIOCSIFMTU:
        ifp->if_mtu = ifr->ifr_mtu;
        return 0;
    default:
        return osErrInvalid;
    }
}

void loopattach(void* unused) {
    (void)unused;
    // Clears the whole structure, so it has to precede the settings below and _if_attach.
    memset(&loif, 0, sizeof(loif));
    loif.if_name = "lo";
    loif.if_unit = 0;
    loif.if_mtu = LOMTU;
    loif.if_flags = static_cast<short>(IFF_LOOPBACK | IFF_MULTICAST);  // IFF_MULTICAST is the sign bit
    loif.if_ioctl = loioctl;
    loif.if_output = looutput;
    loif.if_type = IFT_LOOP;
    loif.if_snd.ifq_maxlen = ifqmaxlen;
    _if_attach(&loif);
}

struct ifnet* _get_loif(void) { return &loif; }
