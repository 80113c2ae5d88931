// The routing table: lookups with cloning, reference counting, adds and
// deletes, gateways, redirects and the routes of interface addresses. Every
// table change and lookup runs with interrupts disabled.
#include "net/bsd/sys/route.h"
#include <string.h>
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/domain.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/radix.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Keeps one radix tree of routes per address family and the rules for how long a route lives.
// _rtrequest adds, clones and deletes; _rtalloc1 looks up and may clone through it; _rtfree gives
// references back. A route is freed once it is out of the tree with RTF_UP cleared and its count
// is zero, so deletion and the last _rtfree may come in either order. Routes also hold references
// on their interface address, on the route to their gateway and, for some clones, on their parent.
// route_init must fill the tables before lookups can succeed.
struct radix_node_head* rt_tables[AF_MAX + 1];
struct rtstat rtstat;
// Routes taken out of the tree but not yet freed: rtrequest_delete counts up, _rtfree counts down.
int rttrash;

namespace {
int gateway_lookups;  // rt_setgate's gateway lookups in progress

// Socket addresses are stored in multiples of 4 bytes; an empty one takes 4.
int roundup4(int length) { return length > 0 ? (length + 3) & ~3 : 4; }

bool sa_equal(const struct sockaddr* a, const struct sockaddr* b) {
    return a->sa_len == b->sa_len && memcmp(a, b, a->sa_len) == 0;
}

void free_route(struct rtentry* rt) {
    // The gateway lies in the same allocation as the key (see _rt_setgate), so this frees both.
    if (rt_key(rt))
        free(rt_key(rt), M_RTABLE);
    free(rt, M_RTABLE);
}

// Copies src into dst ANDed with the netmask, bounded by both lengths, and
// zeroes the rest of the key.
void rt_maskedcopy(const struct sockaddr* src, struct sockaddr* dst, const struct sockaddr* netmask) {
    const u_char* from = reinterpret_cast<const u_char*>(src);
    const u_char* mask = reinterpret_cast<const u_char*>(netmask);
    u_char* to = reinterpret_cast<u_char*>(dst);
    int keylen = src->sa_len, masklen = netmask->sa_len < keylen ? netmask->sa_len : keylen;
    // The first two bytes, length and family, are copied unmasked. With a 16-byte src and an
    // 8-byte mask, bytes 2 to 7 are ANDed and bytes 8 to 15 become zero. dst needs room for
    // src->sa_len bytes.
    to[0] = from[0];
    to[1] = from[1];
    int i = 2;
    for (; i < masklen; i++)
        to[i] = from[i] & mask[i];
    for (; i < keylen; i++)
        to[i] = 0;
}

// Deletes the unpinned clones of a PRCLONING route.
int rt_fixdelete(struct radix_node* rn, void* vp) {
    // A route begins with its tree nodes, so a node pointer is also a route pointer.
    auto* rt = reinterpret_cast<struct rtentry*>(rn);
    if (rt->rt_parent == vp && !(rt->rt_flags & RTF_PINNED))
        return _rtrequest(RTM_DELETE, rt_key(rt), nullptr, rt_mask(rt), rt->rt_flags, nullptr);
    return 0;
}

struct rtfc_arg {
    struct rtentry* rt0;
    struct radix_node_head* rnh;
};

// Deletes the unpinned clones that a new network route covers: those whose
// parent is another route and whose key lies under the new key and mask,
// and those cloned from the route itself.
int rt_fixchange(struct radix_node* rn, void* vp) {
    auto* rt = reinterpret_cast<struct rtentry*>(rn);
    auto* ap = static_cast<struct rtfc_arg*>(vp);
    struct rtentry* rt0 = ap->rt0;
    if (rt->rt_parent == nullptr || (rt->rt_flags & RTF_PINNED))
        return 0;
    // Clones of rt0 itself skip the key comparison and go straight to deletion.
    if (rt->rt_parent != rt0) {
        const u_char* key0 = reinterpret_cast<const u_char*>(rt_key(rt0));
        const u_char* mask0 = reinterpret_cast<const u_char*>(rt_mask(rt0));
        const u_char* key = reinterpret_cast<const u_char*>(rt_key(rt));
        int len = key0[0] < key[0] ? key0[0] : key[0];
        for (int i = ap->rnh->rnh_treetop->rn_offset; i < len; i++) {
            u_char m = i < mask0[0] ? mask0[i] : 0;
            if ((key[i] & m) != key0[i])
                return 0;
        }
    }
    return _rtrequest(RTM_DELETE, rt_key(rt), nullptr, rt_mask(rt), rt->rt_flags, nullptr);
}

void fixchange(struct radix_node_head* rnh, struct rtentry* rt) {
    struct rtfc_arg arg = {rt, rnh};
    rnh->rnh_walktree_from(rnh, rt_key(rt), rt_mask(rt), rt_fixchange, &arg);
}

// Unlinks the route first, then drops its clones and gateway route, tells the interface address,
// and last either hands the route over or frees it. With ret_nrt set, the caller gets the route
// without an added reference and must take one before calling _rtfree.
int rtrequest_delete(struct radix_node_head* rnh, struct sockaddr* dst, struct sockaddr* netmask,
                     struct rtentry** ret_nrt) {
    struct radix_node* rn = rnh->rnh_deladdr(dst, netmask, rnh);
    if (rn == nullptr)
        return osErrNoSuchProcess;
    // A node still marked active or root was not properly unlinked; going on could free memory the
    // tree still uses.
    if (rn->rn_flags & (RNF_ACTIVE | RNF_ROOT)) {
        Koral_driverReloadRequest("rtrequest delete");
        return osErrInvalid;
    }
    auto* rt = reinterpret_cast<struct rtentry*>(rn);
    // RTF_UP must still be set during this walk. Each clone that is freed gives back its reference
    // on rt, and with the flag down _rtfree would free rt itself as soon as the count reached
    // zero.
    if (rt_mask(rt) && (rt->rt_flags & RTF_PRCLONING))
        rnh->rnh_walktree_from(rnh, dst, rt_mask(rt), rt_fixdelete, rt);
    if (rt->rt_gwroute) {
        _rtfree(rt->rt_gwroute);
        rt->rt_gwroute = nullptr;
    }
    rt->rt_flags &= ~RTF_UP;
    if (rt->rt_ifa && rt->rt_ifa->ifa_rtrequest)
        rt->rt_ifa->ifa_rtrequest(RTM_DELETE, rt, nullptr);
    rttrash++;
    if (ret_nrt) {
        *ret_nrt = rt;
    } else if (rt->rt_refcnt <= 0) {
        // _rtfree takes one off before testing, so a count of 0 is raised to 1 and falls back to
        // 0, which frees the route. A route still held elsewhere is skipped here and freed by its
        // last holder.
        rt->rt_refcnt++;
        _rtfree(rt);
    }
    return 0;
}

// Adds a route (RTM_ADD) or a clone of *ret_nrt (RTM_RESOLVE).
int rtrequest_make(struct radix_node_head* rnh, int req, struct sockaddr* dst, struct sockaddr* gateway,
                   struct sockaddr* netmask, int flags, struct rtentry** ret_nrt) {
    struct ifaddr* ifa;
    if (req == RTM_RESOLVE) {
        struct rtentry* parent = ret_nrt ? *ret_nrt : nullptr;
        if (parent == nullptr)
            return osErrInvalid;
        ifa = parent->rt_ifa;
        // Dropping both cloning flags keeps a later lookup that finds the clone from cloning it
        // again.
        flags = (parent->rt_flags & ~(RTF_CLONING | RTF_PRCLONING | RTF_STATIC)) | RTF_WASCLONED;
        gateway = parent->rt_gateway;
        // A clone is a host route unless the parent gives it a mask: its
        // flags must say which, or deleting it by its own flags misses it.
        if ((netmask = parent->rt_genmask) == nullptr)
            flags |= RTF_HOST;
        else
            flags &= ~RTF_HOST;
    } else {
        if ((flags & RTF_GATEWAY) && gateway == nullptr) {
            Koral_driverReloadRequest("rtrequest: GATEWAY but no gateway");
            return osErrInvalid;
        }
        if ((ifa = _ifa_ifwithroute(flags, dst, gateway)) == nullptr)
            return osErrNetworkUnreachable;
    }
    auto* rt = static_cast<struct rtentry*>(malloc(sizeof(struct rtentry), M_RTABLE, M_NOWAIT));
    if (rt == nullptr)
        return osErrNoBufferSpace;
    // The zeroes matter: _rt_setgate allocates the key buffer because rt_gateway is null, and
    // free_route skips a key that was never set.
    memset(rt, 0, sizeof(*rt));
    rt->rt_flags = RTF_UP | flags;
    // Has to precede the key copy and the tree insert, since it allocates the buffer that rt_key
    // then returns.
    if (int error = _rt_setgate(rt, dst, gateway)) {
        if (rt->rt_gwroute)
            _rtfree(rt->rt_gwroute);
        free_route(rt);
        return error;
    }
    struct sockaddr* ndst = rt_key(rt);
    if (netmask)
        rt_maskedcopy(dst, ndst, netmask);
    else
        memcpy(ndst, dst, dst->sa_len);
    // This reference belongs to the route. The failure path below or the final _rtfree gives it
    // back.
    ifa->ifa_refcnt++;
    rt->rt_ifa = ifa;
    rt->rt_ifp = ifa->ifa_ifp;
    struct radix_node* rn = rnh->rnh_addaddr(ndst, netmask, rnh, rt->rt_nodes);
    if (rn == nullptr) {
        // A clone in the way of a route added by hand gives way.
        struct rtentry* rt2 = _rtalloc1(dst, 0, RTF_PRCLONING);
        // The lookup ran with report 0, so it neither cloned nor sent a message, but it did take a
        // reference. That reference keeps rt2 valid through the delete until the _rtfree. A route
        // without a parent is left in place, and the add fails with osErrExists.
        if (rt2 && rt2->rt_parent) {
            _rtrequest(RTM_DELETE, rt_key(rt2), rt2->rt_gateway, rt_mask(rt2), rt2->rt_flags, nullptr);
            _rtfree(rt2);
            rn = rnh->rnh_addaddr(ndst, netmask, rnh, rt->rt_nodes);
        } else if (rt2) {
            _rtfree(rt2);
        }
    }
    if (rn == nullptr) {
        if (rt->rt_gwroute)
            _rtfree(rt->rt_gwroute);
        _ifafree(rt->rt_ifa);
        free_route(rt);
        return osErrExists;
    }
    rt->rt_parent = nullptr;
    if (req == RTM_RESOLVE) {
        struct rtentry* parent = *ret_nrt;
        rt->rt_rmx = parent->rt_rmx;
        // Only clones of a PRCLONING route record a parent, and their reference keeps it allocated
        // until the clone is freed. Other clones have no rt_parent, so rt_fixdelete and
        // rt_fixchange pass over them.
        if (parent->rt_flags & RTF_PRCLONING) {
            rt->rt_parent = parent;
            parent->rt_refcnt++;
        }
    }
    // On RTM_RESOLVE, *ret_nrt still names the parent at this point; it is overwritten with the
    // clone further down.
    if (ifa->ifa_rtrequest)
        ifa->ifa_rtrequest(req, rt, reinterpret_cast<struct sockaddr*>(ret_nrt ? *ret_nrt : nullptr));
    // rt_setgate could not do this before the route was in the tree.
    if (req == RTM_ADD && !(rt->rt_flags & RTF_HOST) && rt_mask(rt))
        fixchange(rnh, rt);
    if (ret_nrt) {
        *ret_nrt = rt;
        // The caller receives one reference and has to give it back.
        rt->rt_refcnt++;
    }
    return 0;
}
}  // namespace

// Gives nullptr for a family out of range and for one whose domain attached no table; callers
// treat both as having no routes.
struct radix_node_head* rt_head(int family) {
    return family >= 0 && family <= AF_MAX ? rt_tables[family] : nullptr;
}

void route_init(void) {
    // Runs before the domains attach, because their attach functions set up radix trees.
    rn_init();
    for (struct domain* dom = get_domains(); dom; dom = dom->dom_next)
        if (dom->dom_rtattach && dom->dom_family >= 0 && dom->dom_family <= AF_MAX)
            dom->dom_rtattach(reinterpret_cast<void**>(&rt_tables[dom->dom_family]), dom->dom_rtoffset);
}

// Clears pointers and counters but frees no tree or route. Afterwards rt_head gives nullptr for
// every family until route_init runs again.
void route_zero_statics(void) {
    memset(rt_tables, 0, sizeof rt_tables);
    memset(&rtstat, 0, sizeof rtstat);
    rttrash = 0;
    memset(&route_cb, 0, sizeof route_cb);
}

void _rtalloc(struct route* ro) { _rtalloc_ign(ro, 0); }

void _rtalloc_ign(struct route* ro, u_long ignflags) {
    // The cached route is kept while it is up and has an interface. Once it has been deleted, its
    // reference is given back and a fresh lookup replaces it.
    if (ro->ro_rt && ro->ro_rt->rt_ifp && (ro->ro_rt->rt_flags & RTF_UP))
        return;
    if (ro->ro_rt) {
        unsigned s = splnet();
        _rtfree(ro->ro_rt);
        ro->ro_rt = nullptr;
        splx(s);
    }
    ro->ro_rt = _rtalloc1(&ro->ro_dst, 1, ignflags);
}

// Finds the best match and returns it with one reference for the caller, or nullptr. A nonzero
// report both allows cloning and sends a message on a miss; with 0 this is a plain lookup.
struct rtentry* _rtalloc1(struct sockaddr* dst, int report, u_long ignflags) {
    struct radix_node_head* rnh = rt_head(dst->sa_family);
    struct rtentry* newrt = nullptr;
    int error = 0, msgtype = RTM_MISS;
    bool miss = false;
    unsigned s = splnet();
    struct radix_node* rn = rnh ? rnh->rnh_matchaddr(dst, rnh) : nullptr;
    // A match on a root node is one of the tree's own end markers, not a route.
    if (rn && !(rn->rn_flags & RNF_ROOT)) {
        auto* rt = reinterpret_cast<struct rtentry*>(rn);
        newrt = rt;
        // ignflags switches off kinds of cloning: passing RTF_PRCLONING leaves just RTF_CLONING
        // routes to be cloned.
        if (report && (rt->rt_flags & ~ignflags & (RTF_CLONING | RTF_PRCLONING))) {
            // newrt goes in as the parent and comes back as the clone, already referenced. If
            // cloning fails, the parent itself is returned with a reference of its own, and the
            // failure is reported as a miss.
            error = _rtrequest(RTM_RESOLVE, dst, nullptr, nullptr, 0, &newrt);
            if (error) {
                newrt = rt;
                rt->rt_refcnt++;
                miss = true;
            } else if (newrt->rt_flags & RTF_XRESOLVE) {
                msgtype = RTM_RESOLVE;
                miss = true;
            }
        } else {
            rt->rt_refcnt++;
        }
    } else {
        rtstat.rts_unreach++;
        miss = true;
    }
    if (miss && report) {
        struct rt_addrinfo info = {};
        info.rti_info[RTAX_DST] = dst;
        _rt_missmsg(msgtype, &info, 0, error);
    }
    splx(s);
    return newrt;
}

// Gives back one reference and frees the route when none is left and it is no longer up. A route
// still in the tree survives a count of zero.
void _rtfree(struct rtentry* rt) {
    struct radix_node_head* rnh = rt && rt_key(rt) ? rt_head(rt_key(rt)->sa_family) : nullptr;
    if (rnh == nullptr) {
        Koral_driverReloadRequest("rtfree");
        return;
    }
    rt->rt_refcnt--;
    // Called whenever the count reaches exactly zero, even for a route that is still up.
    if (rnh->rnh_close && rt->rt_refcnt == 0)
        rnh->rnh_close(reinterpret_cast<struct radix_node*>(rt), rnh);
    if (rt->rt_refcnt <= 0 && (rt->rt_flags & RTF_UP) == 0) {
        if (rt->rt_nodes->rn_flags & (RNF_ACTIVE | RNF_ROOT)) {
            Koral_driverReloadRequest("rtfree 2");
            return;
        }
        rttrash--;
        if (rt->rt_ifa)
            _ifafree(rt->rt_ifa);
        // May in turn free the parent, if it was already deleted and this was its last clone.
        if (rt->rt_parent)
            _rtfree(rt->rt_parent);
        free_route(rt);
    }
}

int _rtrequest(int req, struct sockaddr* dst, struct sockaddr* gateway, struct sockaddr* netmask, int flags,
               struct rtentry** ret_nrt) {
    // This function is re-entered from tree walks and from _rt_setgate. Each level restores the
    // state it saved, so interrupts come back on at the outermost splx.
    unsigned s = splnet();
    struct radix_node_head* rnh = rt_head(dst->sa_family);
    int error = osErrNoSuchProcess;
    if (rnh) {
        // A host route has no mask, so one passed along with RTF_HOST is ignored, for adds and
        // deletes alike.
        if (flags & RTF_HOST)
            netmask = nullptr;
        switch (req) {
        case RTM_DELETE:
            error = rtrequest_delete(rnh, dst, netmask, ret_nrt);
            break;
        case RTM_RESOLVE:
        case RTM_ADD:
            error = rtrequest_make(rnh, req, dst, gateway, netmask, flags, ret_nrt);
            break;
        default:
            error = 0;
            break;
        }
    }
    splx(s);
    return error;
}

// Stores the gateway behind the key in one allocation: a 16-byte destination and a 20-byte gateway
// take 36 bytes, with the gateway at offset 16. For a route that already has a buffer, dst must be
// its own key, because the gateway's place is computed from dst's length.
int _rt_setgate(struct rtentry* rt, struct sockaddr* dst, struct sockaddr* gate) {
    int dlen = roundup4(dst->sa_len), glen = roundup4(gate->sa_len);
    struct radix_node_head* rnh = rt_head(dst->sa_family);
    // A host route to itself would stand in the way of the link layer's own.
    if ((rt->rt_flags & (RTF_HOST | RTF_GATEWAY | RTF_LLINFO)) == (RTF_HOST | RTF_GATEWAY) && sa_equal(dst, gate)) {
        // A route already in the table is removed rather than left with its old gateway.
        if (rt_key(rt))
            _rtrequest(RTM_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt), rt->rt_flags, nullptr);
        return osErrAddressNotAvailable;
    }
    caddr_t key = reinterpret_cast<caddr_t>(rt_key(rt)), old = nullptr;
    // A gateway that fits the old rounded space is overwritten in place: a 14-byte one occupies 16
    // bytes, so 16 fit without a new buffer.
    if (rt->rt_gateway == nullptr || glen > roundup4(rt->rt_gateway->sa_len)) {
        old = key;
        key = static_cast<caddr_t>(malloc(dlen + glen, M_RTABLE, M_NOWAIT));
        if (key == nullptr)
            return osErrNoBufferSpace;
        memset(key, 0, dlen);
        memcpy(key, dst, dst->sa_len);
        rt->rt_nodes->rn_key = key;
    }
    int gatelen = gate->sa_len;
    rt->rt_gateway = reinterpret_cast<struct sockaddr*>(key + dlen);
    // gate may be the route's present gateway, so the areas can overlap.
    memmove(rt->rt_gateway, gate, gatelen);
    memset(reinterpret_cast<caddr_t>(rt->rt_gateway) + gatelen, 0, glen - gatelen);
    // Freed only after both copies, since dst is often the old key itself.
    if (old)
        free(old, M_RTABLE);
    if (rt->rt_gwroute) {
        _rtfree(rt->rt_gwroute);
        rt->rt_gwroute = nullptr;
    }
    if (rt->rt_flags & RTF_GATEWAY) {
        // Cloning the gateway's route makes a route that looks up its own
        // gateway in turn: inside that lookup nothing is cloned, which ends
        // the chain a cloning gateway route would otherwise start.
        u_long ignore = gateway_lookups ? RTF_CLONING | RTF_PRCLONING : RTF_PRCLONING;
        gateway_lookups++;
        rt->rt_gwroute = _rtalloc1(gate, 1, ignore);
        gateway_lookups--;
        // The gateway resolves to this very route, which would send packets round in a circle. The
        // lookup's reference is given back before failing.
        if (rt->rt_gwroute == rt) {
            _rtfree(rt->rt_gwroute);
            rt->rt_gwroute = nullptr;
            return osErrRouteLoops;
        }
    }
    if (rnh && !(rt->rt_flags & RTF_HOST) && rt_mask(rt))
        fixchange(rnh, rt);
    return 0;
}

// Chooses the interface address for a route, from the most specific test to the least: the far end
// of a point-to-point link, an own address, a network containing the gateway, and last the route
// now leading to dst. The result carries no added reference, so a caller that keeps it must count
// it.
struct ifaddr* _ifa_ifwithroute(int flags, struct sockaddr* dst, struct sockaddr* gateway) {
    struct ifaddr* ifa = nullptr;
    if ((flags & RTF_GATEWAY) == 0) {
        if (flags & RTF_HOST)
            ifa = _ifa_ifwithdstaddr(dst);
        if (ifa == nullptr)
            ifa = _ifa_ifwithaddr(gateway);
    } else {
        ifa = _ifa_ifwithdstaddr(gateway);
    }
    if (ifa == nullptr)
        ifa = _ifa_ifwithnet(gateway);
    if (ifa == nullptr) {
        struct rtentry* rt = _rtalloc1(dst, 0, 0);
        if (rt == nullptr)
            return nullptr;
        // Just the address record is wanted, so the lookup's reference is dropped at once.
        rt->rt_refcnt--;
        if ((ifa = rt->rt_ifa) == nullptr)
            return nullptr;
    }
    // Prefers an address of the destination's family on the same interface, and keeps the one
    // found if there is none.
    if (ifa->ifa_addr->sa_family != dst->sa_family) {
        struct ifaddr* own = _ifaof_ifpforaddr(dst, ifa->ifa_ifp);
        if (own)
            ifa = own;
    }
    return ifa;
}

void _rtredirect(struct sockaddr* dst, struct sockaddr* gateway, struct sockaddr* netmask, int flags,
                 struct sockaddr* src, struct rtentry** rtp) {
    int error = 0;
    short* stat = nullptr;
    struct ifaddr* ifa = _ifa_ifwithnet(gateway);
    if (ifa == nullptr) {
        error = osErrNetworkUnreachable;
    } else {
        struct rtentry* rt = _rtalloc1(dst, 0, 0);
        // Unless RTF_DONE is set, a redirect counts only if it comes from the gateway now in use
        // and its new gateway is on the route's own interface.
        if (!(flags & RTF_DONE) && rt && (!sa_equal(src, rt->rt_gateway) || rt->rt_ifa != ifa))
            error = osErrInvalid;
        else if (_ifa_ifwithaddr(gateway))
            error = osErrHostUnreachable;
        if (error == 0) {
            bool create = rt == nullptr || (rt_mask(rt) && rt_mask(rt)->sa_len < 2) ||
                          ((rt->rt_flags & RTF_GATEWAY) && !(rt->rt_flags & RTF_HOST) && (flags & RTF_HOST));
            if (create) {
                if (rt)
                    _rtfree(rt);
                // Cleared because its reference is gone; the code below would otherwise free it
                // again or hand it out.
                rt = nullptr;
                flags |= RTF_GATEWAY | RTF_DYNAMIC;
                error = _rtrequest(RTM_ADD, dst, gateway, netmask, flags, nullptr);
                stat = &rtstat.rts_dynamic;
            } else if (rt->rt_flags & RTF_GATEWAY) {
                rt->rt_flags |= RTF_MODIFIED;
                flags |= RTF_MODIFIED;
                stat = &rtstat.rts_newgateway;
                _rt_setgate(rt, rt_key(rt), gateway);
            } else {
                error = osErrHostUnreachable;
            }
        }
        // The lookup's reference passes to the caller through rtp on success and is given back
        // otherwise.
        if (rt) {
            if (rtp && error == 0)
                *rtp = rt;
            else
                _rtfree(rt);
        }
    }
    if (error)
        rtstat.rts_badredirect++;
    else if (stat)
        (*stat)++;
    // Listeners are told of refused redirects too, with the error in the message.
    struct rt_addrinfo info = {};
    info.rti_info[RTAX_DST] = dst;
    info.rti_info[RTAX_GATEWAY] = gateway;
    info.rti_info[RTAX_NETMASK] = netmask;
    info.rti_info[RTAX_AUTHOR] = src;
    _rt_missmsg(RTM_REDIRECT, &info, flags, error);
}

int _rtioctl(u_long, caddr_t, struct proc*) { return osErrNoDevice; }

int _rtinit(struct ifaddr* ifa, int cmd, int flags) {
    struct sockaddr* dst = (flags & RTF_HOST) ? ifa->ifa_dstaddr : ifa->ifa_addr;
    struct mbuf* m = nullptr;
    if (cmd == RTM_DELETE) {
        // Network routes are stored under their masked key, so the address is masked the same way
        // first. The mbuf is mere scratch space and has to be freed on every way out.
        if ((flags & RTF_HOST) == 0 && ifa->ifa_netmask) {
            m = m_get(M_DONTWAIT, MT_SONAME);
            if (m == nullptr)
                return osErrNoBufferSpace;
            struct sockaddr* deldst = mtod(m, struct sockaddr*);
            rt_maskedcopy(dst, deldst, ifa->ifa_netmask);
            dst = deldst;
        }
        struct rtentry* rt = _rtalloc1(dst, 0, 0);
        if (rt) {
            rt->rt_refcnt--;
            // Another interface address may own the route to the same network; that route must not
            // be deleted on behalf of this one.
            if (rt->rt_ifa != ifa) {
                if (m)
                    m_free(m);
                return (flags & RTF_HOST) ? osErrHostUnreachable : osErrNetworkUnreachable;
            }
        }
    }
    struct rtentry* nrt = nullptr;
    int error = _rtrequest(cmd, dst, ifa->ifa_addr, ifa->ifa_netmask, flags | ifa->ifa_flags, &nrt);
    if (m)
        m_free(m);
    if (cmd == RTM_DELETE && error == 0 && nrt) {
        rt_newaddrmsg(cmd, ifa, error, nrt);
        // RTM_DELETE hands the route over without a reference, so it is raised to 1 for _rtfree to
        // drop and free.
        if (nrt->rt_refcnt <= 0) {
            nrt->rt_refcnt++;
            _rtfree(nrt);
        }
    }
    if (cmd == RTM_ADD && error == 0 && nrt) {
        struct rtentry* rt = nrt;
        // Gives back the reference from _rtrequest; the route stays allocated because it is up and
        // in the tree.
        rt->rt_refcnt--;
        // _ifa_ifwithroute may have picked another address. The route is then moved over: the old
        // owner is told to let go before its reference is dropped, and the new one is counted and
        // told of the route.
        if (rt->rt_ifa != ifa) {
            if (!(rt->rt_ifa->ifa_ifp->if_flags & (IFF_POINTOPOINT | IFF_LOOPBACK)))
                Koral_driverPrintf("rtinit: wrong ifa (%p) was (%p)\n", static_cast<void*>(ifa),
                                   static_cast<void*>(rt->rt_ifa));
            if (rt->rt_ifa->ifa_rtrequest)
                rt->rt_ifa->ifa_rtrequest(RTM_DELETE, rt, nullptr);
            _ifafree(rt->rt_ifa);
            rt->rt_ifa = ifa;
            rt->rt_ifp = ifa->ifa_ifp;
            rt->rt_rmx.rmx_mtu = ifa->ifa_ifp->if_mtu;
            ifa->ifa_refcnt++;
            if (ifa->ifa_rtrequest)
                ifa->ifa_rtrequest(RTM_ADD, rt, nullptr);
        }
        rt_newaddrmsg(cmd, ifa, error, nrt);
    }
    return error;
}
