// The interface layer: the interface list and index arrays, link-level
// addresses, address lookups, multicast memberships, the watchdog and the
// interface requests.
#include "net/bsd/sys/if.h"
#include <string.h>
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/route_msg.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/driverapi/Format.h"

// Keeps the attached interfaces in a queue and numbers them from 1, with two arrays that lead from
// a number to the interface and to its link-level address. _if_attach must run before an interface
// can be found; if_detach takes back its addresses and routes. Flag changes reach the protocols
// through if_route and if_unroute, while the driver is told through its if_ioctl entry. Addresses
// and memberships are counted, so a record lives until its last user lets go. List changes and
// driver calls mostly run at a raised interrupt level.
#define LOG_ERR 3
#define PRC_IFDOWN 0
#define PRC_IFUP 2

struct ifnethead ifnet;
// The highest number in use, not the count of interfaces: numbers below it may be vacant after a
// detach.
int if_index;
// Slot number minus 1 holds the link-level address, whereas ifindex2ifnet is indexed by the number
// itself.
struct ifaddr** ifnet_addrs;
struct ifnet** ifindex2ifnet;
int ifqmaxlen = 50;

namespace {
// The capacity of both arrays. It is doubled before the first allocation too, so they start with
// 16 slots.
int if_indexlim = 8;
// Until the first attach the queue head is not set up, so the lookups test this before walking it.
bool if_list_ready;

void stamp(struct ifnet* ifp) { getmicrotime(&ifp->if_lastchange); }

// Equal lengths first: a shorter record must not be read past its end.
bool sa_equal(const struct sockaddr* a, const struct sockaddr* b) {
    return a->sa_len == b->sa_len && memcmp(a, b, a->sa_len) == 0;
}

// (wanted XOR own) AND mask is zero over the mask's bytes from the third on.
// A wanted address shorter than the mask does not give the whole network.
bool masked_equal(const struct sockaddr* want, const struct sockaddr* own, const struct sockaddr* mask) {
    if (want->sa_len < mask->sa_len)
        return false;
    const char* cp = want->sa_data;
    const char* cp2 = own->sa_data;
    const char* cp3 = mask->sa_data;
    const char* cplim = reinterpret_cast<const char*>(mask) + mask->sa_len;
    while (cp3 < cplim)
        if ((*cp++ ^ *cp2++) & *cp3++)
            return false;
    return true;
}

struct ifmultiaddr* find_multi(struct ifnet* ifp, const struct sockaddr* sa) {
    for (struct ifmultiaddr* ifma = LIST_FIRST(&ifp->if_multiaddrs); ifma; ifma = ifma->ifma_link.le_next)
        if (sa_equal(sa, ifma->ifma_addr))
            return ifma;
    return nullptr;
}

// le_prev holds the address of the pointer that leads to the record, here the list head, so
// multi_remove can unlink a record without knowing its interface.
void multi_insert_head(struct ifnet* ifp, struct ifmultiaddr* ifma) {
    ifma->ifma_link.le_next = ifp->if_multiaddrs.lh_first;
    if (ifma->ifma_link.le_next)
        ifma->ifma_link.le_next->ifma_link.le_prev = &ifma->ifma_link.le_next;
    ifp->if_multiaddrs.lh_first = ifma;
    ifma->ifma_link.le_prev = &ifp->if_multiaddrs.lh_first;
}

void multi_remove(struct ifmultiaddr* ifma) {
    if (ifma->ifma_link.le_next)
        ifma->ifma_link.le_next->ifma_link.le_prev = ifma->ifma_link.le_prev;
    *ifma->ifma_link.le_prev = ifma->ifma_link.le_next;
}

// A new membership record holding a copy of the address, count 1.
struct ifmultiaddr* new_multi(struct ifnet* ifp, const struct sockaddr* sa, struct ifmultiaddr* ll) {
    auto* ifma = static_cast<struct ifmultiaddr*>(malloc(sizeof(struct ifmultiaddr), M_IFMADDR, M_NOWAIT));
    auto* dupsa = static_cast<struct sockaddr*>(malloc(sa->sa_len, M_IFMADDR, M_NOWAIT));
    // Either allocation may have succeeded alone, so both pointers go to free.
    if (ifma == nullptr || dupsa == nullptr) {
        free(ifma, M_IFMADDR);
        free(dupsa, M_IFMADDR);
        return nullptr;
    }
    memcpy(dupsa, sa, sa->sa_len);
    memset(ifma, 0, sizeof(*ifma));
    ifma->ifma_addr = dupsa;
    // Holds the record itself for the moment; _if_addmulti replaces it with that record's address.
    ifma->ifma_lladdr = reinterpret_cast<struct sockaddr*>(ll);
    ifma->ifma_ifp = ifp;
    ifma->ifma_refcount = 1;
    return ifma;
}

void free_multi(struct ifmultiaddr* ifma) {
    free(ifma->ifma_addr, M_IFMADDR);
    free(ifma, M_IFMADDR);
}

// Called for each node of a routing table by if_detach. The cast relies on the radix node being at
// the start of rtentry. The return value is 0 even after a failed delete, so that the walk goes on
// to the other routes.
int if_rtdel(struct radix_node* rn, void* arg) {
    auto* rt = reinterpret_cast<struct rtentry*>(rn);
    auto* ifp = static_cast<struct ifnet*>(arg);
    if (rt->rt_ifp == ifp && (rt->rt_flags & RTF_UP)) {
        int err = rtrequest(RTM_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt), rt->rt_flags, nullptr);
        if (err)
            log(LOG_ERR, "if_rtdel: error %d\n", err);
    }
    return 0;
}

// Calls the driver's ioctl entry with interrupts disabled.
int driver_ioctl(struct ifnet* ifp, u_long cmd, caddr_t data) {
    unsigned s = splimp();
    int error = ifp->if_ioctl(ifp, cmd, data);
    splx(s);
    return error;
}
}  // namespace

// Enters an interface into the queue and arrays and gives it a link-level address made from its
// name. if_name, if_unit, if_type and if_addrlen must be set beforehand, as they are read here.
void _if_attach(struct ifnet* ifp) {
    if (!if_list_ready) {
        TAILQ_INIT(&ifnet);
        if_list_ready = true;
    }
    TAILQ_INSERT_TAIL(&ifnet, ifp, if_link);
    ifp->if_index = static_cast<u_short>(++if_index);
    TAILQ_INIT(&ifp->if_addrhead);
    TAILQ_INIT(&ifp->if_prefixhead);
    LIST_INIT(&ifp->if_multiaddrs);
    ifp->if_amcount = 0;
    stamp(ifp);
    // One slot must exist for the number itself, hence the test with >=. Number 16 in arrays of 16
    // slots doubles them to 32 and copies the 16 old entries.
    if (ifnet_addrs == nullptr || if_index >= if_indexlim) {
        int oldlim = ifnet_addrs ? if_indexlim : 0;
        if_indexlim <<= 1;
        size_t n = if_indexlim * sizeof(void*);
        auto* q = static_cast<struct ifaddr**>(malloc(n, M_IFADDR, M_NOWAIT));
        auto* r = static_cast<struct ifnet**>(malloc(n, M_IFADDR, M_NOWAIT));
        if (q == nullptr || r == nullptr) {
            Koral_driverReloadRequest("if_attach");
            return;
        }
        // Unused slots must read as null, because if_detach and the index lookup take null for a
        // vacant number.
        memset(q, 0, n);
        memset(r, 0, n);
        if (ifnet_addrs) {
            memcpy(q, ifnet_addrs, oldlim * sizeof(void*));
            memcpy(r, ifindex2ifnet, oldlim * sizeof(void*));
            free(ifnet_addrs, M_IFADDR);
            free(ifindex2ifnet, M_IFADDR);
        }
        ifnet_addrs = q;
        ifindex2ifnet = r;
    }
    ifindex2ifnet[if_index] = ifp;

    // The link-level address and its mask.
    char workbuf[64];
    int namelen = formatStringArgs(workbuf, sizeof(workbuf), "%s%d", ifp->if_name, ifp->if_unit);
    // The formatter may return more than the buffer holds, so the length is cut to what was
    // stored.
    if (namelen >= static_cast<int>(sizeof(workbuf)))
        namelen = sizeof(workbuf) - 1;
    // One allocation holds the ifaddr, the address and its mask, in that order, so a single free
    // releases all three. Room for the hardware address follows the name, and the size is rounded
    // up to a multiple of 4: 21 becomes 24.
    int masklen = static_cast<int>(offsetof(struct sockaddr_dl, sdl_data)) + namelen;
    int socksize = masklen + ifp->if_addrlen;
    if (socksize < static_cast<int>(sizeof(struct sockaddr_dl)))
        socksize = sizeof(struct sockaddr_dl);
    socksize = (socksize + 3) & ~3;
    int ifasize = sizeof(struct ifaddr) + 2 * socksize;
    auto* ifa = static_cast<struct ifaddr*>(malloc(ifasize, M_IFADDR, M_NOWAIT));
    if (ifa == nullptr)
        return;
    memset(ifa, 0, ifasize);
    auto* sdl = reinterpret_cast<struct sockaddr_dl*>(ifa + 1);
    sdl->sdl_len = static_cast<u_char>(socksize);
    sdl->sdl_family = AF_LINK;
    memcpy(sdl->sdl_data, workbuf, namelen);
    sdl->sdl_nlen = static_cast<u_char>(namelen);
    sdl->sdl_index = ifp->if_index;
    // sdl_alen stays 0 here; if_setlladdr accepts just a length equal to it, so it must be filled
    // in before that call.
    sdl->sdl_type = ifp->if_type;
    ifnet_addrs[if_index - 1] = ifa;
    ifa->ifa_ifp = ifp;
    ifa->ifa_rtrequest = link_rtrequest;
    ifa->ifa_addr = reinterpret_cast<struct sockaddr*>(sdl);
    sdl = reinterpret_cast<struct sockaddr_dl*>(reinterpret_cast<char*>(sdl) + socksize);
    ifa->ifa_netmask = reinterpret_cast<struct sockaddr*>(sdl);
    // The mask covers the name bytes and nothing after them.
    sdl->sdl_len = static_cast<u_char>(masklen);
    memset(sdl->sdl_data, 0xff, namelen);
    // Placed at the head, so the link-level address comes first in walks such as the one in
    // ifconf.
    TAILQ_INSERT_HEAD(&ifp->if_addrhead, ifa, ifa_link);
}

void if_detach(struct ifnet* ifp) {
    unsigned s = splnet();
    // Goes first, while the addresses are still listed, because the protocols are told of the
    // shutdown address by address.
    if_down(ifp);
    ifnet_addrs[ifp->if_index - 1] = nullptr;
    // Numbers are given back from the top. With 1 to 3 in use, detaching 2 leaves if_index at 3;
    // detaching 3 afterwards lowers it to 1.
    while (if_index > 0 && ifnet_addrs[if_index - 1] == nullptr)
        if_index--;
    struct ifaddr* ifa;
    while ((ifa = TAILQ_FIRST(&ifp->if_addrhead)) != nullptr) {
        TAILQ_REMOVE(&ifp->if_addrhead, ifa, ifa_link);
        // Gives up the list's reference. An address still used by routes survives this and goes
        // when the walks below delete those routes.
        _ifafree(ifa);
    }
    for (int i = 1; i <= AF_MAX; i++) {
        struct radix_node_head* rnh = rt_tables[i];
        if (rnh)
            rnh->rnh_walktree(rnh, if_rtdel, ifp);
    }
    TAILQ_REMOVE(&ifnet, ifp, if_link);
    splx(s);
}

// The count holds the references beyond the first. A new address has 0; one route makes it 1, the
// first release brings it back to 0, and the second frees the record.
void _ifafree(struct ifaddr* ifa) {
    if (ifa == nullptr) {
        Koral_driverReloadRequest("ifafree");
        return;
    }
    if (ifa->ifa_refcnt == 0)
        free(ifa, M_IFADDR);
    else
        ifa->ifa_refcnt--;
}

// The flag is set before the protocols are called, so their handlers see the new state. AF_UNSPEC
// selects the addresses of every family.
void if_route(struct ifnet* ifp, int flag, int fam) {
    ifp->if_flags |= flag;
    stamp(ifp);
    for (struct ifaddr* ifa = TAILQ_FIRST(&ifp->if_addrhead); ifa; ifa = TAILQ_NEXT(ifa, ifa_link))
        if (fam == AF_UNSPEC || fam == ifa->ifa_addr->sa_family)
            pfctlinput(PRC_IFUP, ifa->ifa_addr);
    rt_ifmsg(ifp);
}

void if_unroute(struct ifnet* ifp, int flag, int fam) {
    ifp->if_flags &= ~flag;
    stamp(ifp);
    for (struct ifaddr* ifa = TAILQ_FIRST(&ifp->if_addrhead); ifa; ifa = TAILQ_NEXT(ifa, ifa_link))
        if (fam == AF_UNSPEC || fam == ifa->ifa_addr->sa_family)
            pfctlinput(PRC_IFDOWN, ifa->ifa_addr);
    // Packets still waiting for the driver are dropped, as the interface no longer sends.
    if_qflush(&ifp->if_snd);
    rt_ifmsg(ifp);
}

void if_up(struct ifnet* ifp) { if_route(ifp, IFF_UP, AF_UNSPEC); }
void if_down(struct ifnet* ifp) { if_unroute(ifp, IFF_UP, AF_UNSPEC); }

void if_qflush(struct ifqueue* ifq) {
    struct mbuf* n = ifq->ifq_head;
    while (n) {
        struct mbuf* m = n;
        // The link is read before m_freem, after which the packet must not be touched.
        n = m->m_nextpkt;
        m_freem(m);
    }
    ifq->ifq_head = ifq->ifq_tail = nullptr;
    ifq->ifq_len = 0;
}

// Runs once a second by rearming itself. A timer of 0 is disarmed; one set to 5 counts down and
// calls the watchdog on the fifth run. The driver must set it again for another call.
void if_slowtimo(void*) {
    unsigned s = splimp();
    for (struct ifnet* ifp = TAILQ_FIRST(&ifnet); ifp; ifp = TAILQ_NEXT(ifp, if_link)) {
        if (ifp->if_timer == 0 || --ifp->if_timer)
            continue;
        if (ifp->if_watchdog)
            ifp->if_watchdog(ifp);
    }
    splx(s);
    timeout(if_slowtimo, nullptr, hz);
}

// Supplies a queue limit where the driver left 0, then starts the timer chain. Call it once, since
// each call would start a further chain.
void ifinit(void*) {
    if (if_list_ready)
        for (struct ifnet* ifp = TAILQ_FIRST(&ifnet); ifp; ifp = TAILQ_NEXT(ifp, if_link))
            if (ifp->if_snd.ifq_maxlen == 0) {
                Koral_driverPrintf("%s%d XXX: driver didn't set ifq_maxlen\n", ifp->if_name, ifp->if_unit);
                ifp->if_snd.ifq_maxlen = ifqmaxlen;
            }
    if_slowtimo(nullptr);
}

// Splits a name into its prefix and trailing decimal unit: "en10" gives a prefix length of 2 and
// unit 10. A name without a final digit, or made of digits alone, finds nothing.
struct ifnet* _ifunit(const char* name) {
    size_t len = strnlen(name, IFNAMSIZ + 1);
    if (len < 2 || len > IFNAMSIZ)
        return nullptr;
    const char* cp = name + len - 1;
    if (*cp < '0' || *cp > '9')
        return nullptr;
    while (cp > name && cp[-1] >= '0' && cp[-1] <= '9')
        cp--;
    if (cp == name)
        return nullptr;
    int namelen = static_cast<int>(cp - name);
    unsigned long unit = 0;
    for (; *cp; cp++) {
        unit = unit * 10 + (*cp - '0');
        // The limit stops the number long before it could overflow.
        if (unit > 1000000)
            return nullptr;
    }
    if (!if_list_ready)
        return nullptr;
    for (struct ifnet* ifp = TAILQ_FIRST(&ifnet); ifp; ifp = TAILQ_NEXT(ifp, if_link))
        if (static_cast<unsigned long>(ifp->if_unit) == unit && strncmp(name, ifp->if_name, namelen) == 0 &&
            ifp->if_name[namelen] == '\0')
            return ifp;
    return nullptr;
}

struct ifaddr* _ifa_ifwithaddr(struct sockaddr* addr) {
    if (!if_list_ready)
        return nullptr;
    for (struct ifnet* ifp = TAILQ_FIRST(&ifnet); ifp; ifp = TAILQ_NEXT(ifp, if_link))
        for (struct ifaddr* ifa = TAILQ_FIRST(&ifp->if_addrhead); ifa; ifa = TAILQ_NEXT(ifa, ifa_link)) {
            if (ifa->ifa_addr->sa_family != addr->sa_family)
                continue;
            if (sa_equal(addr, ifa->ifa_addr))
                return ifa;
            // A broadcast address of length 0 counts as unset.
            if ((ifp->if_flags & IFF_BROADCAST) && ifa->ifa_broadaddr && ifa->ifa_broadaddr->sa_len != 0 &&
                sa_equal(ifa->ifa_broadaddr, addr))
                return ifa;
        }
    return nullptr;
}

struct ifaddr* _ifa_ifwithdstaddr(struct sockaddr* addr) {
    if (!if_list_ready)
        return nullptr;
    for (struct ifnet* ifp = TAILQ_FIRST(&ifnet); ifp; ifp = TAILQ_NEXT(ifp, if_link)) {
        if (!(ifp->if_flags & IFF_POINTOPOINT))
            continue;
        for (struct ifaddr* ifa = TAILQ_FIRST(&ifp->if_addrhead); ifa; ifa = TAILQ_NEXT(ifa, ifa_link))
            if (ifa->ifa_addr->sa_family == addr->sa_family && ifa->ifa_dstaddr &&
                sa_equal(addr, ifa->ifa_dstaddr))
                return ifa;
    }
    return nullptr;
}

// Finds an interface address whose network contains the given one. A link-level address with a
// valid number is answered from the array, and the result may be null if that number is vacant.
struct ifaddr* _ifa_ifwithnet(struct sockaddr* addr) {
    if (addr->sa_family == AF_LINK) {
        auto* sdl = reinterpret_cast<struct sockaddr_dl*>(addr);
        if (sdl->sdl_index && sdl->sdl_index <= if_index)
            return ifnet_addrs[sdl->sdl_index - 1];
    }
    if (!if_list_ready)
        return nullptr;
    struct ifaddr* ifa_maybe = nullptr;
    for (struct ifnet* ifp = TAILQ_FIRST(&ifnet); ifp; ifp = TAILQ_NEXT(ifp, if_link))
        for (struct ifaddr* ifa = TAILQ_FIRST(&ifp->if_addrhead); ifa; ifa = TAILQ_NEXT(ifa, ifa_link)) {
            if (ifa->ifa_addr->sa_family != addr->sa_family)
                continue;
            // A point-to-point link has no network to match, so just its far end counts.
            if (ifp->if_flags & IFF_POINTOPOINT) {
                if (ifa->ifa_dstaddr && sa_equal(addr, ifa->ifa_dstaddr))
                    return ifa;
                continue;
            }
            // An address with its own claim function decides alone; its mask is not tried.
            if (ifa->ifa_claim_addr) {
                if (ifa->ifa_claim_addr(ifa, addr))
                    return ifa;
                continue;
            }
            if (ifa->ifa_netmask == nullptr || !masked_equal(addr, ifa->ifa_addr, ifa->ifa_netmask))
                continue;
            if (ifa_maybe == nullptr || rn_refines(ifa->ifa_netmask, ifa_maybe->ifa_netmask))
                ifa_maybe = ifa;
        }
    return ifa_maybe;
}

// Picks the best address on one given interface. If nothing matches, the first address of the same
// family is returned, so null means that the interface has none of that family.
struct ifaddr* _ifaof_ifpforaddr(struct sockaddr* addr, struct ifnet* ifp) {
    u_int af = addr->sa_family;
    if (af > AF_MAX)
        return nullptr;
    struct ifaddr* ifa_maybe = nullptr;
    for (struct ifaddr* ifa = TAILQ_FIRST(&ifp->if_addrhead); ifa; ifa = TAILQ_NEXT(ifa, ifa_link)) {
        if (ifa->ifa_addr->sa_family != af)
            continue;
        if (ifa_maybe == nullptr)
            ifa_maybe = ifa;
        if (ifa->ifa_netmask == nullptr) {
            if (sa_equal(addr, ifa->ifa_addr) || (ifa->ifa_dstaddr && sa_equal(addr, ifa->ifa_dstaddr)))
                return ifa;
            continue;
        }
        if (ifp->if_flags & IFF_POINTOPOINT) {
            if (ifa->ifa_dstaddr && sa_equal(addr, ifa->ifa_dstaddr))
                return ifa;
        } else if (masked_equal(addr, ifa->ifa_addr, ifa->ifa_netmask)) {
            return ifa;
        }
    }
    return ifa_maybe;
}

// Moves a new route from the link-level address to an address of the route's own family on the
// same interface. The old reference is released and a new one taken, which keeps both counts in
// step with rt_ifa.
void link_rtrequest(int cmd, struct rtentry* rt, struct sockaddr* sa) {
    struct ifaddr* ifa = rt->rt_ifa;
    if (cmd != RTM_ADD || ifa == nullptr || rt->rt_ifp == nullptr)
        return;
    struct ifaddr* found = _ifaof_ifpforaddr(rt_key(rt), rt->rt_ifp);
    if (found == nullptr)
        return;
    _ifafree(ifa);
    rt->rt_ifa = found;
    found->ifa_refcnt++;
    // The new address's own handler sees the route too. The comparison with link_rtrequest
    // prevents endless recursion.
    if (found->ifa_rtrequest && found->ifa_rtrequest != link_rtrequest)
        found->ifa_rtrequest(cmd, rt, sa);
}

struct ifmultiaddr* _ifmaof_ifpforaddr(struct sockaddr* sa, struct ifnet* ifp) { return find_multi(ifp, sa); }

// Joins a group, or adds a reference if the interface is already in it; in that case the driver is
// not called. A new protocol group may also need a link-level group, which if_resolvemulti returns
// in llsa. That buffer is freed here on the paths that follow, since new_multi makes its own copy.
int _if_addmulti(struct ifnet* ifp, struct sockaddr* sa, struct ifmultiaddr** retifma) {
    struct ifmultiaddr* ifma = find_multi(ifp, sa);
    if (ifma) {
        ifma->ifma_refcount++;
        if (retifma)
            *retifma = ifma;
        return 0;
    }
    struct sockaddr* llsa = nullptr;
    if (ifp->if_resolvemulti) {
        int error = ifp->if_resolvemulti(ifp, &llsa, sa);
        if (error)
            return error;
    }
    // Both records exist before either joins the list, so running out of
    // memory leaves the list as it was.
    struct ifmultiaddr* llifma = llsa ? find_multi(ifp, llsa) : nullptr;
    struct ifmultiaddr* newll = nullptr;
    if (llsa && llifma == nullptr && (newll = new_multi(ifp, llsa, nullptr)) == nullptr) {
        free(llsa, M_IFMADDR);
        return osErrNoBufferSpace;
    }
    ifma = new_multi(ifp, sa, llsa ? (llifma ? llifma : newll) : nullptr);
    if (ifma == nullptr) {
        if (newll)
            free_multi(newll);
        free(llsa, M_IFMADDR);
        return osErrNoBufferSpace;
    }
    // Points at the address inside the link-level record, which has to outlive this membership;
    // the reference counted below sees to that.
    ifma->ifma_lladdr = llsa ? (llifma ? llifma : newll)->ifma_addr : nullptr;
    rt_newmaddrmsg(RTM_NEWMADDR, ifma);
    unsigned s = splimp();
    multi_insert_head(ifp, ifma);
    splx(s);
    if (retifma)
        *retifma = ifma;
    if (llsa) {
        if (llifma) {
            llifma->ifma_refcount++;
        } else {
            s = splimp();
            multi_insert_head(ifp, newll);
            splx(s);
        }
        free(llsa, M_IFMADDR);
    }
    // No address is passed, so the driver has to work out its filter from the membership list,
    // which must be complete by now.
    if (ifp->if_ioctl)
        driver_ioctl(ifp, SIOCADDMULTI, nullptr);
    return 0;
}

// Drops one reference, and with the last one removes the membership and its hold on the link-level
// group. The driver is called once the record has left the list, so that it no longer finds it
// there.
int _if_delmulti(struct ifnet* ifp, struct sockaddr* sa) {
    struct ifmultiaddr* ifma = find_multi(ifp, sa);
    if (ifma == nullptr)
        return osErrNoEntry;
    if (ifma->ifma_refcount > 1) {
        ifma->ifma_refcount--;
        return 0;
    }
    rt_newmaddrmsg(RTM_DELMADDR, ifma);
    // Read before free_multi releases the record. The address itself belongs to the link-level
    // record and stays valid.
    struct sockaddr* llsa = ifma->ifma_lladdr;
    unsigned s = splimp();
    multi_remove(ifma);
    // A link-level group left directly: the driver's filter loses it now.
    if (ifma->ifma_addr->sa_family == AF_LINK && ifp->if_ioctl)
        ifp->if_ioctl(ifp, SIOCDELMULTI, nullptr);
    splx(s);
    free_multi(ifma);
    if (llsa == nullptr)
        return 0;
    ifma = find_multi(ifp, llsa);
    if (ifma == nullptr)
        return 0;
    // Another protocol group still uses this link-level address, so the driver's filter must keep
    // it.
    if (ifma->ifma_refcount > 1) {
        ifma->ifma_refcount--;
        return 0;
    }
    s = splimp();
    multi_remove(ifma);
    if (ifp->if_ioctl)
        ifp->if_ioctl(ifp, SIOCDELMULTI, nullptr);
    splx(s);
    free_multi(ifma);
    return 0;
}

// Counts the users of all-multicast reception; the driver hears of the first switch-on and the
// last switch-off. After two switch-ons, the first switch-off just lowers the count to 1. A
// surplus switch-off leaves it at 0.
int _if_allmulti(struct ifnet* ifp, int onswitch) {
    int error = 0;
    unsigned s = splimp();
    if (onswitch) {
        if (ifp->if_amcount++ == 0) {
            ifp->if_flags |= IFF_ALLMULTI;
            if (ifp->if_ioctl)
                error = ifp->if_ioctl(ifp, SIOCSIFFLAGS, nullptr);
        }
    } else if (ifp->if_amcount > 1) {
        ifp->if_amcount--;
    } else {
        ifp->if_amcount = 0;
        ifp->if_flags &= ~IFF_ALLMULTI;
        if (ifp->if_ioctl)
            error = ifp->if_ioctl(ifp, SIOCSIFFLAGS, nullptr);
    }
    splx(s);
    if (error == 0)
        rt_ifmsg(ifp);
    return error;
}

// Promiscuous mode is counted in the same way, but a down interface is refused. The driver
// receives the new flags in a request record.
int ifpromisc(struct ifnet* ifp, int pswitch) {
    if ((ifp->if_flags & IFF_UP) == 0)
        return osErrNetworkDown;
    int oldflags = ifp->if_flags;
    if (pswitch) {
        if (ifp->if_pcount++ != 0)
            return 0;
        ifp->if_flags |= IFF_PROMISC;
    } else {
        if (--ifp->if_pcount > 0)
            return 0;
        ifp->if_flags &= ~IFF_PROMISC;
    }
    struct ifreq ifr;
    ifr.ifr_flags = ifp->if_flags;
    int error = ifp->if_ioctl ? ifp->if_ioctl(ifp, SIOCSIFFLAGS, reinterpret_cast<caddr_t>(&ifr)) : 0;
    if (error == 0)
        rt_ifmsg(ifp);
    else
        ifp->if_flags = static_cast<short>(oldflags);
    return error;
}

// Replaces the hardware address in both places that hold it. The length must equal the current
// one, so the copies cannot outgrow their fields.
int if_setlladdr(struct ifnet* ifp, const u_char* lladdr, int len) {
    struct ifaddr* ifa = ifnet_addrs[ifp->if_index - 1];
    if (ifa == nullptr)
        return osErrInvalid;
    auto* sdl = reinterpret_cast<struct sockaddr_dl*>(ifa->ifa_addr);
    if (sdl == nullptr || len != sdl->sdl_alen)
        return osErrInvalid;
    switch (ifp->if_type) {
    case IFT_ETHER:
    case 9:
    case 15:
    case 26:
    case 53:
        break;
    default:
        return osErrServiceMissing;
    }
    // The Ethernet port keeps its hardware address right after the interface record.
    memcpy(reinterpret_cast<u_char*>(ifp + 1), lladdr, len);
    memcpy(LLADDR(sdl), lladdr, len);
    // A running interface is taken down and up again so that the driver starts with the new
    // address. The flag is changed directly, not through if_down, so the protocols are not
    // notified and the send queue is not flushed.
    if (ifp->if_flags & IFF_UP) {
        struct ifreq ifr;
        ifp->if_flags &= ~IFF_UP;
        ifr.ifr_flags = ifp->if_flags;
        ifp->if_ioctl(ifp, SIOCSIFFLAGS, reinterpret_cast<caddr_t>(&ifr));
        ifp->if_flags |= IFF_UP;
        ifr.ifr_flags = ifp->if_flags;
        ifp->if_ioctl(ifp, SIOCSIFFLAGS, reinterpret_cast<caddr_t>(&ifr));
    }
    return 0;
}

// One entry per address: the interface name, then the address (its whole
// length when longer than a plain socket address). An entry is written only
// when it fits; the length says what was written.
int ifconf(u_long, caddr_t data) {
    auto* ifc = reinterpret_cast<struct ifconf*>(data);
    struct ifreq ifr;
    char* out = ifc->ifc_buf;
    int space = ifc->ifc_len;
    int error = 0;
    for (struct ifnet* ifp = if_list_ready ? TAILQ_FIRST(&ifnet) : nullptr;
         space > static_cast<int>(sizeof(ifr)) && ifp; ifp = TAILQ_NEXT(ifp, if_link)) {
        char workbuf[64];
        int ifnlen = formatStringArgs(workbuf, sizeof(workbuf), "%s%d", ifp->if_name, ifp->if_unit);
        // The terminator must fit as well; this check is what bounds the strcpy below.
        if (ifnlen + 1 > IFNAMSIZ) {
            error = osErrNameTooLong;
            break;
        }
        memset(ifr.ifr_name, 0, sizeof(ifr.ifr_name));
        strcpy(ifr.ifr_name, workbuf);
        struct ifaddr* ifa = TAILQ_FIRST(&ifp->if_addrhead);
        // An interface without addresses still gets an entry, with a zeroed address.
        if (ifa == nullptr) {
            memset(&ifr.ifr_addr, 0, sizeof(ifr.ifr_addr));
            if (space < static_cast<int>(sizeof(ifr)))
                break;
            memcpy(out, &ifr, sizeof(ifr));
            out += sizeof(ifr);
            space -= sizeof(ifr);
            continue;
        }
        for (; ifa; ifa = TAILQ_NEXT(ifa, ifa_link)) {
            struct sockaddr* sa = ifa->ifa_addr;
            // Entries vary in size. With a 16-byte name field and a 16-byte plain address, an
            // entry takes 32 bytes, and an address of 20 bytes makes it 36. A reader must step by
            // the address length.
            int entry = sa->sa_len <= sizeof(*sa) ? static_cast<int>(sizeof(ifr))
                                                  : static_cast<int>(sizeof(ifr.ifr_name)) + sa->sa_len;
            // Leaves both loops, so a shorter entry further on is not slipped in after one that
            // did not fit.
            if (entry > space)
                goto done;
            if (sa->sa_len <= sizeof(*sa)) {
                memset(&ifr.ifr_addr, 0, sizeof(ifr.ifr_addr));
                memcpy(&ifr.ifr_addr, sa, sa->sa_len);
                memcpy(out, &ifr, sizeof(ifr));
            } else {
                memcpy(out, ifr.ifr_name, sizeof(ifr.ifr_name));
                memcpy(out + sizeof(ifr.ifr_name), sa, sa->sa_len);
            }
            out += entry;
            space -= entry;
        }
    }
done:
    ifc->ifc_len = static_cast<int>(out - ifc->ifc_buf);
    return error;
}

// Dispatches an interface request. Listing comes first because it names no interface; the other
// requests need an existing one. Changes handled here require suser to agree, while unknown
// commands go to the socket's protocol, which for UDP means in_control.
int _ifioctl(struct socket* so, u_long cmd, caddr_t data, struct proc* p) {
    switch (cmd) {
    case SIOCGIFCONF:
    case SIOCGIFCONF_OLD:
        return ifconf(cmd, data);
    }
    auto* ifr = reinterpret_cast<struct ifreq*>(data);
    char name[IFNAMSIZ + 1];
    // The name in the request may fill its field without a terminator, so one is added in a longer
    // buffer.
    memcpy(name, ifr->ifr_name, IFNAMSIZ);
    name[IFNAMSIZ] = '\0';
    struct ifnet* ifp = _ifunit(name);
    if (ifp == nullptr)
        return osErrNoDevice;
    int error;
    switch (cmd) {
    case SIOCGIFFLAGS:
        ifr->ifr_flags = ifp->if_flags;
        return 0;
    case SIOCGIFMETRIC:
        ifr->ifr_metric = ifp->if_metric;
        return 0;
    case SIOCGIFMTU:
        ifr->ifr_mtu = ifp->if_mtu;
        return 0;
    case SIOCGIFPHYS:
        ifr->ifr_phys = ifp->if_physical;
        return 0;
    case SIOCSIFFLAGS: {
        if ((error = suser(p)) != 0)
            return error;
        short newflags = ifr->ifr_flags;
        // Crossing IFF_UP goes through if_up or if_down so that the protocols hear of it. An
        // interface with IFF_SMART skips this step.
        if (!(ifp->if_flags & IFF_SMART)) {
            if ((ifp->if_flags & IFF_UP) && !(newflags & IFF_UP)) {
                unsigned s = splimp();
                if_down(ifp);
                splx(s);
            } else if ((newflags & IFF_UP) && !(ifp->if_flags & IFF_UP)) {
                unsigned s = splimp();
                if_up(ifp);
                splx(s);
            }
        }
        // Bits in IFF_CANTCHANGE keep their present value whatever the caller asks for; the
        // caller's bits count just within IFF_CHANGEABLE.
        ifp->if_flags = static_cast<short>((ifp->if_flags & IFF_CANTCHANGE) | (newflags & IFF_CHANGEABLE));
        if (ifp->if_ioctl)
            ifp->if_ioctl(ifp, cmd, data);
        stamp(ifp);
        return 0;
    }
    case SIOCSIFMETRIC:
        if ((error = suser(p)) != 0)
            return error;
        ifp->if_metric = ifr->ifr_metric;
        stamp(ifp);
        return 0;
    case SIOCSIFMTU:
        if ((error = suser(p)) != 0)
            return error;
        if (ifp->if_ioctl == nullptr)
            return osErrNotSupported;
        // Both limits are allowed values. if_mtu is not written here, so storing the new size is
        // up to the driver.
        if (ifr->ifr_mtu < 72 || ifr->ifr_mtu > 65535)
            return osErrInvalid;
        error = ifp->if_ioctl(ifp, cmd, data);
        if (error == 0) {
            stamp(ifp);
            rt_ifmsg(ifp);
        }
        return error;
    case SIOCADDMULTI:
    case SIOCDELMULTI:
        if ((error = suser(p)) != 0)
            return error;
        if (!(ifp->if_flags & IFF_MULTICAST))
            return osErrNotSupported;
        // Memberships of other families are not taken by this route, just link-level ones.
        if (ifr->ifr_addr.sa_family != AF_LINK)
            return osErrInvalid;
        if (cmd == SIOCADDMULTI) {
            struct ifmultiaddr* ifma;
            error = _if_addmulti(ifp, &ifr->ifr_addr, &ifma);
        } else {
            error = _if_delmulti(ifp, &ifr->ifr_addr);
        }
        if (error == 0)
            stamp(ifp);
        return error;
    case SIOCSIFLLADDR:
        if ((error = suser(p)) != 0)
            return error;
        // Here sa_len carries the length of the hardware address alone, not that of the whole
        // socket address.
        return if_setlladdr(ifp, reinterpret_cast<u_char*>(ifr->ifr_addr.sa_data), ifr->ifr_addr.sa_len);
    case SIOCSIFPHYS:
    case SIOCSIFMEDIA:
    case SIOCSIFGENERIC:
    case SIOCSIFPHYADDR:
    case SIOCDIFPHYADDR:
        if ((error = suser(p)) != 0)
            return error;
        if (ifp->if_ioctl == nullptr)
            return osErrNotSupported;
        error = ifp->if_ioctl(ifp, cmd, data);
        if (error == 0)
            stamp(ifp);
        return error;
    case SIOCGIFSTATUS:
        // The text starts out empty, so a driver that adds nothing leaves a terminated string.
        reinterpret_cast<struct ifstat*>(data)->ascii[0] = '\0';
        [[fallthrough]];
    case SIOCGIFGENERIC:
    case SIOCGIFMEDIA:
        if (ifp->if_ioctl == nullptr)
            return osErrNotSupported;
        return ifp->if_ioctl(ifp, cmd, data);
    default:
        if (so->so_proto == nullptr)
            return osErrNotSupported;
        return so->so_proto->pr_usrreqs->pru_control(so, cmd, data, ifp, p);
    }
}

int _get_if_index(void) { return if_index; }
struct ifaddr** _get_ifnet_addrs(void) { return ifnet_addrs; }
struct ifnethead* _get_ifnet(void) { return &ifnet; }

// Puts the variables back to their starting values without freeing anything. The capacity must
// return to 8 together with the null arrays, since the next attach sizes its allocation from it.
void if_zero_statics(void) {
    memset(&ifnet, 0, sizeof(ifnet));
    if_index = 0;
    ifnet_addrs = nullptr;
    ifindex2ifnet = nullptr;
    if_indexlim = 8;
    ifqmaxlen = 50;
    if_list_ready = false;
}
