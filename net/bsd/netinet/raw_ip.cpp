// Raw IP sockets: the control-block list, delivery of whole datagrams to
// every matching socket, output with or without a header of the caller's,
// the options and the user requests.
#include <string.h>
#include "net/bsd/netinet/in_pcb_list.h"
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/raw_ip.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/sys/sysctl.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Keeps the raw sockets' control blocks on one list and moves whole IP datagrams between them and
// the IP layer. The socket layer enters through rip_usrreqs: attach makes a block, bind and
// connect store the addresses in it, and send passes the destination to rip_output. Arriving
// datagrams enter through rip_input, which walks the list and compares protocol and addresses with
// each block. rip_init has to run before any of this, since it sets up the list, the hash tables
// and the zone. The source address of the datagram in delivery is shared state, written by
// rip_input and read by rip_append.
struct inpcbhead ripcb;
struct inpcbinfo ripcbinfo;
// Buffer sizes in bytes that rip_attach reserves for each new socket; a change affects only
// sockets attached afterwards.
u_long rip_sendspace = 8192;
u_long rip_recvspace = 8192;

namespace {
constexpr u_char rawTtl = 255;
constexpr int PRC_IFDOWN = 0;
constexpr int PRC_IFUP = 2;
constexpr int AF_IMPLINK = 3;
// Firewall options, refused: no firewall is present.
constexpr int IP_FW_ADD = 50;
constexpr int IP_FW_ZERO = 53;
constexpr int IP_FW_GET = 54;
constexpr int IP_FW_RESETLOG = 55;

// The source of the datagram being delivered.
struct sockaddr_in ripsrc = {sizeof(struct sockaddr_in), AF_INET, 0, 0, {}};

// Consumes n whether or not the socket has room. rip_input must have stored the sender in ripsrc
// first, because the address queued with the datagram is taken from there.
void rip_append(struct inpcb* inp, struct ip* ip, struct mbuf* n) {
    struct socket* so = inp->inp_socket;
    struct mbuf* opts = nullptr;
    // Control data is built only when the socket asked for some; otherwise opts stays null and the
    // datagram is queued with its address alone.
    if ((inp->inp_flags & (INP_RECVOPTS | INP_RECVRETOPTS | INP_RECVDSTADDR | INP_RECVIF)) ||
        (so->so_options & SO_TIMESTAMP))
        ip_savecontrol(inp, &opts, ip, n);
    // A return of 0 means nothing was queued, so both chains still belong to this function and are
    // freed here. After success they belong to the receive buffer and must not be touched.
    if (sbappendaddr(&so->so_rcv, sintosa(&ripsrc), n, opts) == 0) {
        m_freem(n);
        if (opts)
            m_freem(opts);
    } else {
        sorwakeup(so);
    }
}

// Finds the interface address equal to sa by walking the whole list. Null comes back for a null
// pointer, another address family or an address that is not local, and rip_ctlinput then does
// nothing.
struct in_ifaddr* inetAddressEqualTo(struct sockaddr* sa) {
    if (sa == nullptr || sa->sa_family != AF_INET)
        return nullptr;
    uint32_t addr = satosin(sa)->sin_addr;
    for (struct in_ifaddr* ia = TAILQ_FIRST(get_in_ifaddrhead()); ia; ia = TAILQ_NEXT(ia, ia_link))
        if (IA_SIN(ia)->sin_addr == addr)
            return ia;
    return nullptr;
}

// A bind or connect address: 16 bytes (else 14), some interface (else 50),
// an Internet or IMP family (else familyError).
int addressError(struct sockaddr* nam, int familyError) {
    // The length is tested first, so the callers read the address fields only from a full
    // sockaddr_in.
    if (nam->sa_len != sizeof(struct sockaddr_in))
        return osErrInvalid;
    if (TAILQ_EMPTY(get_ifnet()))
        return osErrAddressNotAvailable;
    if (nam->sa_family != AF_INET && nam->sa_family != AF_IMPLINK)
        return familyError;
    return 0;
}

// Header-included output: the caller's header must be whole and agree with
// the packet; options in it and options of the block exclude each other.
int checkCallersHeader(struct mbuf*& m, struct inpcb* inp) {
    // m is a reference because m_pullup may replace the chain; the caller must go on with the new
    // one. Lengths here are in host order.
    if (m->m_pkthdr.len > IP_MAXPACKET)
        return osErrMessageTooLong;
    if (m->m_pkthdr.len < int(sizeof(struct ip)))
        return osErrInvalid;
    if (m->m_len < int(sizeof(struct ip)) && (m = m_pullup(m, sizeof(struct ip))) == nullptr)
        return osErrNoBufferSpace;
    struct ip* ip = mtod(m, struct ip*);
    // The low nibble counts 32-bit words: 5 gives 20 bytes, and 6 gives 24, a header with 4 bytes
    // of options. The total length must lie between hlen and the packet's length.
    int hlen = IP_VHL_HL(ip->ip_vhl) << 2;
    if (hlen < int(sizeof(struct ip)) || (hlen != int(sizeof(struct ip)) && inp->inp_options) ||
        ip->ip_len > m->m_pkthdr.len || ip->ip_len < hlen)
        return osErrInvalid;
    // The first pullup made only 20 bytes contiguous, so a header with options may need a second.
    // It can move the header, which is why ip is not used after it.
    if (m->m_len < hlen && (m = m_pullup(m, hlen)) == nullptr)
        return osErrNoBufferSpace;
    return 0;
}

int rip_attach(struct socket* so, int proto, struct proc* p) {
    // A socket that already has a block cannot be attached again; going on would lose the pointer
    // to the first block.
    if (sotoinpcb(so) != nullptr) {
        Koral_driverReloadRequest("rip_attach");
        return osErrInvalid;
    }
    int error = soreserve(so, rip_sendspace, rip_recvspace);
    if (error)
        return error;
    // The block goes onto a list that rip_input walks, so network interrupts are held off while it
    // is linked.
    unsigned s = splnet();
    error = in_pcballoc(so, &ripcbinfo, p);
    splx(s);
    if (error)
        return error;
    struct inpcb* inp = sotoinpcb(so);
    inp->inp_vflag |= INP_IPV4;
    // The protocol becomes the filter in rip_input, where 0 matches every protocol. Only the low 8
    // bits are kept, the width of the header field.
    inp->inp_ip_p = u_char(proto);
    return 0;
}

int rip_detach(struct socket* so) {
    struct inpcb* inp = sotoinpcb(so);
    if (inp == nullptr) {
        Koral_driverReloadRequest("rip_detach");
        return osErrInvalid;
    }
    in_pcbdetach(inp);
    return 0;
}

int rip_abort(struct socket* so) {
    // The socket is marked disconnected while its block still exists; the detach then releases the
    // block.
    soisdisconnected(so);
    return rip_detach(so);
}

// The block stays: a socket that connects again is disconnected first.
int rip_disconnect(struct socket* so) {
    if ((so->so_state & SS_ISCONNECTED) == 0)
        return osErrNotConnected;
    // Clearing the foreign address lifts the filter on the sender, so rip_input accepts datagrams
    // from any source again.
    sotoinpcb(so)->inp_faddr = INADDR_ANY;
    so->so_state &= ~SS_ISCONNECTED;
    return 0;
}

int rip_bind(struct socket* so, struct sockaddr* nam, struct proc*) {
    struct sockaddr_in* addr = satosin(nam);
    if (int error = addressError(nam, osErrAddressNotAvailable))
        return error;
    // INADDR_ANY needs no lookup and removes the filter on the destination address.
    if (addr->sin_addr != INADDR_ANY) {
        // The lookup compares a whole sockaddr, so it gets a copy with port 0; a port left in by
        // the caller would make a local address fail to match.
        struct sockaddr_in local = *addr;
        local.sin_port = 0;
        if (ifa_ifwithaddr(sintosa(&local)) == nullptr)
            return osErrAddressNotAvailable;
    }
    sotoinpcb(so)->inp_laddr = addr->sin_addr;
    return 0;
}

int rip_connect(struct socket* so, struct sockaddr* nam, struct proc*) {
    if (int error = addressError(nam, osErrFamilyNotSupported))
        return error;
    // Connecting exchanges no packets. The stored address is the default destination for rip_send
    // and the only source rip_input still accepts.
    sotoinpcb(so)->inp_faddr = satosin(nam)->sin_addr;
    soisconnected(so);
    return 0;
}

int rip_shutdown(struct socket* so) {
    socantsendmore(so);
    return 0;
}

int rip_send(struct socket* so, int, struct mbuf* m, struct sockaddr* nam, struct mbuf* control, struct proc*) {
    // Control data is not used by raw output, but this function owns it and has to free it, as it
    // has to free m on each early return.
    if (control)
        m_freem(control);
    struct inpcb* inp = sotoinpcb(so);
    uint32_t dst;
    // A connected socket must not name a destination and an unconnected one must; dst is therefore
    // set on both paths that reach rip_output.
    if (so->so_state & SS_ISCONNECTED) {
        if (nam) {
            m_freem(m);
            return osErrAlreadyConnected;
        }
        dst = inp->inp_faddr;
    } else {
        if (nam == nullptr) {
            m_freem(m);
            return osErrNotConnected;
        }
        // The address is read only where the caller supplied it.
        if (nam->sa_len < offsetof(struct sockaddr_in, sin_zero)) {
            m_freem(m);
            return osErrInvalid;
        }
        dst = satosin(nam)->sin_addr;
    }
    return rip_output(m, so, dst);
}
}  // namespace

// The initializer is positional, so the entries must stay in the member order of pr_usrreqs.
struct pr_usrreqs rip_usrreqs = {
    rip_abort,     pru_accept_notsupp, rip_attach,         rip_bind,       rip_connect,
    pru_connect2_notsupp, in_control,  rip_detach,         rip_disconnect, pru_listen_notsupp,
    in_setpeeraddr, pru_rcvd_notsupp,  pru_rcvoob_notsupp, rip_send,       pru_sense_null,
    rip_shutdown,  in_setsockaddr,     sosend,             soreceive,      sopoll,
};

// Must run before the first attach: in_pcballoc is given this ripcbinfo, and rip_input starts at
// the list head set here.
void rip_init(void) {
    LIST_INIT(&ripcb);
    ripcbinfo.listhead = &ripcb;
    // One bucket each: raw blocks are found by walking the list.
    ripcbinfo.hashbase = static_cast<struct inpcbhead*>(hashinit(1, M_HASH, &ripcbinfo.hashmask));
    ripcbinfo.porthashbase = static_cast<struct inpcbporthead*>(hashinit(1, M_HASH, &ripcbinfo.porthashmask));
    ripcbinfo.ipi_zone = zinit("ripcb", sizeof(struct inpcb), get_maxsockets(), ZONE_INTERRUPT, 0);
}

// Delivery lags one match behind the loop: when another match is found, the previous one gets a
// copy, and the last gets the original. With three matching sockets two copies are made; with one,
// none.
void rip_input(struct mbuf* m, int, int proto) {
    struct ip* ip = mtod(m, struct ip*);
    ripsrc.sin_addr = ip->ip_src;
    struct inpcb* last = nullptr;
    for (struct inpcb* inp = ripcb.lh_first; inp; inp = inp->inp_list.le_next) {
        // A zero in the block's protocol or in either address is a wildcard; each field that is
        // set has to match exactly.
        if (inp->inp_ip_p && inp->inp_ip_p != proto)
            continue;
        if (inp->inp_laddr != INADDR_ANY && inp->inp_laddr != ip->ip_dst)
            continue;
        if (inp->inp_faddr != INADDR_ANY && inp->inp_faddr != ip->ip_src)
            continue;
        if (last) {
            // When no mbuf is available, only this one socket misses the datagram; the loop goes
            // on with the others.
            struct mbuf* n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
            if (n)
                rip_append(last, ip, n);
        }
        last = inp;
    }
    if (last)
        rip_append(last, ip, m);
    else
        m_freem(m);
}

int rip_output(struct mbuf* m, struct socket* so, uint32_t dst) {
    struct inpcb* inp = sotoinpcb(so);
    int flags = (so->so_options & SO_DONTROUTE) | IP_ALLOWBROADCAST;
    // With the caller's own header, dst is not read: the addresses already in that header stand.
    if (inp->inp_flags & INP_HDRINCL) {
        int error = checkCallersHeader(m, inp);
        if (error) {
            m_freem(m);
            return error;
        }
        flags |= IP_RAWOUTPUT;
    } else {
        // The header counts towards the limit of 65535, so the caller's data may be at most 65515
        // bytes.
        if (m->m_pkthdr.len + int(sizeof(struct ip)) > IP_MAXPACKET) {
            m_freem(m);
            return osErrMessageTooLong;
        }
        M_PREPEND(m, int(sizeof(struct ip)), M_DONTWAIT);
        if (m == nullptr)
            return osErrNoBufferSpace;
        struct ip* ip = mtod(m, struct ip*);
        ip->ip_tos = 0;
        ip->ip_off = 0;
        ip->ip_p = inp->inp_ip_p;
        // The prepend has already added the 20 bytes to the packet length, so 100 bytes of data
        // give 120. The value stays in host order, the form checkCallersHeader also expects.
        ip->ip_len = u_short(m->m_pkthdr.len);
        ip->ip_src = inp->inp_laddr;
        ip->ip_dst = dst;
        ip->ip_ttl = rawTtl;
    }
    return ip_output(m, inp->inp_options, &inp->inp_route, flags, inp->inp_moptions);
}

int rip_ctloutput(struct socket* so, struct sockopt* sopt) {
    struct inpcb* inp = sotoinpcb(so);
    if (sopt->sopt_level != IPPROTO_IP)
        return osErrInvalid;
    int name = sopt->sopt_name;
    if (sopt->sopt_dir == SOPT_GET) {
        if (name == IP_HDRINCL) {
            // The caller gets the flag's own bit and not 1, so it should test for non-zero.
            int optval = inp->inp_flags & INP_HDRINCL;
            return sooptcopyout(sopt, &optval, sizeof optval);
        }
        if (name == IP_FW_ADD || name == IP_FW_GET)
            return osErrNoProtocolOption;
    } else {
        if (name == IP_HDRINCL) {
            int optval = 0;
            int error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
            if (error)
                return error;
            if (optval)
                inp->inp_flags |= INP_HDRINCL;
            else
                inp->inp_flags &= ~INP_HDRINCL;
            return 0;
        }
        // The range covers 50 to 53; 55 is tested separately because 54 is the read request,
        // refused in the branch above.
        if ((name >= IP_FW_ADD && name <= IP_FW_ZERO) || name == IP_FW_RESETLOG)
            return osErrNoProtocolOption;
    }
    return ip_ctloutput(so, sopt);
}

void rip_ctlinput(int cmd, struct sockaddr* sa, void*) {
    struct in_ifaddr* ia = inetAddressEqualTo(sa);
    if (ia == nullptr)
        return;
    // IFA_ROUTE records that the address has its route, so a repeated down or up event does not
    // remove or add it twice.
    if (cmd == PRC_IFDOWN && (ia->ia_flags & IFA_ROUTE)) {
        unsigned s = splnet();
        in_ifscrub(ia->ia_ifp, ia);
        in_ifadown(&ia->ia_ifa, 0);
        splx(s);
    } else if (cmd == PRC_IFUP && !(ia->ia_flags & IFA_ROUTE)) {
        int flags = RTF_UP;
        // Loopback and point-to-point interfaces lead to a single host, so their route is a host
        // route and not one for a network.
        if (ia->ia_ifp->if_flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
            flags |= RTF_HOST;
        // The flag is set only after success, so a failed attempt is repeated at the next up
        // event.
        if (rtinit(&ia->ia_ifa, RTM_ADD, flags) == 0)
            ia->ia_flags |= IFA_ROUTE;
    }
}

int rip_pcblist(int setting, struct sysctl_req* req) {
    u_int n = ripcbinfo.ipi_count;
    // Without a buffer only a size estimate is returned, with an eighth added for blocks made
    // before the real read: 40 blocks are counted as 45, plus the two generation records.
    if (req->oldptr == nullptr) {
        n += n / 8;
        req->oldidx = 2 * sizeof(struct xinpgen) + n * sizeof(struct xinpcb);
        return 0;
    }
    if (setting)
        return osErrNotPermitted;
    // Held until the last record is out, so that the list cannot change under the walk from
    // network interrupts.
    unsigned s = splnet();
    struct xinpgen xig = {sizeof xig, n, ripcbinfo.ipi_gencnt, get_so_gencnt()};
    int error = SYSCTL_OUT(req, &xig, sizeof xig);
    u_quad_t gencnt = xig.xig_gen;
    for (struct inpcb* inp = ripcb.lh_first; inp && error == 0; inp = inp->inp_list.le_next) {
        // Blocks with a generation newer than the one in the leading record are left out, so the
        // listing keeps to that snapshot.
        if (inp->inp_gencnt > gencnt)
            continue;
        // Zeroed first, so the socket part reads as zeros when a block has no socket.
        struct xinpcb xi = {};
        xi.xi_len = sizeof xi;
        memcpy(&xi.xi_inp, inp, sizeof *inp);
        if (inp->inp_socket)
            sotoxsocket(inp->inp_socket, &xi.xi_socket);
        error = SYSCTL_OUT(req, &xi, sizeof xi);
    }
    if (error == 0) {
        // The generation again, so a reader can tell whether the list changed.
        xig.xig_gen = ripcbinfo.ipi_gencnt;
        xig.xig_sogen = get_so_gencnt();
        xig.xig_count = ripcbinfo.ipi_count;
        error = SYSCTL_OUT(req, &xig, sizeof xig);
    }
    splx(s);
    return error;
}
