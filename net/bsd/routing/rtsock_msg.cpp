// Routing messages: building them, the announcements of route, interface,
// address and multicast changes, and the sysctl dump of the tables and the
// interface list. Announcements are built only while a routing socket exists.
#include <string.h>
#include "net/bsd/routing/rtsock_msg.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/sys/sysctl.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// The operation codes sysctl_rtsock takes from name[2]. The first two walk the routing tables, and
// NET_RT_IFLIST lists the interfaces.
constexpr int NET_RT_DUMP = 1;
constexpr int NET_RT_FLAGS = 2;
constexpr int NET_RT_IFLIST = 3;

// Writes the present addresses behind the header at cp, each padded with
// zeros to its space; answers the end.
char* put_addresses(struct rt_addrinfo* rtinfo, char* cp) {
    // Addresses go out in ascending slot order, the same order as the bits rt_msg2 sets in
    // rti_addrs. A reader finds an address by counting the set bits below its own, so the two
    // loops must agree.
    for (int i = 0; i < RTAX_MAX; i++) {
        struct sockaddr* sa = rtinfo->rti_info[i];
        if (sa == nullptr)
            continue;
        int space = rt_addrspace(sa);
        // The padding has to be cleared because space can exceed sa_len. An address of length 5
        // takes 8 bytes, the last 3 zero, and one of length 0 leaves four zero bytes.
        memset(cp, 0, space);
        memcpy(cp, sa, sa->sa_len);
        cp += space;
    }
    return cp;
}

// A message of the type in one header mbuf: header zeroed, then the present
// addresses; null when it does not fit.
struct mbuf* rt_msg1(int type, struct rt_addrinfo* rtinfo) {
    // A first call without a buffer only measures, so a message that is too long is refused before
    // an mbuf is taken. The second call below writes it.
    int len = rt_msg2(type, rtinfo, nullptr, nullptr);
    if (len > MHLEN)
        return nullptr;
    struct mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
    if (m == nullptr)
        return nullptr;
    // The message sits in a single mbuf, so the packet length and the mbuf length are the same.
    m->m_pkthdr.len = m->m_len = len;
    m->m_pkthdr.rcvif = nullptr;
    char* cp = mtod(m, char*);
    // Given a buffer, rt_msg2 sets just the length, version, type and addresses. Without this
    // clearing, header fields a caller leaves alone would carry old mbuf contents to the
    // listeners.
    memset(cp, 0, rt_headersize(type));
    rt_msg2(type, rtinfo, cp, nullptr);
    return m;
}

// One RTM_GET message per route (operation 2: only those with the flags).
int sysctl_dumpentry(struct radix_node* rn, void* vw) {
    auto* w = static_cast<struct walkarg*>(vw);
    // The cast relies on the radix node lying at the very start of the route entry.
    auto* rt = reinterpret_cast<struct rtentry*>(rn);
    // One matching flag bit is enough. Returning 0 lets the table walk go on to the next route.
    if (w->w_op == NET_RT_FLAGS && !(rt->rt_flags & w->w_arg))
        return 0;
    struct rt_addrinfo info = {};
    info.rti_info[RTAX_DST] = rt_key(rt);
    info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
    info.rti_info[RTAX_NETMASK] = rt_mask(rt);
    info.rti_info[RTAX_GENMASK] = rt->rt_genmask;
    int size = rt_msg2(RTM_GET, &info, nullptr, w);
    // No buffer could be had for this entry, so nothing is copied out and the walk continues.
    if (w->w_tmem == nullptr)
        return 0;
    auto* rtm = reinterpret_cast<struct rt_msghdr*>(w->w_tmem);
    // rt_msg2 cleared the header and set length, version and type, so just the route's own fields
    // are filled in here.
    rtm->rtm_flags = rt->rt_flags;
    rtm->rtm_use = rt->rt_use;
    rtm->rtm_rmx = rt->rt_rmx;
    rtm->rtm_index = rt->rt_ifp ? rt->rt_ifp->if_index : 0;
    rtm->rtm_errno = rtm->rtm_pid = rtm->rtm_seq = 0;
    // rti_addrs was computed by the rt_msg2 call above, so it must be read after that call.
    rtm->rtm_addrs = info.rti_addrs;
    return SYSCTL_OUT(w->w_req, rtm, size);
}

// Per interface an RTM_IFINFO message, then an RTM_NEWADDR message per
// address of the family.
int sysctl_iflist(int af, struct walkarg* w) {
    struct rt_addrinfo info = {};
    for (struct ifnet* ifp = TAILQ_FIRST(&ifnet); ifp; ifp = TAILQ_NEXT(ifp, if_link)) {
        // A w_arg of 0 lists the interfaces without a filter; another value picks the one with
        // that index.
        if (w->w_arg && w->w_arg != ifp->if_index)
            continue;
        // Interface indexes start at 1 and the array at 0. This entry's address goes into the
        // RTM_IFINFO message, and the inner loop starts with the entry after it, so it is not
        // repeated as an RTM_NEWADDR.
        struct ifaddr* ifa = ifnet_addrs[ifp->if_index - 1];
        info.rti_info[RTAX_IFP] = ifa->ifa_addr;
        int len = rt_msg2(RTM_IFINFO, &info, nullptr, w);
        // The slot is emptied so that the address messages below do not carry it too. The length
        // and the address bits were already taken from it, so ifm_addrs still reports it.
        info.rti_info[RTAX_IFP] = nullptr;
        if (w->w_tmem) {
            // w_tmem is read again after each rt_msg2 call because that call may have replaced the
            // buffer with a larger one.
            auto* ifm = reinterpret_cast<struct if_msghdr*>(w->w_tmem);
            ifm->ifm_index = ifp->if_index;
            ifm->ifm_flags = static_cast<u_short>(ifp->if_flags);
            ifm->ifm_data = ifp->if_data;
            ifm->ifm_addrs = info.rti_addrs;
            if (int error = SYSCTL_OUT(w->w_req, ifm, len))
                return error;
        }
        while ((ifa = TAILQ_NEXT(ifa, ifa_link)) != nullptr) {
            // A family of 0 lets addresses of any family through.
            if (af && af != ifa->ifa_addr->sa_family)
                continue;
            info.rti_info[RTAX_IFA] = ifa->ifa_addr;
            info.rti_info[RTAX_NETMASK] = ifa->ifa_netmask;
            info.rti_info[RTAX_BRD] = ifa->ifa_dstaddr;
            len = rt_msg2(RTM_NEWADDR, &info, nullptr, w);
            if (w->w_tmem) {
                auto* ifam = reinterpret_cast<struct ifa_msghdr*>(w->w_tmem);
                ifam->ifam_index = ifa->ifa_ifp->if_index;
                ifam->ifam_flags = ifa->ifa_flags;
                ifam->ifam_metric = ifa->ifa_metric;
                ifam->ifam_addrs = info.rti_addrs;
                if (int error = SYSCTL_OUT(w->w_req, w->w_tmem, len))
                    return error;
            }
        }
        // These slots must be empty before the next interface's RTM_IFINFO message is built, or it
        // would carry the last address of this one.
        info.rti_info[RTAX_IFA] = info.rti_info[RTAX_NETMASK] = info.rti_info[RTAX_BRD] = nullptr;
    }
    return 0;
}
}  // namespace

// Adding 3 and clearing the low two bits rounds up: 16 stays 16, 17 becomes 20. A length of 0
// still takes 4 bytes, so a present address never takes up no space.
int rt_addrspace(const struct sockaddr* sa) { return sa->sa_len > 0 ? (sa->sa_len + 3) & ~3 : 4; }

// Senders cast the buffer to the struct chosen here, so a new message type with its own header
// needs a case. Without one it is laid out with the size of rt_msghdr and its addresses start at
// the wrong offset.
int rt_headersize(int type) {
    switch (type) {
    case RTM_NEWADDR:
    case RTM_DELADDR:
        return sizeof(struct ifa_msghdr);
    case RTM_NEWMADDR:
    case RTM_DELMADDR:
        return sizeof(struct ifma_msghdr);
    case RTM_IFINFO:
        return sizeof(struct if_msghdr);
    default:
        return sizeof(struct rt_msghdr);
    }
}

// Runs in three ways: with neither buffer nor w it measures, with cp it writes to the caller's
// memory, and with a w that has a request it writes to the reusable buffer. The address bits are
// recomputed in each case.
int rt_msg2(int type, struct rt_addrinfo* rtinfo, char* cp, struct walkarg* w) {
    int header = rt_headersize(type);
    int len = header;
    rtinfo->rti_addrs = 0;
    for (int i = 0; i < RTAX_MAX; i++)
        if (rtinfo->rti_info[i]) {
            // Slot i becomes bit i, so slots 0 and 2 alone would give 1 + 4 = 5.
            rtinfo->rti_addrs |= 1 << i;
            len += rt_addrspace(rtinfo->rti_info[i]);
        }
    if (cp == nullptr && w && w->w_req) {
        // The buffer only grows, so a dump settles on its largest message instead of allocating
        // per entry. The old contents are not kept, since the message is written afresh.
        if (w->w_tmemsize < len) {
            if (w->w_tmem)
                free(w->w_tmem, M_RTABLE);
            w->w_tmem = static_cast<char*>(malloc(len, M_RTABLE, M_NOWAIT));
            // After a failed allocation the size goes back to 0, so the next message tries again
            // rather than writing through a null pointer.
            w->w_tmemsize = w->w_tmem ? len : 0;
        }
        cp = w->w_tmem;
        if (cp)
            memset(cp, 0, header);
    }
    if (cp) {
        put_addresses(rtinfo, cp + header);
        // The message headers begin with the same length, version and type fields, so this cast
        // serves the interface and address types as well.
        auto* rtm = reinterpret_cast<struct rt_msghdr*>(cp);
        rtm->rtm_version = RTM_VERSION;
        rtm->rtm_type = static_cast<u_char>(type);
        rtm->rtm_msglen = static_cast<u_short>(len);
    }
    return len;
}

void rt_broadcast(struct mbuf* m, int family) {
    // route_proto is shared, so the family is set anew for each message just before raw_input
    // reads it. Callers finish the header first and do not touch the mbuf afterwards.
    route_proto.sp_protocol = static_cast<u_short>(family);
    raw_input(m, &route_proto, &route_src, &route_dst);
}

void _rt_missmsg(int type, struct rt_addrinfo* rtinfo, int flags, int error) {
    if (route_cb.any_count == 0)
        return;
    struct mbuf* m = rt_msg1(type, rtinfo);
    if (m == nullptr)
        return;
    auto* rtm = mtod(m, struct rt_msghdr*);
    // The flags are set here because rt_msg1 hands back a header that is zero apart from length,
    // version and type.
    rtm->rtm_flags = RTF_DONE | flags;
    rtm->rtm_errno = error;
    rtm->rtm_addrs = rtinfo->rti_addrs;
    struct sockaddr* sa = rtinfo->rti_info[RTAX_DST];
    // Without a destination the message goes out with family 0.
    rt_broadcast(m, sa ? sa->sa_family : 0);
}

void rt_ifmsg(struct ifnet* ifp) {
    if (route_cb.any_count == 0)
        return;
    struct rt_addrinfo info = {};
    // With no address slots filled, the message is a bare if_msghdr, which is why ifm_addrs is 0
    // below.
    struct mbuf* m = rt_msg1(RTM_IFINFO, &info);
    if (m == nullptr)
        return;
    auto* ifm = mtod(m, struct if_msghdr*);
    ifm->ifm_index = ifp->if_index;
    ifm->ifm_flags = static_cast<u_short>(ifp->if_flags);
    ifm->ifm_data = ifp->if_data;
    ifm->ifm_addrs = 0;
    rt_broadcast(m, 0);
}

// An add announces the address, then its route; a delete the reverse.
void rt_newaddrmsg(int cmd, struct ifaddr* ifa, int error, struct rtentry* rt) {
    if (route_cb.any_count == 0)
        return;
    struct ifnet* ifp = ifa->ifa_ifp;
    for (int pass = 1; pass < 3; pass++) {
        struct rt_addrinfo info = {};
        struct sockaddr* sa = nullptr;
        struct mbuf* m = nullptr;
        // For RTM_ADD, pass 1 takes this branch and pass 2 the route branch. For RTM_DELETE it is
        // pass 1 that announces the route and pass 2 the address.
        if ((cmd == RTM_ADD && pass == 1) || (cmd == RTM_DELETE && pass == 2)) {
            info.rti_info[RTAX_IFA] = sa = ifa->ifa_addr;
            info.rti_info[RTAX_IFP] = ifnet_addrs[ifp->if_index - 1]->ifa_addr;
            info.rti_info[RTAX_NETMASK] = ifa->ifa_netmask;
            info.rti_info[RTAX_BRD] = ifa->ifa_dstaddr;
            // The route command is turned into the matching address message type, which also
            // selects the ifa_msghdr layout used below. If no message can be built, the other pass
            // still runs.
            if ((m = rt_msg1(cmd == RTM_ADD ? RTM_NEWADDR : RTM_DELADDR, &info)) == nullptr)
                continue;
            auto* ifam = mtod(m, struct ifa_msghdr*);
            ifam->ifam_index = ifp->if_index;
            ifam->ifam_metric = ifa->ifa_metric;
            ifam->ifam_flags = ifa->ifa_flags;
            ifam->ifam_addrs = info.rti_addrs;
        } else {
            // Without a route, just the address half is announced.
            if (rt == nullptr)
                continue;
            info.rti_info[RTAX_NETMASK] = rt_mask(rt);
            info.rti_info[RTAX_DST] = sa = rt_key(rt);
            info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
            if ((m = rt_msg1(cmd, &info)) == nullptr)
                continue;
            auto* rtm = mtod(m, struct rt_msghdr*);
            rtm->rtm_index = ifp->if_index;
            rtm->rtm_flags |= rt->rt_flags;
            rtm->rtm_errno = error;
            rtm->rtm_addrs = info.rti_addrs;
        }
        rt_broadcast(m, sa ? sa->sa_family : 0);
    }
}

void rt_newmaddrmsg(int cmd, struct ifmultiaddr* ifma) {
    if (route_cb.any_count == 0)
        return;
    struct ifnet* ifp = ifma->ifma_ifp;
    struct rt_addrinfo info = {};
    info.rti_info[RTAX_IFA] = ifma->ifma_addr;
    // An interface may be absent or have no addresses yet; in either case the slot stays empty and
    // its bit is not set.
    info.rti_info[RTAX_IFP] = ifp && TAILQ_FIRST(&ifp->if_addrhead) ? TAILQ_FIRST(&ifp->if_addrhead)->ifa_addr : nullptr;
    info.rti_info[RTAX_GATEWAY] = ifma->ifma_lladdr;
    struct mbuf* m = rt_msg1(cmd, &info);
    if (m == nullptr)
        return;
    auto* ifmam = mtod(m, struct ifma_msghdr*);
    ifmam->ifmam_index = ifp ? ifp->if_index : 0;
    ifmam->ifmam_addrs = info.rti_addrs;
    rt_broadcast(m, ifma->ifma_addr->sa_family);
}

int sysctl_rtsock(int* name, u_int namelen, int setting, struct sysctl_req* req) {
    // The tables can be read here but not changed, so a request that brings a new value is
    // refused.
    if (setting)
        return osErrNotPermitted;
    // name[1] is the family, name[2] the operation and name[3] its argument: route flags for
    // NET_RT_FLAGS, an interface index for NET_RT_IFLIST.
    if (namelen != 4)
        return osErrInvalid;
    int af = name[1] & 0xff;
    // Starting zeroed gives a null buffer of size 0, which makes the first message allocate one.
    struct walkarg w = {};
    w.w_op = name[2];
    w.w_arg = name[3];
    w.w_req = req;
    // This stays the answer when the operation matches none of the cases.
    int error = osErrInvalid;
    // The network level is held over the whole walk so that routes and interfaces do not change
    // under it. Both paths out of the switch must reach splx.
    unsigned s = splnet();
    switch (w.w_op) {
    case NET_RT_DUMP:
    case NET_RT_FLAGS:
        error = 0;
        for (int i = 1; i <= AF_MAX; i++) {
            struct radix_node_head* rnh = rt_tables[i];
            // A family of 0 visits the existing tables in turn. The first error ends the dump and
            // is returned.
            if (rnh && (af == 0 || af == i) && (error = rnh->rnh_walktree(rnh, sysctl_dumpentry, &w)) != 0)
                break;
        }
        break;
    case NET_RT_IFLIST:
        error = sysctl_iflist(af, &w);
        break;
    default:
        break;
    }
    splx(s);
    // One buffer served the whole dump, so it is freed once here, also after an error.
    if (w.w_tmem)
        free(w.w_tmem, M_RTABLE);
    return error;
}
