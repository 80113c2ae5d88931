// Control blocks: the address and port hashes, the lookups, and the
// notifications of ICMP's control input.
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/route_msg.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/OsErrno.h"

namespace {
constexpr u_char IFT_FAITH_TYPE = 0x38;

// Unconnected blocks hash by local port alone, so the bucket for INADDR_ANY, lport and 0 holds the
// wildcard candidates of a port. With a hashmask of 127, local port 8080 falls into bucket 16.
struct inpcbhead* addressBucket(struct inpcbinfo* info, uint32_t faddr, u_short lport, u_short fport) {
    return &info->hashbase[INP_PCBHASH(faddr, lport, fport, info->hashmask)];
}
}  // namespace

// Finds a block that stands in the way of binding laddr and lport. Without wild_okay just an
// unconnected block with exactly that address counts; otherwise the port's list is searched for
// the closest match, connected blocks included.
struct inpcb* in_pcblookup_local(struct inpcbinfo* pcbinfo, uint32_t laddr, u_short lport, int wild_okay) {
    if (!wild_okay) {
        struct inpcbhead* head = addressBucket(pcbinfo, INADDR_ANY, lport, 0);
        for (struct inpcb* inp = head->lh_first; inp; inp = inp->inp_hash.le_next)
            if (inp->inp_faddr == INADDR_ANY && inp->inp_laddr == laddr && inp->inp_lport == lport)
                return inp;
        return nullptr;
    }
    struct inpcbporthead* porthash = &pcbinfo->porthashbase[INP_PCBPORTHASH(lport, pcbinfo->porthashmask)];
    struct inpcbport* phd = porthash->lh_first;
    while (phd && phd->phd_port != lport)
        phd = phd->phd_hash.le_next;
    if (phd == nullptr)
        return nullptr;
    // The block with the fewest wildcards; a different specific address never matches.
    struct inpcb* match = nullptr;
    // One above the highest possible score, so the first candidate is taken.
    int matchwild = 3;
    for (struct inpcb* inp = phd->phd_pcblist.lh_first; inp; inp = inp->inp_portlist.le_next) {
        // One point for a foreign address, and one when only one side names a local address. A
        // connected block on INADDR_ANY scores 2 against a specific laddr; an unconnected exact
        // match scores 0 and ends the search.
        int wildcard = inp->inp_faddr != INADDR_ANY;
        if (inp->inp_laddr != INADDR_ANY) {
            if (laddr == INADDR_ANY)
                wildcard++;
            else if (inp->inp_laddr != laddr)
                continue;
        } else if (laddr != INADDR_ANY) {
            wildcard++;
        }
        if (wildcard < matchwild) {
            match = inp;
            matchwild = wildcard;
            if (matchwild == 0)
                break;
        }
    }
    return match;
}

// Tries an exact match of both addresses and ports first. With wildcard set it then takes an
// unconnected block on the port, where a matching local address beats INADDR_ANY. ifp may be null
// and filters the second pass only.
struct inpcb* in_pcblookup_hash(struct inpcbinfo* pcbinfo, uint32_t faddr, u_short fport, uint32_t laddr,
                                u_short lport, int wildcard, struct ifnet* ifp) {
    struct inpcbhead* head = addressBucket(pcbinfo, faddr, lport, fport);
    for (struct inpcb* inp = head->lh_first; inp; inp = inp->inp_hash.le_next)
        if (inp->inp_faddr == faddr && inp->inp_laddr == laddr && inp->inp_fport == fport &&
            inp->inp_lport == lport)
            return inp;
    if (!wildcard)
        return nullptr;
    struct inpcb* localWild = nullptr;
    head = addressBucket(pcbinfo, INADDR_ANY, lport, 0);
    for (struct inpcb* inp = head->lh_first; inp; inp = inp->inp_hash.le_next) {
        if (inp->inp_faddr != INADDR_ANY || inp->inp_lport != lport)
            continue;
        if (ifp && ifp->if_type == IFT_FAITH_TYPE && !(inp->inp_flags & INP_FAITH))
            continue;
        if (inp->inp_laddr == laddr)
            return inp;
        if (inp->inp_laddr == INADDR_ANY)
            localWild = inp;
    }
    return localWild;
}

// Enters a block in the port and address hashes. inp_lport must be set and the block not hashed
// yet; a failed allocation returns before the block is linked anywhere.
int in_pcbinshash(struct inpcb* inp) {
    struct inpcbinfo* info = inp->inp_pcbinfo;
    struct inpcbporthead* porthash = &info->porthashbase[INP_PCBPORTHASH(inp->inp_lport, info->porthashmask)];
    struct inpcbport* phd = porthash->lh_first;
    while (phd && phd->phd_port != inp->inp_lport)
        phd = phd->phd_hash.le_next;
    if (phd == nullptr) {
        phd = static_cast<struct inpcbport*>(malloc(sizeof *phd, M_TEMP, M_NOWAIT));
        if (phd == nullptr)
            return osErrNoBufferSpace;
        phd->phd_port = inp->inp_lport;
        phd->phd_pcblist.lh_first = nullptr;
        LIST_INSERT_HEAD(porthash, phd, phd_hash);
    }
    // in_pcbremlists frees the port head through this pointer once its list is empty.
    inp->phd_pcb = phd;
    LIST_INSERT_HEAD(&phd->phd_pcblist, inp, inp_portlist);
    LIST_INSERT_HEAD(addressBucket(info, inp->inp_faddr, inp->inp_lport, inp->inp_fport), inp, inp_hash);
    return 0;
}

// Runs after the key fields have changed: removal goes through the list links and needs no old
// key. The port list is left alone, so inp_lport must still be the same.
void in_pcbrehash(struct inpcb* inp) {
    struct inpcbhead* head = addressBucket(inp->inp_pcbinfo, inp->inp_faddr, inp->inp_lport, inp->inp_fport);
    LIST_REMOVE(inp, inp_hash);
    LIST_INSERT_HEAD(head, inp, inp_hash);
}

// Calls notify with the mapped error for each block on the list whose foreign address is that of
// dst. A zero fport, lport or laddr matches anything.
void in_pcbnotify(struct inpcbhead* head, struct sockaddr* dst, u_short fport, uint32_t laddr, u_short lport,
                  int cmd, void (*notify)(struct inpcb*, int)) {
    if (cmd < 0 || cmd >= inetctlerrmapSize || dst->sa_family != AF_INET)
        return;
    uint32_t faddr = satosin(dst)->sin_addr;
    if (faddr == INADDR_ANY)
        return;
    // Redirects and a dead host concern every block talking to that host.
    bool redirect = cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST;
    // For a redirect the caller's callback gives way to in_rtchange, which drops the cached route
    // so that a later use looks it up again.
    if (redirect || cmd == PRC_HOSTDEAD) {
        fport = 0;
        lport = 0;
        laddr = INADDR_ANY;
        if (redirect)
            notify = in_rtchange;
    }
    int error = get_inetctlerrmap()[cmd];
    unsigned s = splnet();
    for (struct inpcb *inp = head->lh_first, *next; inp; inp = next) {
        next = inp->inp_list.le_next;  // notification may free the block
        if (inp->inp_faddr != faddr || inp->inp_socket == nullptr || (lport && inp->inp_lport != lport) ||
            (laddr != INADDR_ANY && inp->inp_laddr != laddr) || (fport && inp->inp_fport != fport))
            continue;
        notify(inp, error);
    }
    splx(s);
}

// Reports the block's route as failing through a routing message, then drops it so that a later
// lookup can find another.
void in_losing(struct inpcb* inp) {
    struct rtentry* rt = inp->inp_route.ro_rt;
    if (rt == nullptr)
        return;
    struct rt_addrinfo info = {};
    info.rti_info[RTAX_DST] = &inp->inp_route.ro_dst;
    info.rti_info[RTAX_GATEWAY] = rt->rt_gateway;
    info.rti_info[RTAX_NETMASK] = rt_mask(rt);
    rt_missmsg(RTM_LOSING, &info, int(rt->rt_flags), 0);
    // Only a dynamic route, such as one made by a redirect, is also deleted from the table.
    if (rt->rt_flags & RTF_DYNAMIC)
        rtrequest(RTM_DELETE, rt_key(rt), rt->rt_gateway, rt_mask(rt), int(rt->rt_flags), nullptr);
    inp->inp_route.ro_rt = nullptr;
    rtfree(rt);
}

// Has the signature of a notify callback for in_pcbnotify; the error plays no part.
void in_rtchange(struct inpcb* inp, int) {
    if (inp->inp_route.ro_rt) {
        rtfree(inp->inp_route.ro_rt);
        inp->inp_route.ro_rt = nullptr;
    }
}
