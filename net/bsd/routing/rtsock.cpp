// The routing socket: the route domain (family 17), its user requests and
// its protocol output, which reads and changes the routing table and echoes
// each request to every routing socket.
#include <string.h>
#include "net/bsd/routing/rtsock_msg.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Lets programs read and change the routing table by writing messages to a raw socket. Sockets
// attach through the generic raw requests, run here under splnet, and are counted in route_cb. A
// send reaches route_output, which copies and unpacks the message, has route_request carry it out,
// and broadcasts the result to listeners with either an error or RTF_DONE. Addresses unpacked into
// rt_addrinfo point into the message copy, so they are valid only while that copy exists.
struct sockaddr route_src = {2, AF_ROUTE, {}};
struct sockaddr route_dst = {2, AF_ROUTE, {}};
struct sockproto route_proto = {AF_ROUTE, 0};
struct sockaddr sa_zero = {sizeof(struct sockaddr), AF_INET, {}};
struct route_cb route_cb;

namespace {
constexpr int sockaddrInetLength = 16;
constexpr int sockaddrLinkHeader = 8;  // length, family, index, type and three lengths

// Gives the listener counter for a protocol, or nullptr if it has none of its own; such sockets
// are counted in any_count alone.
int* listener_count(int protocol) {
    switch (protocol) {
    case AF_INET:
        return &route_cb.ip_count;
    case 28:
        return &route_cb.ip6_count;
    case 23:
        return &route_cb.ipx_count;
    case 6:
        return &route_cb.ns_count;
    default:
        return nullptr;
    }
}

int rts_abort(struct socket* so) {
    unsigned s = splnet();
    int error = raw_usrreqs.pru_abort(so);
    splx(s);
    return error;
}

int rts_attach(struct socket* so, int proto, struct proc* p) {
    if (sotorawcb(so) != nullptr)
        return osErrAlreadyConnected;
    auto* rp = static_cast<struct rawcb*>(malloc(sizeof(struct rawcb), M_PCB, M_NOWAIT));
    if (rp == nullptr)
        return osErrNoBufferSpace;
    memset(rp, 0, sizeof(*rp));
    unsigned s = splnet();
    // Set before pru_attach, because raw_uattach finds the block through the socket and fails
    // without it.
    so->so_pcb = rp;
    int error = raw_usrreqs.pru_attach(so, proto, p);
    // raw_attach links the block as its last step, so a failed one is not on the list and can be
    // freed here.
    if (error) {
        so->so_pcb = nullptr;
        splx(s);
        free(rp, M_PCB);
        return error;
    }
    // sp_protocol is filled in by the raw attach, so counting has to wait until after it.
    if (int* count = listener_count(rp->rcb_proto.sp_protocol))
        ++*count;
    // Makes the socket permanently connected: raw_usend then accepts sends without an address and
    // refuses those with one.
    rp->rcb_faddr = &route_src;
    route_cb.any_count++;
    soisconnected(so);
    so->so_options |= SO_USELOOPBACK;
    splx(s);
    return 0;
}

int rts_detach(struct socket* so) {
    unsigned s = splnet();
    // Counted down before pru_detach, which frees the block holding the protocol number.
    if (struct rawcb* rp = sotorawcb(so)) {
        if (int* count = listener_count(rp->rcb_proto.sp_protocol))
            --*count;
        route_cb.any_count--;
    }
    int error = raw_usrreqs.pru_detach(so);
    splx(s);
    return error;
}

// The raw request, run with interrupts disabled.
template <class... A>
int with_splnet(int (*request)(A...), A... args) {
    unsigned s = splnet();
    int error = request(args...);
    splx(s);
    return error;
}
int rts_bind(struct socket* so, struct sockaddr* nam, struct proc* p) {
    return with_splnet(raw_usrreqs.pru_bind, so, nam, p);
}
int rts_connect(struct socket* so, struct sockaddr* nam, struct proc* p) {
    return with_splnet(raw_usrreqs.pru_connect, so, nam, p);
}
int rts_disconnect(struct socket* so) { return with_splnet(raw_usrreqs.pru_disconnect, so); }
int rts_peeraddr(struct socket* so, struct sockaddr** nam) { return with_splnet(raw_usrreqs.pru_peeraddr, so, nam); }
int rts_send(struct socket* so, int flags, struct mbuf* m, struct sockaddr* nam, struct mbuf* control,
             struct proc* p) {
    return with_splnet(raw_usrreqs.pru_send, so, flags, m, nam, control, p);
}
int rts_shutdown(struct socket* so) { return with_splnet(raw_usrreqs.pru_shutdown, so); }
int rts_sockaddr(struct socket* so, struct sockaddr** nam) { return with_splnet(raw_usrreqs.pru_sockaddr, so, nam); }

struct pr_usrreqs route_usrreqs = {
    rts_abort,      pru_accept_notsupp, rts_attach,       rts_bind,         rts_connect,
    pru_connect2_notsupp, pru_control_notsupp, rts_detach, rts_disconnect, pru_listen_notsupp,
    rts_peeraddr,   pru_rcvd_notsupp,   pru_rcvoob_notsupp, rts_send,      pru_sense_null,
    rts_shutdown,   rts_sockaddr,       sosend,           soreceive,        sopoll,
};

// raw_usend reaches route_output through this entry's pr_output, and raw_init sets up the block
// list when the protocol is initialised.
struct protosw routesw[] = {
    {SOCK_RAW, &routedomain, 0, PR_ATOMIC | PR_ADDR, nullptr, route_output, raw_ctlinput, nullptr, nullptr,
     raw_init, nullptr, nullptr, nullptr, &route_usrreqs},
};

// An address the table would read beyond: an internet one that is not 16
// bytes, a link-level one too short to hold its index.
bool unsound_address(const struct sockaddr* sa) {
    if (sa->sa_family == AF_INET)
        return sa->sa_len != sockaddrInetLength;
    if (sa->sa_family == AF_LINK)
        return sa->sa_len < sockaddrLinkHeader;
    return false;
}

// Unpacks the addresses named by the address bits, each at the next multiple
// of 4; an empty one stands for sa_zero and ends the list.
int rt_xaddrs(char* cp, char* cplim, struct rt_addrinfo* rtinfo) {
    for (int i = 0; i < RTAX_MAX && cp < cplim; i++) {
        // Addresses are packed without gaps for absent ones. With bits 0 and 2 set, the first
        // address goes to slot 0, the second to slot 2, and slot 1 stays null.
        if ((rtinfo->rti_addrs & (1 << i)) == 0)
            continue;
        auto* sa = reinterpret_cast<struct sockaddr*>(cp);
        if (sa->sa_len == 0) {
            rtinfo->rti_info[i] = &sa_zero;
            return 0;
        }
        // Even an address claiming one byte has a length and a family byte, so at least two must
        // remain in the message.
        int header = sa->sa_len < 2 ? 2 : sa->sa_len;
        if (header > cplim - cp)
            return osErrInvalid;
        // The two masks are exempt because a mask may be cut short after its last nonzero byte.
        if (i != RTAX_NETMASK && i != RTAX_GENMASK && unsound_address(sa))
            return osErrInvalid;
        rtinfo->rti_info[i] = sa;
        cp += rt_addrspace(sa);
    }
    return 0;
}

// Copies the metrics selected by which and leaves the others as they were.
void rt_setmetrics(u_long which, const struct rt_metrics* in, struct rt_metrics* out) {
    if (which & RTV_RPIPE)
        out->rmx_recvpipe = in->rmx_recvpipe;
    if (which & RTV_SPIPE)
        out->rmx_sendpipe = in->rmx_sendpipe;
    if (which & RTV_SSTHRESH)
        out->rmx_ssthresh = in->rmx_ssthresh;
    if (which & RTV_RTT)
        out->rmx_rtt = in->rmx_rtt;
    if (which & RTV_RTTVAR)
        out->rmx_rttvar = in->rmx_rttvar;
    if (which & RTV_HOPCOUNT)
        out->rmx_hopcount = in->rmx_hopcount;
    if (which & RTV_MTU)
        out->rmx_mtu = in->rmx_mtu;
    if (which & RTV_EXPIRE)
        out->rmx_expire = in->rmx_expire;
}

void set_locks(struct rt_metrics* rmx, const struct rt_msghdr* rtm) {
    // rtm_inits selects which lock bits may change. With old locks 6, inits 3 and requested locks
    // 1, the first line leaves 4 and the second gives 5.
    rmx->rmx_locks &= ~rtm->rtm_inits;
    rmx->rmx_locks |= rtm->rtm_inits & rtm->rtm_rmx.rmx_locks;
}

// RTM_CHANGE: the gateway, the address record the gateway or the named
// interface gives, the metrics and the generation mask.
int change_route(struct rtentry* rt, struct rt_msghdr* rtm, struct rt_addrinfo* info, struct sockaddr* genmask) {
    struct sockaddr* gate = info->rti_info[RTAX_GATEWAY];
    struct sockaddr* ifpaddr = info->rti_info[RTAX_IFP];
    struct sockaddr* ifaaddr = info->rti_info[RTAX_IFA];
    // Done first, so a refused gateway leaves the interface and metrics untouched.
    if (gate)
        if (int error = _rt_setgate(rt, rt_key(rt), gate))
            return error;
    // A gateway route keeps its present gateway as the hint for choosing the interface address.
    if (gate == nullptr && (rt->rt_flags & RTF_GATEWAY))
        gate = rt->rt_gateway;
    struct ifaddr* ifa = nullptr;
    struct ifnet* ifp = nullptr;
    // A named interface comes first, then a named address, then whatever the gateway leads to. If
    // just an interface is named and there is no gateway to go by, both conditions fail, yet the
    // ifa and ifp set by the first one remain and are used.
    if (ifpaddr && (ifa = _ifa_ifwithnet(ifpaddr)) && (ifp = ifa->ifa_ifp) && (ifaaddr || gate))
        ifa = _ifaof_ifpforaddr(ifaaddr ? ifaaddr : gate, ifp);
    else if ((ifaaddr && (ifa = _ifa_ifwithaddr(ifaaddr))) ||
             (gate && (ifa = _ifa_ifwithroute(rt->rt_flags, rt_key(rt), gate))))
        ifp = ifa->ifa_ifp;
    if (ifa && ifa != rt->rt_ifa) {
        struct ifaddr* oifa = rt->rt_ifa;
        // The old owner is told while the route still points to it and its reference still holds.
        if (oifa && oifa->ifa_rtrequest)
            oifa->ifa_rtrequest(RTM_DELETE, rt, gate);
        if (oifa)
            _ifafree(oifa);
        rt->rt_ifa = ifa;
        ifa->ifa_refcnt++;
        rt->rt_ifp = ifp;
    }
    rt_setmetrics(rtm->rtm_inits, &rtm->rtm_rmx, &rt->rt_rmx);
    if (rt->rt_ifa && rt->rt_ifa->ifa_rtrequest)
        rt->rt_ifa->ifa_rtrequest(RTM_ADD, rt, gate);
    // genmask here is the mask tree's own copy, made by route_request, so it outlasts the message.
    if (genmask)
        rt->rt_genmask = genmask;
    set_locks(&rt->rt_rmx, rtm);
    return 0;
}

// RTM_DELETE and RTM_GET: the route's addresses, flags and metrics in a new
// message that keeps the request's header fields.
int report_route(struct rtentry* rt, struct rt_msghdr** rtmp, struct rt_addrinfo* info) {
    // On success the old message is freed and *rtmp replaced; on failure *rtmp stays as it was.
    // Either way info now points at the route's own addresses, so the route must stay referenced
    // while they are in use.
    struct rt_msghdr* rtm = *rtmp;
    info->rti_info[RTAX_DST] = rt_key(rt);
    info->rti_info[RTAX_GATEWAY] = rt->rt_gateway;
    info->rti_info[RTAX_NETMASK] = rt_mask(rt);
    info->rti_info[RTAX_GENMASK] = rt->rt_genmask;
    if (rtm->rtm_addrs & (RTA_IFP | RTA_IFA)) {
        struct ifnet* ifp = rt->rt_ifp;
        // Interface indexes start at 1, the array at 0.
        info->rti_info[RTAX_IFP] = ifp ? ifnet_addrs[ifp->if_index - 1]->ifa_addr : nullptr;
        info->rti_info[RTAX_IFA] = ifp && rt->rt_ifa ? rt->rt_ifa->ifa_addr : nullptr;
        rtm->rtm_index = ifp ? ifp->if_index : 0;
    }
    // The request's other addresses lie in the old message: build the new one
    // apart and free the old one after.
    int len = rt_msg2(rtm->rtm_type, info, nullptr, nullptr);
    // rt_msg2 without a buffer just measures. The larger size is allocated, so a 120-byte reply to
    // a 152-byte request still gets 152 zeroed bytes.
    int keep = len > rtm->rtm_msglen ? len : rtm->rtm_msglen;
    auto* out = static_cast<struct rt_msghdr*>(malloc(keep, M_RTABLE, M_NOWAIT));
    if (out == nullptr)
        return osErrNoBufferSpace;
    memset(out, 0, keep);
    memcpy(out, rtm, sizeof(*rtm));
    rt_msg2(rtm->rtm_type, info, reinterpret_cast<char*>(out), nullptr);
    out->rtm_flags = rt->rt_flags;
    out->rtm_use = rt->rt_use;
    out->rtm_rmx = rt->rt_rmx;
    out->rtm_addrs = info->rti_addrs;
    free(rtm, M_RTABLE);
    *rtmp = out;
    return 0;
}

// Carries out one request. A route left in *held carries a reference that the caller must give
// back, even when an error is returned.
int route_request(struct rt_msghdr** rtmp, struct rt_addrinfo* info, struct rtentry** held) {
    struct rt_msghdr* rtm = *rtmp;
    struct sockaddr* dst = info->rti_info[RTAX_DST];
    struct sockaddr* gate = info->rti_info[RTAX_GATEWAY];
    struct sockaddr* netmask = info->rti_info[RTAX_NETMASK];
    struct sockaddr* genmask = info->rti_info[RTAX_GENMASK];
    if (dst == nullptr || dst->sa_family >= AF_MAX || (gate && gate->sa_family >= AF_MAX))
        return osErrInvalid;
    if (genmask) {
        // Enters the mask in the shared mask tree and uses that copy from then on, since a route
        // may keep it long after the message is freed.
        struct radix_node* t = rn_addmask(genmask, 0, 1);
        if (t == nullptr || genmask->sa_len > max_keylen ||
            memcmp(reinterpret_cast<char*>(genmask) + 1, t->rn_key + 1, genmask->sa_len - 1) != 0)
            return osErrNoBufferSpace;
        genmask = reinterpret_cast<struct sockaddr*>(t->rn_key);
    }
    struct rtentry* saved_nrt = nullptr;
    switch (rtm->rtm_type) {
    case RTM_ADD: {
        if (gate == nullptr)
            return osErrInvalid;
        int error = _rtrequest(RTM_ADD, dst, gate, netmask, rtm->rtm_flags, &saved_nrt);
        if (error == 0 && saved_nrt) {
            rt_setmetrics(rtm->rtm_inits, &rtm->rtm_rmx, &saved_nrt->rt_rmx);
            set_locks(&saved_nrt->rt_rmx, rtm);
            // The add returned a reference; the route lives on in the tree without it.
            saved_nrt->rt_refcnt--;
            saved_nrt->rt_genmask = genmask;
        }
        return error;
    }
    case RTM_DELETE: {
        int error = _rtrequest(RTM_DELETE, dst, gate, netmask, rtm->rtm_flags, &saved_nrt);
        if (error)
            return error;
        *held = saved_nrt;
        // The deleted route comes without a reference. This one keeps it alive for the report, and
        // the _rtfree in route_output then frees it if nobody else holds it.
        saved_nrt->rt_refcnt++;
        return report_route(saved_nrt, rtmp, info);
    }
    case RTM_GET:
    case RTM_CHANGE:
    case RTM_LOCK: {
        struct radix_node_head* rnh = rt_head(dst->sa_family);
        if (rnh == nullptr)
            return osErrFamilyNotSupported;
        // Asks the tree directly rather than through _rtalloc1, so reading a route neither clones
        // it nor reports a miss.
        auto* rt = reinterpret_cast<struct rtentry*>(rnh->rnh_lookup(dst, netmask, rnh));
        if (rt == nullptr)
            return osErrNoSuchProcess;
        rt->rt_refcnt++;
        *held = rt;
        if (rtm->rtm_type == RTM_GET)
            return report_route(rt, rtmp, info);
        if (rtm->rtm_type == RTM_CHANGE)
            return change_route(rt, rtm, info, genmask);
        set_locks(&rt->rt_rmx, rtm);
        return 0;
    }
    default:
        return osErrNotSupported;
    }
}
}  // namespace

struct domain routedomain = {AF_ROUTE, "route", nullptr, nullptr, nullptr, routesw, routesw + 1,
                             nullptr, nullptr, 0, 0};

// Takes ownership of m on every path. Failed requests are normally broadcast as well, with the
// error in rtm_errno, and the sender also gets it as the return value.
int route_output(struct mbuf* m, struct socket* so) {
    if (m == nullptr || (m->m_len < 4 && (m = m_pullup(m, 4)) == nullptr))
        return osErrNoBufferSpace;
    if ((m->m_flags & M_PKTHDR) == 0) {
        Koral_driverReloadRequest("route_output");
        m_freem(m);
        return osErrInvalid;
    }
    struct rt_msghdr* rtm = nullptr;
    struct rtentry* held = nullptr;
    struct rt_addrinfo info = {};
    struct sockaddr* dst = nullptr;
    int error = 0;
    int len = m->m_pkthdr.len;
    // The length in the message must equal the real one, so the later bounds taken from len hold
    // for the whole copy.
    if (len < (int)sizeof(struct rt_msghdr) || len != mtod(m, struct rt_msghdr*)->rtm_msglen) {
        error = osErrInvalid;
    } else if ((rtm = static_cast<struct rt_msghdr*>(malloc(len, M_RTABLE, M_NOWAIT))) == nullptr) {
        error = osErrNoBufferSpace;
    } else {
        m_copydata(m, 0, len, reinterpret_cast<caddr_t>(rtm));
        if (rtm->rtm_version != RTM_VERSION) {
            error = osErrProtocolNotSupported;
        } else {
            rtm->rtm_pid = 0;
            info.rti_addrs = rtm->rtm_addrs;
            if (rt_xaddrs(reinterpret_cast<char*>(rtm + 1), reinterpret_cast<char*>(rtm) + len, &info)) {
                error = osErrInvalid;
            } else {
                info.rti_flags = rtm->rtm_flags;
                dst = info.rti_info[RTAX_DST];
                error = route_request(&rtm, &info, &held);
                // The report may have freed the message that dst pointed into; info now names the
                // route's key instead.
                if (rtm->rtm_type == RTM_DELETE || rtm->rtm_type == RTM_GET)
                    dst = info.rti_info[RTAX_DST];
            }
        }
    }
    if (rtm) {
        if (error)
            rtm->rtm_errno = error;
        else
            rtm->rtm_flags |= RTF_DONE;
    }
    // The reported addresses may belong to the route: take the family first.
    int family = dst ? dst->sa_family : 0;
    // Must follow the report and the family lookup, as it can free the route along with its key.
    if (held)
        _rtfree(held);
    struct rawcb* skipped = nullptr;
    if ((so->so_options & SO_USELOOPBACK) == 0) {
        // The sender wants no echo and nobody else is listening, so there is nothing to broadcast.
        if (route_cb.any_count <= 1) {
            if (rtm)
                free(rtm, M_RTABLE);
            m_freem(m);
            return error;
        }
        skipped = sotorawcb(so);
    }
    if (rtm) {
        m_copyback(m, 0, rtm->rtm_msglen, reinterpret_cast<caddr_t>(rtm));
        // m_copyback lengthens the chain when needed, but may run out of mbufs; a cut-off message
        // is dropped rather than sent.
        if (m->m_pkthdr.len < rtm->rtm_msglen) {
            m_freem(m);
            m = nullptr;
        } else if (m->m_pkthdr.len > rtm->rtm_msglen) {
            // A negative count trims the tail: 152 bytes holding a 120-byte reply are cut by 32.
            m_adj(m, rtm->rtm_msglen - m->m_pkthdr.len);
        }
        free(rtm, M_RTABLE);
    }
    // While its family is 0, the sender's block fails raw_input's family test for AF_ROUTE
    // messages. It is restored right after the broadcast, or the socket would stay deaf.
    if (skipped)
        skipped->rcb_proto.sp_family = 0;
    if (m)
        rt_broadcast(m, family);
    if (skipped)
        skipped->rcb_proto.sp_family = AF_ROUTE;
    return error;
}
