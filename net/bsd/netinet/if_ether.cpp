// ARP for IPv4 over Ethernet (RFC 826). Each resolved neighbour is a cloned
// host route whose gateway is a link-level address and which carries an ARP
// record; at most one request a second and five in a row, then the route is
// rejected for a while.
#include "net/bsd/netinet/if_ether.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/KoralDriverApi.h"

// Answers ARP requests, learns neighbours' Ethernet addresses and resolves destinations for
// outgoing packets. Routing calls arp_rtrequest to attach or remove a record per host route.
// _arpresolve fills in a known address, or parks the packet on the record and broadcasts a
// request; arpintr later passes the answer to in_arpinput, which stores the address and sends the
// parked packet. arptimer clears out expired records. Everything meets in the llinfo_arp list and
// in the route's rmx_expire, where zero means permanent; the intervals here are in seconds.
int arpt_prune = 5 * 60;
int arpt_keep = 20 * 60;
int arpt_down = 20;
int arp_maxtries = 5;
int useloopback = 1;
int arp_proxyall = 0;

// Holds the record of each route that arp_rtrequest has marked RTF_LLINFO; the record and its
// route point at each other.
struct llinfo_arp_head llinfo_arp;
struct ifqueue arpintrq;
// arp_inuse drops again when a record is deleted, while arp_allocated keeps counting up until the
// reset.
int arp_inuse, arp_allocated, arpinit_done;

namespace {
const u_char etherbroadcastaddr[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr int arpintrqMax = 50;

struct sockaddr_dl* SDL(struct sockaddr* s) { return reinterpret_cast<struct sockaddr_dl*>(s); }
struct sockaddr_in* SIN(struct sockaddr* s) { return reinterpret_cast<struct sockaddr_in*>(s); }

void mapMulticast(uint32_t group, u_char* enaddr) {
    const auto* g = reinterpret_cast<const u_char*>(&group);
    enaddr[0] = 0x01, enaddr[1] = 0x00, enaddr[2] = 0x5e;
    enaddr[3] = g[1] & 0x7f, enaddr[4] = g[2], enaddr[5] = g[3];
}

// le_prev holds the address of whichever pointer leads to this entry, the head or the previous
// le_next, so listRemove needs no special case for the first entry.
void listInsert(struct llinfo_arp* la) {
    la->la_le.le_next = llinfo_arp.lh_first;
    if (la->la_le.le_next)
        la->la_le.le_next->la_le.le_prev = &la->la_le.le_next;
    llinfo_arp.lh_first = la;
    la->la_le.le_prev = &llinfo_arp.lh_first;
}
void listRemove(struct llinfo_arp* la) {
    if (la->la_le.le_next)
        la->la_le.le_next->la_le.le_prev = la->la_le.le_prev;
    *la->la_le.le_prev = la->la_le.le_next;
}

// Broadcasts a request for tip with the sender addresses given.
void arprequest(struct ifnet* ifp, const uint32_t* sip, const uint32_t* tip, const u_char* enaddr) {
    struct mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
    // The request is dropped silently; _arpresolve has already counted the try, and a later packet
    // triggers the next one.
    if (m == nullptr)
        return;
    m->m_len = sizeof(struct ether_arp);
    m->m_pkthdr.len = sizeof(struct ether_arp);
    // Puts the packet at the end of the mbuf, leaving room in front for the link header.
    MH_ALIGN(m, int(sizeof(struct ether_arp)));
    auto* ea = mtod(m, struct ether_arp*);
    // Leaves arp_tha zero, since the target's hardware address is what is being asked for.
    bzero(ea, sizeof *ea);
    // An AF_UNSPEC address carries a prepared Ethernet header in its 14 data bytes (6 + 6 + 2), so
    // output takes the destination from it and does not come back to ARP to resolve one.
    struct sockaddr sa = {};
    auto* eh = reinterpret_cast<struct ether_header*>(sa.sa_data);
    memcpy(eh->ether_dhost, etherbroadcastaddr, sizeof eh->ether_dhost);
    eh->ether_type = htons(ETHERTYPE_ARP);
    ea->arp_hrd = htons(ARPHRD_ETHER);
    ea->arp_pro = htons(ETHERTYPE_IP);
    ea->arp_hln = sizeof ea->arp_sha;
    ea->arp_pln = sizeof ea->arp_spa;
    ea->arp_op = htons(ARPOP_REQUEST);
    memcpy(ea->arp_sha, enaddr, sizeof ea->arp_sha);
    memcpy(ea->arp_spa, sip, sizeof ea->arp_spa);
    memcpy(ea->arp_tpa, tip, sizeof ea->arp_tpa);
    sa.sa_family = AF_UNSPEC;
    sa.sa_len = sizeof sa;
    ifp->if_output(ifp, m, &sa, nullptr);
}

// The ARP record of the route for addr (made when create), or null.
struct llinfo_arp* arplookup(uint32_t addr, int create, int proxy) {
    struct sockaddr_inarp sin = {};
    sin.sin_len = sizeof sin;
    sin.sin_family = AF_INET;
    sin.sin_addr = addr;
    sin.sin_other = proxy ? SIN_PROXY : 0;
    struct rtentry* rt = rtalloc1(reinterpret_cast<struct sockaddr*>(&sin), create, 0);
    if (rt == nullptr)
        return nullptr;
    // rtalloc1 returned the route with a reference. It is given back at once, so the caller only
    // borrows the record and must not keep it past the route's removal.
    rt->rt_refcnt--;
    const char* why = nullptr;
    // These tests must precede the cast below: rt_llinfo is an ARP record only on a direct route
    // with RTF_LLINFO and a link-level gateway.
    if (rt->rt_flags & RTF_GATEWAY)
        why = "host is not on local network";
    else if ((rt->rt_flags & RTF_LLINFO) == 0)
        why = "could not allocate llinfo";
    else if (rt->rt_gateway->sa_family != AF_LINK)
        why = "gateway route is not ours";
    if (why) {
        if (create)
            arp_log("arplookup %s failed: %s\n", "", why);
        return nullptr;
    }
    return reinterpret_cast<struct llinfo_arp*>(rt->rt_llinfo);
}

// An expired entry: a route still in use only forgets its address.
void arptfree(struct llinfo_arp* la) {
    struct rtentry* rt = la->la_rt;
    if (rt == nullptr) {
        Koral_driverReloadRequest("arptfree");
        return;
    }
    struct sockaddr_dl* sdl = SDL(rt->rt_gateway);
    if (rt->rt_refcnt > 0 && sdl && sdl->sdl_family == AF_LINK) {
        // Length zero marks the address as unknown, so the next packet through _arpresolve asks
        // again while holders of the route keep a valid pointer.
        sdl->sdl_alen = 0;
        la->la_asked = 0;
        rt->rt_flags &= ~RTF_REJECT;
        return;
    }
    // Ends up in the RTM_DELETE case of arp_rtrequest, which unlinks and frees la, so la must not
    // be used afterwards.
    rtrequest(RTM_DELETE, rt_key(rt), nullptr, rt_mask(rt), 0, nullptr);
}

void arptimer(void*) {
    // Rearms itself first, giving one pass each 300 seconds with the default arpt_prune.
    timeout(arptimer, nullptr, arpt_prune * hz);
    unsigned s = splnet();
    struct llinfo_arp* la = llinfo_arp.lh_first;
    while (la) {
        struct rtentry* rt = la->la_rt;
        struct llinfo_arp* ola = la;
        // Step on before arptfree, which may free the current record.
        la = la->la_le.le_next;
        if (rt == nullptr || (rt->rt_rmx.rmx_expire && long(rt->rt_rmx.rmx_expire) <= long(time_second)))
            arptfree(ola);
    }
    splx(s);
}

// Owns m and either frees it or turns it into the reply. The whole ether_arp must be contiguous in
// the first mbuf, which arpintr ensures.
void in_arpinput(struct mbuf* m) {
    struct ifnet* ifp = m->m_pkthdr.rcvif;
    auto* ea = mtod(m, struct ether_arp*);
    int op = ntohs(ea->arp_op);
    uint32_t isaddr, itaddr;
    memcpy(&isaddr, ea->arp_spa, sizeof isaddr);
    memcpy(&itaddr, ea->arp_tpa, sizeof itaddr);

    // Looks for an address of the receiving interface that equals the packet's target or sender.
    // Without a match ia ends null and maybe_ia is the interface's last address; if that is null
    // too, the interface has no IPv4 address and the packet is dropped.
    struct in_ifaddr *ia, *maybe_ia = nullptr;
    for (ia = TAILQ_FIRST(&in_ifaddrhead); ia; ia = TAILQ_NEXT(ia, ia_link)) {
        if (ia->ia_ifp != ifp)
            continue;
        maybe_ia = ia;
        if (itaddr == ia->ia_addr.sin_addr || isaddr == ia->ia_addr.sin_addr)
            break;
    }
    if (maybe_ia == nullptr) {
        m_freem(m);
        return;
    }
    uint32_t myaddr = ia ? ia->ia_addr.sin_addr : maybe_ia->ia_addr.sin_addr;
    const u_char* enaddr = IF_LLADDR(ifp);
    if (!memcmp(ea->arp_sha, enaddr, sizeof ea->arp_sha)) {
        m_freem(m);  // our own frame
        return;
    }
    if (!memcmp(ea->arp_sha, etherbroadcastaddr, sizeof ea->arp_sha)) {
        arp_log("arp: ether address is broadcast for IP address %s!\n", "");
        m_freem(m);
        return;
    }
    // Another host claims our address. Nothing is learned from it, and setting itaddr makes a
    // request get a reply that asserts our own address.
    if (isaddr == myaddr) {
        arp_log("arp: %6D is using my IP address %s!\n", ea->arp_sha, ":", "");
        itaddr = myaddr;
    } else {
        // A new entry is created only when the packet asks for our address, since that sender will
        // probably be talked to; other traffic just refreshes entries that exist.
        struct llinfo_arp* la = arplookup(isaddr, itaddr == myaddr, 0);
        struct rtentry* rt = la ? la->la_rt : nullptr;
        struct sockaddr_dl* sdl = rt ? SDL(rt->rt_gateway) : nullptr;
        if (sdl) {
            // An answer from the wrong interface, or one that would change a permanent entry, is
            // only logged. The entry stays as it is, but a request is still answered below.
            if (rt->rt_ifp != ifp) {
                arp_log("arp: %s is on %s%d but got reply from %6D on %s%d\n", "", rt->rt_ifp->if_name,
                        rt->rt_ifp->if_unit, ea->arp_sha, ":", ifp->if_name, ifp->if_unit);
            } else if (sdl->sdl_alen && memcmp(ea->arp_sha, LLADDR(sdl), sdl->sdl_alen) &&
                       rt->rt_rmx.rmx_expire == 0) {
                arp_log("arp: %6D attempts to modify permanent entry for %s on %s%d\n", ea->arp_sha, ":", "",
                        ifp->if_name, ifp->if_unit);
            } else {
                if (sdl->sdl_alen && memcmp(ea->arp_sha, LLADDR(sdl), sdl->sdl_alen))
                    arp_log("arp: %s moved from %6D to %6D on %s%d\n", "", LLADDR(sdl), ":", ea->arp_sha, ":",
                            ifp->if_name, ifp->if_unit);
                memcpy(LLADDR(sdl), ea->arp_sha, sizeof ea->arp_sha);
                sdl->sdl_alen = sizeof ea->arp_sha;
                // A permanent entry keeps its zero; others live another arpt_keep seconds, 1200 by
                // default.
                if (rt->rt_rmx.rmx_expire)
                    rt->rt_rmx.rmx_expire = u_long(time_second + arpt_keep);
                rt->rt_flags &= ~RTF_REJECT;
                la->la_asked = 0;
                if (la->la_hold) {
                    struct mbuf* held = la->la_hold;
                    // Cleared before sending because output takes over the chain; a pointer left
                    // here would let _arpresolve or RTM_DELETE free it a second time.
                    la->la_hold = nullptr;
                    ifp->if_output(ifp, held, rt_key(rt), rt);
                }
            }
        }
    }

    // Only requests are answered.
    if (op != ARPOP_REQUEST) {
        m_freem(m);
        return;
    }
    if (itaddr == myaddr) {
        // The requester's address must be saved as the target before the sender field is
        // overwritten.
        memcpy(ea->arp_tha, ea->arp_sha, sizeof ea->arp_sha);
        memcpy(ea->arp_sha, enaddr, sizeof ea->arp_sha);
    } else {
        // Not our address: a proxy entry for the target supplies the hardware address to answer
        // with.
        struct llinfo_arp* la = arplookup(itaddr, 0, SIN_PROXY);
        if (la) {
            memcpy(ea->arp_tha, ea->arp_sha, sizeof ea->arp_sha);
            memcpy(ea->arp_sha, LLADDR(SDL(la->la_rt->rt_gateway)), sizeof ea->arp_sha);
        } else {
            struct sockaddr_in target = in_sockaddr(itaddr);
            // With arp_proxyall set, we answer with our own hardware address, but only if the
            // target is reached through another interface. On the same interface the target can
            // answer for itself.
            struct rtentry* rt = arp_proxyall ? rtalloc1(sintosa(&target), 0, 0) : nullptr;
            if (rt == nullptr) {
                m_freem(m);
                return;
            }
            // Read before rtfree gives up the reference that keeps the route valid.
            bool elsewhere = rt->rt_ifp != ifp;
            rtfree(rt);
            if (!elsewhere) {
                m_freem(m);
                return;
            }
            memcpy(ea->arp_tha, ea->arp_sha, sizeof ea->arp_sha);
            memcpy(ea->arp_sha, enaddr, sizeof ea->arp_sha);
        }
    }
    memcpy(ea->arp_tpa, ea->arp_spa, sizeof ea->arp_spa);
    memcpy(ea->arp_spa, &itaddr, sizeof ea->arp_spa);
    ea->arp_op = htons(ARPOP_REPLY);
    ea->arp_pro = htons(ETHERTYPE_IP);
    struct sockaddr sa = {};
    auto* eh = reinterpret_cast<struct ether_header*>(sa.sa_data);
    memcpy(eh->ether_dhost, ea->arp_tha, sizeof eh->ether_dhost);
    eh->ether_type = htons(ETHERTYPE_ARP);
    sa.sa_family = AF_UNSPEC;
    sa.sa_len = sizeof sa;
    ifp->if_output(ifp, m, &sa, nullptr);
}
}  // namespace

void arpintr(void) {
    while (arpintrq.ifq_head) {
        // Only the dequeue is guarded, so new packets can be queued while one is being processed.
        unsigned s = splimp();
        struct mbuf* m;
        IF_DEQUEUE(&arpintrq, m);
        splx(s);
        if (m == nullptr || (m->m_flags & M_PKTHDR) == 0) {
            Koral_driverReloadRequest("arpintr");
            return;
        }
        if (m->m_len < int(sizeof(struct arphdr)) && (m = m_pullup(m, sizeof(struct arphdr))) == nullptr) {
            arp_log("arp: runt packet -- m_pullup failed\n");
            continue;
        }
        auto* ar = mtod(m, struct arphdr*);
        if (ntohs(ar->ar_hrd) != ARPHRD_ETHER && ntohs(ar->ar_hrd) != ARPHRD_IEEE802) {
            arp_log("arp: unknown hardware address format (0x%2D)\n", &ar->ar_hrd, "");
            m_freem(m);
            continue;
        }
        // Compares the whole packet's length with what the header's own address lengths call for:
        // 8 + 2 * 6 + 2 * 4 = 28 for IPv4 over Ethernet.
        if (m->m_pkthdr.len < arphdr_len(ar)) {
            arp_log("arp: runt packet\n");
            m_freem(m);
            continue;
        }
        // in_arpinput reads and rewrites the 28-byte Ethernet form in place.
        if (ar->ar_hln != 6 || ar->ar_pln != 4) {
            m_freem(m);
            continue;
        }
        if (ntohs(ar->ar_pro) != ETHERTYPE_IP) {
            m_freem(m);
            continue;
        }
        if (m->m_len < int(sizeof(struct ether_arp)) &&
            (m = m_pullup(m, sizeof(struct ether_arp))) == nullptr)
            continue;
        in_arpinput(m);
    }
}

// Hook for route changes, installed by _arp_ifinit. RTM_ADD prepares a network route for cloning
// or goes on to treat a host route like a clone; RTM_RESOLVE attaches a record to a clone;
// RTM_DELETE takes it away.
void arp_rtrequest(int req, struct rtentry* rt, struct sockaddr*) {
    static const struct sockaddr_dl null_sdl = {sizeof(struct sockaddr_dl), AF_LINK, 0, 0, 0, 0, 0, {}};
    // One-time setup on the first route change. The first timer pass comes after a second, later
    // ones at arpt_prune intervals.
    if (!arpinit_done) {
        arpinit_done = 1;
        LIST_INIT(&llinfo_arp);
        timeout(arptimer, nullptr, hz);
        register_netisr(NETISR_ARP, arpintr, &arpintrq);
    }
    if (rt->rt_flags & RTF_GATEWAY)
        return;
    struct sockaddr* gate = rt->rt_gateway;
    auto* la = reinterpret_cast<struct llinfo_arp*>(rt->rt_llinfo);
    switch (req) {
    case RTM_ADD:
        // A network route with, say, a /24 mask becomes cloning; an all-ones mask names a single
        // host and does not.
        if ((rt->rt_flags & RTF_HOST) == 0 && rt_mask(rt) && SIN(rt_mask(rt))->sin_addr != 0xffffffff)
            rt->rt_flags |= RTF_CLONING;
        if (rt->rt_flags & RTF_CLONING) {
            // The network route: clones get an empty link-level gateway.
            rt_setgate(rt, rt_key(rt), reinterpret_cast<struct sockaddr*>(const_cast<struct sockaddr_dl*>(&null_sdl)));
            // Reload the pointer, since rt_setgate may have moved the gateway to new storage.
            gate = rt->rt_gateway;
            SDL(gate)->sdl_type = rt->rt_ifp->if_type;
            SDL(gate)->sdl_index = rt->rt_ifp->if_index;
            // A nonzero time, already due, is passed on to clones so that they start as entries to
            // be resolved; zero would make them permanent.
            rt->rt_rmx.rmx_expire = u_long(time_second);
            break;
        }
        // Sender and target are both the route's own address, which tells neighbours about it
        // without expecting an answer.
        if (rt->rt_flags & RTF_PROTO2)  // announce
            arprequest(rt->rt_ifp, &SIN(rt_key(rt))->sin_addr, &SIN(rt_key(rt))->sin_addr,
                       reinterpret_cast<u_char*>(LLADDR(SDL(gate))));
        [[fallthrough]];
    case RTM_RESOLVE:
        if (gate->sa_family != AF_LINK || gate->sa_len < sizeof(struct sockaddr_dl)) {
            arp_log("arp_rtrequest: bad gateway value\n");
            break;
        }
        SDL(gate)->sdl_type = rt->rt_ifp->if_type;
        SDL(gate)->sdl_index = rt->rt_ifp->if_index;
        // The existing record is kept; a second one would leak the first and leave it in the list.
        if (la != nullptr)
            break;  // a route change
        la = static_cast<struct llinfo_arp*>(malloc(sizeof(struct llinfo_arp), M_RTABLE, M_NOWAIT));
        rt->rt_llinfo = reinterpret_cast<caddr_t>(la);
        // The route remains without RTF_LLINFO, which arplookup reports as a failure and
        // _arpresolve answers by dropping the packet.
        if (la == nullptr) {
            arp_log("arp_rtrequest: malloc failed\n");
            break;
        }
        arp_inuse++, arp_allocated++;
        bzero(la, sizeof *la);
        la->la_rt = rt;
        rt->rt_flags |= RTF_LLINFO;
        listInsert(la);
        {
            uint32_t key = SIN(rt_key(rt))->sin_addr;
            u_char* lladdr = reinterpret_cast<u_char*>(LLADDR(SDL(gate)));
            // For multicast, broadcast and our own addresses the hardware address is known
            // beforehand. Filling it in with expiry zero lets _arpresolve succeed without a
            // request and keeps arptimer away.
            if (IN_MULTICAST(ntohl(key))) {
                mapMulticast(key, lladdr);
                SDL(gate)->sdl_alen = 6;
                rt->rt_rmx.rmx_expire = 0;
            }
            if (_in_broadcast(in_addr{key}, rt->rt_ifp)) {
                memcpy(lladdr, etherbroadcastaddr, 6);
                SDL(gate)->sdl_alen = 6;
                rt->rt_rmx.rmx_expire = 0;
            }
            if (rt->rt_ifa && key == IA_SIN(rt->rt_ifa)->sin_addr) {
                // One of our own addresses: answered through the loopback interface.
                rt->rt_rmx.rmx_expire = 0;
                // Copy the address before rt_ifp is switched to the loopback interface, or it
                // would be read from the wrong interface.
                memcpy(lladdr, IF_LLADDR(rt->rt_ifp), 6);
                SDL(gate)->sdl_alen = 6;
                if (useloopback)
                    rt->rt_ifp = get_loif();
            }
        }
        break;
    case RTM_DELETE:
        if (la == nullptr)
            break;
        arp_inuse--;
        // Unlink before the free below, so that arptimer never walks into released memory. A
        // packet still waiting for an answer is freed with the record.
        listRemove(la);
        rt->rt_llinfo = nullptr;
        rt->rt_flags &= ~RTF_LLINFO;
        if (la->la_hold)
            m_freem(la->la_hold);
        free(la, M_RTABLE);
        break;
    }
}

// Returns 1 with desten filled in, and m stays with the caller. Returns 0 when m was parked or
// freed, and the caller must not touch it again.
int _arpresolve(struct ifnet* ifp, struct rtentry* rt, struct mbuf* m, struct sockaddr* dst, u_char* desten,
                struct rtentry*) {
    if (m->m_flags & M_BCAST) {
        memcpy(desten, etherbroadcastaddr, 6);
        return 1;
    }
    if (m->m_flags & M_MCAST) {
        mapMulticast(SIN(dst)->sin_addr, desten);
        return 1;
    }
    struct llinfo_arp* la = rt ? reinterpret_cast<struct llinfo_arp*>(rt->rt_llinfo) : nullptr;
    if (la == nullptr) {
        la = arplookup(SIN(dst)->sin_addr, 1, 0);
        if (la)
            rt = la->la_rt;
    }
    if (la == nullptr || rt == nullptr) {
        arp_log("arpresolve: can't allocate llinfo for %s%s%s\n", "", la ? "la" : "", rt ? "rt" : "");
        m_freem(m);
        return 0;
    }
    struct sockaddr_dl* sdl = SDL(rt->rt_gateway);
    long now = time_second;
    // The stored address counts only while the entry is permanent or unexpired and the length is
    // nonzero; arptfree and new clones leave it zero.
    if ((rt->rt_rmx.rmx_expire == 0 || long(rt->rt_rmx.rmx_expire) > now) && sdl->sdl_family == AF_LINK &&
        sdl->sdl_alen != 0) {
        memcpy(desten, LLADDR(sdl), sdl->sdl_alen);
        return 1;
    }
    // Hold only the latest chain until the neighbour answers.
    if (la->la_hold)
        m_freem(la->la_hold);
    la->la_hold = m;
    if (rt->rt_rmx.rmx_expire) {
        rt->rt_flags &= ~RTF_REJECT;
        // Setting the expiry to now blocks another request within the same second. With a packet
        // each second from 100, requests go out at 100 to 104; at 105 la_asked is 5, so the route
        // is rejected, the expiry becomes 125 and the count restarts.
        if (la->la_asked == 0 || long(rt->rt_rmx.rmx_expire) != now) {
            rt->rt_rmx.rmx_expire = u_long(now);
            if (la->la_asked++ < arp_maxtries) {
                arprequest(ifp, &IA_SIN(rt->rt_ifa)->sin_addr, &SIN(dst)->sin_addr, IF_LLADDR(ifp));
            } else {
                rt->rt_flags |= RTF_REJECT;
                rt->rt_rmx.rmx_expire += u_long(arpt_down);
                la->la_asked = 0;
            }
        }
    }
    return 0;
}

void _arp_ifinit(struct ifnet* ifp, struct ifaddr* ifa) {
    // Asking for our own address announces it on the network; an interface without an address yet
    // stays quiet.
    if (IA_SIN(ifa)->sin_addr != INADDR_ANY)
        arprequest(ifp, &IA_SIN(ifa)->sin_addr, &IA_SIN(ifa)->sin_addr, IF_LLADDR(ifp));
    // From here on, routes made through this address pass through arp_rtrequest, and its network
    // route is cloned per host.
    ifa->ifa_rtrequest = arp_rtrequest;
    ifa->ifa_flags |= RTF_CLONING;
}

// Resets state without freeing records or queued mbufs. Clearing arpinit_done makes the next
// arp_rtrequest start the timer and register the input queue again.
void arp_zero_statics(void) {
    LIST_INIT(&llinfo_arp);
    bzero(&arpintrq, sizeof arpintrq);
    arpintrq.ifq_maxlen = arpintrqMax;
    arp_inuse = arp_allocated = arpinit_done = 0;
}
