// The Internet routing table's hooks: flags of new routes, and the expiry of
// unused cloned host routes (marked PROTO3), swept by a callout.
#include "net/bsd/netinet/in_rmx.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/KoralDriverApi.h"

// Keeps unused cloned host routes for a limited time, so that a destination used again soon finds
// its route ready. in_inithead hangs the hooks on the table and runs the first sweep; from then on
// in_rtqtimo re-arms itself. in_clsroute marks a route and gives it an expiry, in_matroute takes
// the mark off when a lookup hits it again, and in_rtqkill deletes what has expired. The sweep and
// in_clsroute share rtq_reallyold, which shrinks while too many marked routes survive.
#define RTPRF_OURS RTF_PROTO3

// Idle seconds granted to a route. in_rtqtimo lowers it under load, and 0 makes in_clsroute delete
// at once instead of marking.
int rtq_reallyold = 60 * 60;
int rtq_minreallyold = 10;
int rtq_toomany = 128;
// Serves twice: as the longest gap between two sweeps and as the shortest time between two cuts of
// rtq_reallyold.
int rtq_timeout = 10 * 60;

namespace {
long last_adjusted_timeout;

// Input and results of one walk: draining ignores the expiry, updating clips it to the current
// rtq_reallyold, and nextstop ends as the earliest expiry among the survivors.
struct rtqk_arg {
    struct radix_node_head* rnh;
    int draining;
    int killed;
    int found;
    int updating;
    long nextstop;
};

struct radix_node_head* inetTable() {
    struct radix_node_head** tables = get_rt_tables();
    return tables ? tables[AF_INET] : nullptr;
}

int deleteRoute(struct rtentry* rt) {
    return rtrequest(RTM_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt), int(rt->rt_flags), nullptr);
}

int in_rtqkill(struct radix_node* rn, void* rock) {
    auto* ap = static_cast<struct rtqk_arg*>(rock);
    auto* rt = reinterpret_cast<struct rtentry*>(rn);
    if (!(rt->rt_flags & RTPRF_OURS))
        return 0;
    ap->found++;
    long now = time_second;
    if (ap->draining || long(rt->rt_rmx.rmx_expire) <= now) {
        if (rt->rt_refcnt > 0)
            Koral_driverReloadRequest("rtqkill route really not free");
        int err = deleteRoute(rt);
        if (err)
            log(0, "in_rtqkill: error %d\n", err);
        else
            ap->killed++;
    } else {
        // After a cut from 3600 to 2400, a route with 3000 seconds left is brought down to 2400.
        if (ap->updating && long(rt->rt_rmx.rmx_expire) - now > rtq_reallyold)
            rt->rt_rmx.rmx_expire = u_long(now + rtq_reallyold);
        if (long(rt->rt_rmx.rmx_expire) < ap->nextstop)
            ap->nextstop = long(rt->rt_rmx.rmx_expire);
    }
    // Zero even after a failed delete, because any other value would end the tree walk.
    return 0;
}

void walk(struct radix_node_head* rnh, struct rtqk_arg* arg) {
    unsigned s = splnet();
    rnh->rnh_walktree(rnh, in_rtqkill, arg);
    splx(s);
}

struct ifadown_arg {
    struct radix_node_head* rnh;
    struct ifaddr* ifa;
    int del;
};

int in_ifadownkill(struct radix_node* rn, void* xap) {
    auto* ap = static_cast<struct ifadown_arg*>(xap);
    auto* rt = reinterpret_cast<struct rtentry*>(rn);
    if (rt->rt_ifa == ap->ifa && (ap->del || !(rt->rt_flags & RTF_STATIC))) {
        // With this flag set, rtrequest would also prune the routes cloned from this one and could
        // remove nodes the running walk still needs.
        rt->rt_flags &= ~RTF_PRCLONING;
        int err = deleteRoute(rt);
        if (err)
            log(0, "in_ifadownkill: error %d\n", err);
    }
    return 0;
}
}  // namespace

struct radix_node* in_addroute(void* v_arg, void* n_arg, struct radix_node_head* head,
                               struct radix_node* treenodes) {
    auto* rt = reinterpret_cast<struct rtentry*>(treenodes);
    auto* sin = satosin(rt_key(rt));
    if (IN_MULTICAST(ntohl(sin->sin_addr)))
        rt->rt_flags |= RTF_MULTICAST;
    // A plain network route gets this flag so that lookups clone host routes from it, which
    // in_clsroute later ages.
    if (!(rt->rt_flags & (RTF_HOST | RTF_CLONING | RTF_MULTICAST)))
        rt->rt_flags |= RTF_PRCLONING;
    if (rt->rt_flags & RTF_HOST) {
        if (rt->rt_ifp && _in_broadcast(in_addr{sin->sin_addr}, rt->rt_ifp))
            rt->rt_flags |= RTF_BROADCAST;
        else if (rt->rt_ifa && satosin(rt->rt_ifa->ifa_addr)->sin_addr == sin->sin_addr)
            rt->rt_flags |= RTF_LOCAL;
    }
    if (!rt->rt_rmx.rmx_mtu && !(rt->rt_rmx.rmx_locks & RTV_MTU) && rt->rt_ifp)
        rt->rt_rmx.rmx_mtu = rt->rt_ifp->if_mtu;

    struct radix_node* ret = rn_addroute(v_arg, n_arg, head, treenodes);
    if (ret == nullptr && (rt->rt_flags & RTF_HOST)) {
        // An ARP entry for the key stands in the way: make room for the new route.
        struct rtentry* rt2 = rtalloc1(sintosa(sin), 0, RTF_CLONING | RTF_PRCLONING);
        if (rt2) {
            // Only a link-layer host entry gives way; against any other duplicate the insertion
            // stays refused and null is returned.
            if ((rt2->rt_flags & RTF_LLINFO) && (rt2->rt_flags & RTF_HOST) && rt2->rt_gateway &&
                rt2->rt_gateway->sa_family == AF_LINK) {
                deleteRoute(rt2);
                ret = rn_addroute(v_arg, n_arg, head, treenodes);
            }
            rtfree(rt2);
        }
    }
    return ret;
}

struct radix_node* in_matroute(void* v_arg, struct radix_node_head* head) {
    struct radix_node* rn = rn_match(v_arg, head);
    auto* rt = reinterpret_cast<struct rtentry*>(rn);
    if (rt && rt->rt_refcnt == 0 && (rt->rt_flags & RTPRF_OURS)) {
        rt->rt_flags &= ~RTPRF_OURS;
        rt->rt_rmx.rmx_expire = 0;
    }
    return rn;
}

void in_clsroute(struct radix_node* rn, struct radix_node_head*) {
    auto* rt = reinterpret_cast<struct rtentry*>(rn);
    if (!(rt->rt_flags & RTF_UP))
        return;
    if ((rt->rt_flags & (RTF_LLINFO | RTF_HOST)) != RTF_HOST)
        return;
    // Only a cloned route without the mark goes on, so a marked one doesn't get its expiry pushed
    // back here.
    if ((rt->rt_flags & (RTF_WASCLONED | RTPRF_OURS)) != RTF_WASCLONED)
        return;
    if (rtq_reallyold != 0) {
        rt->rt_flags |= RTPRF_OURS;
        rt->rt_rmx.rmx_expire = u_long(time_second + rtq_reallyold);
    } else {
        deleteRoute(rt);
    }
}

void in_rtqtimo(void* rock) {
    auto* rnh = static_cast<struct radix_node_head*>(rock);
    long now = time_second;
    struct rtqk_arg arg = {rnh, 0, 0, 0, 0, now + rtq_timeout};
    walk(rnh, &arg);
    // With 200 found and 50 killed, 150 remain, above 128, so the lifetime is cut.
    if (arg.found - arg.killed > rtq_toomany && now - last_adjusted_timeout >= rtq_timeout &&
        rtq_reallyold > rtq_minreallyold) {
        // 3600 becomes 2400, then 1600, 1066 and so on, down to the floor of 10.
        rtq_reallyold = 2 * rtq_reallyold / 3;
        if (rtq_reallyold < rtq_minreallyold)
            rtq_reallyold = rtq_minreallyold;
        last_adjusted_timeout = now;
        // The second walk applies the shorter lifetime to routes marked earlier and may pull
        // nextstop forward.
        arg.found = arg.killed = 0;
        arg.updating = 1;
        walk(rnh, &arg);
    }
    struct timeval atv = {};
    // Survivors expire later than now, so the delay is at least one second.
    atv.tv_sec = arg.nextstop - now;
    timeout(in_rtqtimo, rock, tvtohz(&atv));
}

void in_rtqdrain(void) {
    struct radix_node_head* rnh = inetTable();
    if (rnh == nullptr)
        return;
    struct rtqk_arg arg = {rnh, 1, 0, 0, 0, 0};
    walk(rnh, &arg);
}

void _in_ifadown(struct ifaddr* ifa, int del) {
    if (ifa->ifa_addr->sa_family != AF_INET)
        return;
    struct radix_node_head* rnh = inetTable();
    if (rnh) {
        struct ifadown_arg arg = {rnh, ifa, del};
        rnh->rnh_walktree(rnh, in_ifadownkill, &arg);
    }
    ifa->ifa_flags &= ~IFA_ROUTE;
}

// Returns 1 for success, also for a table that isn't the real routing table, and 0 for failure.
int in_inithead(void** head, int off) {
    if (!rn_inithead(head, off)) {
        Koral_driverPrintf("failed in rn_inithead\n");
        return 0;
    }
    struct radix_node_head** tables = get_rt_tables();
    if (tables == nullptr) {
        Koral_driverPrintf("failed in get_rt_tables\n");
        return 0;
    }
    if (head != reinterpret_cast<void**>(&tables[AF_INET]))
        return 1;  // only the real routing table gets the hooks
    auto* rnh = static_cast<struct radix_node_head*>(*head);
    rnh->rnh_addaddr = in_addroute;
    rnh->rnh_matchaddr = in_matroute;
    rnh->rnh_close = in_clsroute;
    in_rtqtimo(rnh);
    return 1;
}

void in_rmx_zero_statics(void) {
    rtq_reallyold = 60 * 60;
    rtq_minreallyold = 10;
    rtq_toomany = 128;
    rtq_timeout = 10 * 60;
    last_adjusted_timeout = 0;
}
