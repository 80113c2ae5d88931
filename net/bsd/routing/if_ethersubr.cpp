// The Ethernet layer: attach and requests of Ethernet interfaces, building
// and queueing outgoing frames, and sorting received frames onto the IP and
// ARP input queues.
#include <string.h>
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/if_ether.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/in.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/infcns.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/NetBytes.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// Builds and sends Ethernet frames and sorts received ones. A packet given to ether_output gets
// its route and destination address, then a link header, and ends in ether_output_frame, which
// queues it on if_snd and starts the driver. Received frames pass through _ether_input to
// ether_demux, which picks the IP or ARP queue by type. _ether_ifattach comes first, since it
// installs the output and multicast hooks. Queues are touched only under splimp.
const u_char etherbroadcastaddr[ETHER_ADDR_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

// The cast requires that the ifnet sit at the very start of its ethercom, so only interfaces
// embedded that way may come here.
const u_char* ownAddress(struct ifnet* ifp) { return reinterpret_cast<struct ethercom*>(ifp)->ac_enaddr; }

// The lowest bit of the first byte marks a group address: 01 and ff pass, 02 does not. Broadcast
// therefore counts as a group too.
bool isGroup(const u_char* address) { return address[0] & 1; }

// The route a frame for dst goes by: rt0 looked up again when down (rt0
// then names the new route), its gateway's route for a gateway route.
// 0, or the error.
int resolveRoute(struct rtentry*& rt0, struct rtentry*& rt, struct sockaddr* dst) {
    rt = rt0;
    if ((rt->rt_flags & RTF_UP) == 0) {
        rt0 = rt = rtalloc1(dst, 1, 0);
        if (rt == nullptr)
            return osErrHostUnreachable;
        // rtalloc1 returns the route with a reference counted. It is given back at once because
        // the route serves only this send and nobody releases it later.
        rt->rt_refcnt--;
    }
    if (rt->rt_flags & RTF_GATEWAY) {
        // The gateway's route is cached in rt_gwroute, and its reference stays with rt. A cached
        // route that has gone down is freed before a new lookup replaces it.
        struct rtentry* gw = rt->rt_gwroute;
        if (gw != nullptr && (gw->rt_flags & RTF_UP) == 0) {
            rtfree(gw);
            gw = nullptr;
        }
        if (gw == nullptr) {
            gw = rt->rt_gwroute = rtalloc1(rt->rt_gateway, 1, 0);
            if (gw == nullptr)
                return osErrHostUnreachable;
        }
        rt = gw;
    }
    // An expiry of 0 rejects for good, otherwise rejection ends when time_second reaches it: with
    // 1000, a send at 999 fails and one at 1000 passes. The error is host down for the direct
    // route, host unreachable behind a gateway.
    if ((rt->rt_flags & RTF_REJECT) && (rt->rt_rmx.rmx_expire == 0 || u_long(time_second) < rt->rt_rmx.rmx_expire))
        return rt == rt0 ? osErrHostDown : osErrHostUnreachable;
    return 0;
}
}  // namespace

void _ether_ifattach(struct ifnet* ifp, int) {
    ifp->if_type = IFT_ETHER;
    ifp->if_addrlen = ETHER_ADDR_LEN;
    ifp->if_hdrlen = ETHER_HDR_LEN;
    ifp->if_mtu = ETHERMTU;
    ifp->if_output = ether_output;
    ifp->if_resolvemulti = ether_resolvemulti;
    if (ifp->if_baudrate == 0)
        ifp->if_baudrate = 10000000;
    _if_attach(ifp);
    // Valid only after _if_attach, since the index is read here. Indexes start at 1 and the array
    // at 0, so interface 1 uses slot 0. The link address stored there receives the hardware
    // address.
    struct ifaddr* ifa = ifnet_addrs[ifp->if_index - 1];
    auto* sdl = reinterpret_cast<struct sockaddr_dl*>(ifa->ifa_addr);
    sdl->sdl_type = IFT_ETHER;
    sdl->sdl_alen = ETHER_ADDR_LEN;
    memcpy(LLADDR(sdl), ownAddress(ifp), ETHER_ADDR_LEN);
}

void _ether_ifdetach(struct ifnet* ifp) { if_detach(ifp); }

int ether_output(struct ifnet* ifp, struct mbuf* m, struct sockaddr* dst, struct rtentry* rt0) {
    int error = 0;
    u_char edst[ETHER_ADDR_LEN] = {};
    u_char esrc[ETHER_ADDR_LEN];
    uint16_t type = 0;
    bool loopable = true;  // a copy may go back to this node's own input
    struct rtentry* rt = nullptr;
    const int family = dst->sa_family;
    memcpy(esrc, ownAddress(ifp), ETHER_ADDR_LEN);

    // Both flags must be set; an interface that is up but not running is refused as well.
    if ((ifp->if_flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) {
        error = osErrNetworkDown;
        goto bad;
    }
    if (rt0 != nullptr && (error = resolveRoute(rt0, rt, dst)) != 0)
        goto bad;

    switch (family) {
    case AF_INET: {
        // A result of 1 means edst is filled in. On 0 the packet belongs to ARP and must not be
        // touched again; with other results it is still ours and is freed at bad.
        int resolved = arpresolve(ifp, rt, m, dst, edst, rt0);
        if (resolved == 0)
            return 0;  // ARP kept or dropped it
        if (resolved != 1) {  // no ARP to ask (its stub's answer)
            error = resolved;
            goto bad;
        }
        type = ETHERTYPE_IP;
        break;
    }
    case pseudo_AF_HDRCMPLT:
    case AF_UNSPEC: {
        // The caller supplies a whole Ethernet header in sa_data. AF_UNSPEC still sends from the
        // interface's own address, while pseudo_AF_HDRCMPLT takes the source from that header too.
        auto* eh = reinterpret_cast<const struct ether_header*>(dst->sa_data);
        memcpy(edst, eh->ether_dhost, ETHER_ADDR_LEN);
        if (family == pseudo_AF_HDRCMPLT)
            memcpy(esrc, eh->ether_shost, ETHER_ADDR_LEN);
        type = getNet16(reinterpret_cast<const uint8_t*>(&eh->ether_type));
        // Without this, _if_simloop would get AF_UNSPEC and read the first four bytes of the frame
        // as an address family.
        loopable = false;
        break;
    }
    default:
        Koral_driverPrintf("%s%d: can't handle af%d\n", ifp->if_name, ifp->if_unit, family);
        error = osErrFamilyNotSupported;
        goto bad;
    }

    // This may put a new mbuf in front, so m changes. On failure the macro has already freed the
    // chain and cleared m, hence the plain return instead of going to bad.
    M_PREPEND(m, ETHER_HDR_LEN, M_DONTWAIT);
    if (m == nullptr)
        return osErrNoBufferSpace;
    {
        auto* eh = mtod(m, struct ether_header*);
        memcpy(eh->ether_dhost, edst, ETHER_ADDR_LEN);
        memcpy(eh->ether_shost, esrc, ETHER_ADDR_LEN);
        putNet16(reinterpret_cast<uint8_t*>(&eh->ether_type), type);
    }

    // A simplex interface does not hear its own frames, so a broadcast is also copied to local
    // input; if the copy fails, the original is still sent. A frame to our own address goes to
    // local input only and never reaches the driver. ETHER_HDR_LEN tells _if_simloop to strip the
    // header just added.
    if ((ifp->if_flags & IFF_SIMPLEX) && loopable) {
        if ((m->m_flags & M_BCAST) || memcmp(edst, etherbroadcastaddr, ETHER_ADDR_LEN) == 0) {
            struct mbuf* copy = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
            if (copy != nullptr)
                _if_simloop(ifp, copy, family, ETHER_HDR_LEN);
        } else if (memcmp(edst, esrc, ETHER_ADDR_LEN) == 0) {
            _if_simloop(ifp, m, family, ETHER_HDR_LEN);
            return 0;
        }
    }
    return ether_output_frame(ifp, m);

bad:
    m_freem(m);
    return error;
}

int ether_output_frame(struct ifnet* ifp, struct mbuf* m) {
    unsigned s = splimp();
    if (IF_QFULL(&ifp->if_snd)) {
        IF_DROP(&ifp->if_snd);
        splx(s);
        m_freem(m);
        return osErrNoBufferSpace;
    }
    // The counters read m before it is queued, because if_start may hand it on and free it. The
    // length includes the link header when coming from ether_output: 1500 bytes of payload count
    // as 1514.
    ifp->if_obytes += m->m_pkthdr.len;
    if (m->m_flags & M_MCAST)
        ifp->if_omcasts++;
    IF_ENQUEUE(&ifp->if_snd, m);
    // While IFF_OACTIVE is set the driver is not called, and the frame simply waits in if_snd.
    if ((ifp->if_flags & IFF_OACTIVE) == 0 && ifp->if_start)
        ifp->if_start(ifp);
    splx(s);
    return 0;
}

void _ether_input(struct ifnet* ifp, struct ether_header* eh, struct mbuf* m) {
    // In promiscuous mode the hardware also delivers unicast frames meant for other hosts, which
    // must not reach the protocols. Group frames pass.
    if ((ifp->if_flags & IFF_PROMISC) && !isGroup(eh->ether_dhost) &&
        memcmp(eh->ether_dhost, ownAddress(ifp), ETHER_ADDR_LEN) != 0) {
        m_freem(m);
        return;
    }
    ether_demux(ifp, eh, m);
}

void ether_demux(struct ifnet* ifp, struct ether_header* eh, struct mbuf* m) {
    if ((ifp->if_flags & IFF_UP) == 0) {
        m_freem(m);
        return;
    }
    // The header arrives separately in eh and is not part of m, so its length is added back: 46
    // bytes in m count as 60.
    ifp->if_ibytes += m->m_pkthdr.len + ETHER_HDR_LEN;
    if (isGroup(eh->ether_dhost)) {
        // Broadcast has the group bit as well, so the full comparison decides between the two
        // flags. Both kinds count in if_imcasts.
        m->m_flags |= memcmp(eh->ether_dhost, etherbroadcastaddr, ETHER_ADDR_LEN) == 0 ? M_BCAST : M_MCAST;
        ifp->if_imcasts++;
    }
    struct ifqueue* inq;
    int isr;
    switch (getNet16(reinterpret_cast<const uint8_t*>(&eh->ether_type))) {
    case ETHERTYPE_IP:
        inq = ipintrq;
        isr = NETISR_IP;
        break;
    case ETHERTYPE_ARP:
        inq = get_intrq(NETISR_ARP);
        isr = NETISR_ARP;
        break;
    default:
        m_freem(m);
        return;
    }
    if (inq == nullptr) {  // its protocol has not registered yet
        ifp->if_noproto++;
        m_freem(m);
        return;
    }
    _schednetisr(isr);
    unsigned s = splimp();
    if (IF_QFULL(inq)) {
        IF_DROP(inq);
        splx(s);
        m_freem(m);
        return;
    }
    IF_ENQUEUE(inq, m);
    splx(s);
}

int _ether_ioctl(struct ifnet* ifp, u_long cmd, caddr_t data) {
    switch (cmd) {
    case SIOCSIFADDR: {
        auto* ifa = reinterpret_cast<struct ifaddr*>(data);
        // The interface is marked up before the driver's init runs, and ARP follows last, since
        // ether_output refuses frames until the interface is both up and running.
        ifp->if_flags |= IFF_UP;
        if (ifp->if_init)
            ifp->if_init(ifp->if_softc);
        if (ifa->ifa_addr->sa_family == AF_INET)
            arp_ifinit(ifp, ifa);
        return 0;
    }
    case SIOCGIFADDR:
        // The answer is the raw hardware address, six bytes at the start of sa_data, not an IP
        // address.
        memcpy(reinterpret_cast<struct ifreq*>(data)->ifr_addr.sa_data, ownAddress(ifp), ETHER_ADDR_LEN);
        return 0;
    case SIOCSIFMTU: {
        int mtu = reinterpret_cast<struct ifreq*>(data)->ifr_mtu;
        if (mtu > ETHERMTU)
            return osErrInvalid;
        ifp->if_mtu = mtu;
        return 0;
    }
    default:
        return 0;
    }
}

// Turns a multicast address into a link-level one. For AF_LINK the address is already in that
// form, so *llsa becomes null; for AF_INET it receives a newly allocated sockaddr_dl, which passes
// to the caller.
int ether_resolvemulti(struct ifnet* ifp, struct sockaddr** llsa, struct sockaddr* sa) {
    switch (sa->sa_family) {
    case AF_LINK: {
        auto* sdl = reinterpret_cast<struct sockaddr_dl*>(sa);
        if (!isGroup(reinterpret_cast<const u_char*>(LLADDR(sdl))))
            return osErrAddressNotAvailable;
        *llsa = nullptr;
        return 0;
    }
    case AF_INET: {
        auto* sin = reinterpret_cast<struct sockaddr_in*>(sa);
        const auto* group = reinterpret_cast<const uint8_t*>(&sin->sin_addr);
        if (!IN_MULTICAST(getNet32(group)))
            return osErrAddressNotAvailable;
        auto* sdl = static_cast<struct sockaddr_dl*>(malloc(sizeof(struct sockaddr_dl), M_IFMADDR, M_NOWAIT));
        if (sdl == nullptr)
            return osErrNoMemory;
        memset(sdl, 0, sizeof(*sdl));
        sdl->sdl_len = sizeof(*sdl);
        sdl->sdl_family = AF_LINK;
        sdl->sdl_index = ifp->if_index;
        sdl->sdl_type = IFT_ETHER;
        sdl->sdl_alen = ETHER_ADDR_LEN;
        const u_char mac[ETHER_ADDR_LEN] = {0x01, 0x00, 0x5e, u_char(group[1] & 0x7f), group[2], group[3]};
        memcpy(LLADDR(sdl), mac, ETHER_ADDR_LEN);
        *llsa = reinterpret_cast<struct sockaddr*>(sdl);
        return 0;
    }
    default:
        return osErrFamilyNotSupported;
    }
}
