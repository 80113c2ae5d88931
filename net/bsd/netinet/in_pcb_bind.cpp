// Control blocks: binding with ephemeral ports, the local address for a
// destination, connecting and disconnecting, and the socket's addresses.
#include "net/bsd/netinet/in_pcb.h"
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// The ephemeral range for the control block's flags, walked from its last port.
struct PortRange {
    // A first greater than last makes a range that is walked downwards; both ends are usable ports
    // in host order.
    int first, last;
    // Points into the inpcbinfo, so the blocks of one protocol share the position.
    u_short* lastport;
};
PortRange rangeOf(struct inpcb* inp) {
    struct inpcbinfo* pcbinfo = inp->inp_pcbinfo;
    if (inp->inp_flags & INP_HIGHPORT)
        return {49152, 65535, &pcbinfo->lasthi};
    if (inp->inp_flags & INP_LOWPORT)
        return {1023, 600, &pcbinfo->lastlow};
    return {1024, 5000, &pcbinfo->lastport};
}

// The next free port of the range, or 0 when every one is in use.
u_short ephemeralPort(struct inpcb* inp, int wild) {
    // Each pass moves the shared position before testing it, at most once round the range. From
    // 1024 to 5000 that is 3977 tries, and a position of 5000 steps to 5001 and wraps to 1024; the
    // low range counts down, so 600 wraps to 1023. A position of 0 lies outside the ranges and
    // also leads to first.
    PortRange r = rangeOf(inp);
    bool down = r.first > r.last;
    int size = (down ? r.first - r.last : r.last - r.first) + 1;
    for (int attempt = 0; attempt < size; attempt++) {
        // An int, so that a step past 65535 gives 65536 and is caught as out of range.
        int next = *r.lastport + (down ? -1 : 1);
        if (down ? (next > r.first || next < r.last) : (next < r.first || next > r.last))
            next = r.first;
        *r.lastport = u_short(next);
        u_short lport = htons(u_short(next));
        if (in_pcblookup_local(inp->inp_pcbinfo, inp->inp_laddr, lport, wild) == nullptr)
            return lport;
    }
    return 0;
}

struct in_ifaddrhead* addresses() { return get_in_ifaddrhead(); }

}  // namespace

// Gives an unbound block its local address and port and enters it in the hashes. A null nam means
// any address and an ephemeral port.
int in_pcbbind(struct inpcb* inp, struct sockaddr* nam, struct proc*) {
    struct socket* so = inp->inp_socket;
    if (addresses()->tqh_first == nullptr)
        return osErrAddressNotAvailable;
    if (inp->inp_lport || inp->inp_laddr != INADDR_ANY)
        return osErrInvalid;
    // Without a reuse option, overlaps through wildcards count as conflicts; with one, only an
    // unconnected block with the identical address and port does.
    int wild = (so->so_options & (SO_REUSEADDR | SO_REUSEPORT)) == 0 ? INPLOOKUP_WILDCARD : 0;
    int reuseport = so->so_options & SO_REUSEPORT;
    u_short lport = 0;
    if (nam) {
        if (nam->sa_len != sizeof(struct sockaddr_in))
            return osErrInvalid;
        struct sockaddr_in sin = *satosin(nam);
        lport = sin.sin_port;
        if (IN_MULTICAST(ntohl(sin.sin_addr))) {
            // Several sockets may bind a group's port when one asks to reuse it.
            if (so->so_options & SO_REUSEADDR)
                reuseport = SO_REUSEADDR | SO_REUSEPORT;
        } else if (sin.sin_addr != INADDR_ANY) {
            // The interface lookup compares whole socket addresses, so a port left in would defeat
            // the match.
            sin.sin_port = 0;
            if (ifa_ifwithaddr(sintosa(&sin)) == nullptr)
                return osErrAddressNotAvailable;
        }
        if (lport) {
            struct inpcb* t = in_pcblookup_local(inp->inp_pcbinfo, sin.sin_addr, lport, wild);
            // The holder must agree to share: for a unicast address both sockets need
            // SO_REUSEPORT, while for a group either option on the holder will do once this socket
            // has SO_REUSEADDR.
            if (t && (reuseport & t->inp_socket->so_options) == 0)
                return osErrAddressInUse;
        }
        // Stored before the ephemeral search, which tests ports against this address; the failure
        // paths below put INADDR_ANY back.
        inp->inp_laddr = sin.sin_addr;
    }
    if (lport == 0) {
        inp->inp_flags |= INP_ANONPORT;
        lport = ephemeralPort(inp, wild);
        if (lport == 0) {
            inp->inp_laddr = INADDR_ANY;
            return osErrWouldBlock;
        }
    }
    inp->inp_lport = lport;
    if (in_pcbinshash(inp) != 0) {
        inp->inp_laddr = INADDR_ANY;
        inp->inp_lport = 0;
        return osErrWouldBlock;
    }
    return 0;
}

// Picks the local address for a destination and may rewrite nam in place, turning INADDR_ANY into
// the first interface address; in_pcbconnect reads nam afterwards and depends on this. The result
// points at the live interface record, not at a copy.
int in_pcbladdr(struct inpcb* inp, struct sockaddr* nam, struct sockaddr_in** plocal_sin) {
    struct sockaddr_in* sin = satosin(nam);
    if (nam->sa_len != sizeof *sin)
        return osErrInvalid;
    if (sin->sin_family != AF_INET)
        return osErrFamilyNotSupported;
    if (sin->sin_port == 0)
        return osErrAddressNotAvailable;
    struct in_ifaddr* first = addresses()->tqh_first;
    if (first) {
        if (sin->sin_addr == INADDR_ANY)
            sin->sin_addr = IA_SIN(first)->sin_addr;
        else if (sin->sin_addr == INADDR_BROADCAST && (first->ia_ifp->if_flags & IFF_BROADCAST))
            sin->sin_addr = first->ia_broadaddr.sin_addr;
    }
    // *plocal_sin stays unset here, so a caller must test inp_laddr before using it.
    if (inp->inp_laddr != INADDR_ANY)
        return 0;
    struct route* ro = &inp->inp_route;
    bool dontroute = (inp->inp_socket->so_options & SO_DONTROUTE) != 0;
    if (ro->ro_rt && (satosin(&ro->ro_dst)->sin_addr != sin->sin_addr || dontroute)) {
        rtfree(ro->ro_rt);
        ro->ro_rt = nullptr;
    }
    if (!dontroute && (ro->ro_rt == nullptr || ro->ro_rt->rt_ifp == nullptr)) {
        *satosin(&ro->ro_dst) = in_sockaddr(sin->sin_addr);
        rtalloc(ro);
    }
    struct in_ifaddr* ia = nullptr;
    if (ro->ro_rt && !(ro->ro_rt->rt_ifp->if_flags & IFF_LOOPBACK))
        ia = ifatoia(ro->ro_rt->rt_ifa);
    if (ia == nullptr) {
        // Without an address from the route, the choice falls to a point-to-point peer, then an
        // attached network, then the first address.
        struct sockaddr_in bare = *sin;
        bare.sin_port = 0;
        if ((ia = ifatoia(ifa_ifwithdstaddr(sintosa(&bare)))) == nullptr)
            ia = ifatoia(ifa_ifwithnet(sintosa(&bare)));
        if (ia == nullptr)
            ia = first;
        if (ia == nullptr)
            return osErrAddressNotAvailable;
    }
    // A group's sending interface named by the multicast options wins.
    if (IN_MULTICAST(ntohl(sin->sin_addr)) && inp->inp_moptions && inp->inp_moptions->imo_multicast_ifp) {
        struct ifnet* ifp = inp->inp_moptions->imo_multicast_ifp;
        for (ia = first; ia && ia->ia_ifp != ifp; ia = ia->ia_link.tqe_next) {
        }
        if (ia == nullptr)
            return osErrAddressNotAvailable;
    }
    *plocal_sin = &ia->ia_addr;
    return 0;
}

int in_pcbconnect(struct inpcb* inp, struct sockaddr* nam, struct proc* p) {
    struct sockaddr_in* ifaddr = nullptr;
    int error = in_pcbladdr(inp, nam, &ifaddr);
    if (error)
        return error;
    struct sockaddr_in* sin = satosin(nam);
    uint32_t laddr = inp->inp_laddr != INADDR_ANY ? inp->inp_laddr : ifaddr->sin_addr;
    // An exact lookup: two blocks may not share the same pair of addresses and ports.
    if (in_pcblookup_hash(inp->inp_pcbinfo, sin->sin_addr, sin->sin_port, laddr, inp->inp_lport, 0, nullptr))
        return osErrAddressInUse;
    // in_pcbbind refuses a block that already has an address, so the port is obtained before
    // inp_laddr is set.
    if (inp->inp_laddr == INADDR_ANY) {
        if (inp->inp_lport == 0 && (error = in_pcbbind(inp, nullptr, p)) != 0)
            return error;
        inp->inp_laddr = ifaddr->sin_addr;
    }
    inp->inp_faddr = sin->sin_addr;
    inp->inp_fport = sin->sin_port;
    in_pcbrehash(inp);
    return 0;
}

void in_pcbdisconnect(struct inpcb* inp) {
    inp->inp_faddr = INADDR_ANY;
    inp->inp_fport = 0;
    in_pcbrehash(inp);
    // With no descriptor left on the socket the block is freed here, so a caller can't count on
    // inp afterwards.
    if (inp->inp_socket->so_state & SS_NOFDREF)
        in_pcbdetach(inp);
}

namespace {
int socketAddress(struct socket* so, struct sockaddr** nam, bool peer) {
    // Allocated before splnet because M_WAITOK may sleep. On success the caller owns the copy.
    auto* sin = static_cast<struct sockaddr_in*>(malloc(sizeof(struct sockaddr_in), M_TEMP, M_WAITOK));
    if (sin == nullptr)
        return osErrNoBufferSpace;
    unsigned s = splnet();
    struct inpcb* inp = sotoinpcb(so);
    if (inp == nullptr) {
        splx(s);
        free(sin, M_TEMP);
        return osErrConnectionReset;
    }
    *sin = peer ? in_sockaddr(inp->inp_faddr, inp->inp_fport) : in_sockaddr(inp->inp_laddr, inp->inp_lport);
    splx(s);
    *nam = sintosa(sin);
    return 0;
}
}  // namespace

int in_setsockaddr(struct socket* so, struct sockaddr** nam) { return socketAddress(so, nam, false); }
int in_setpeeraddr(struct socket* so, struct sockaddr** nam) { return socketAddress(so, nam, true); }
