// IPv4 input: the queue of software interrupt 2, validation, the decision
// whether a datagram is for this host, reassembly and delivery through the
// protocol switch. This host never forwards.
#include <string.h>
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/in_rmx.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_reass.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/ipstat.h"
#include "net/bsd/sys/callout.h"
#include "net/bsd/sys/if_ether.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/socket.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"

// Datagrams queued on myintrq are taken off one at a time by ipintr and carried through ip_input,
// which checks lengths, version and header sum, brings ip_len and ip_off to host order, lets the
// options act, settles the destination and gathers fragments. What survives goes to the pr_input
// routine that ip_protox selects. ip_init must run first, since it fills that index and registers
// ipintr. A helper that ends a datagram's path takes over its chain as well, so ip_input returns
// at once. Apart from this path, ip_rtaddr keeps a one-entry route cache in ipforward_rt.
void pea_forward_frame(struct mbuf* m);

struct ifqueue myintrq;
u_char ip_protox[IPPROTO_MAX];
u_short ip_id;
struct route ipforward_rt;

namespace {
constexpr int ipqmaxlen = 50;
constexpr int ip_keepfaith = 0;

// Whether the destination is one of this host's; a unit-service address of
// another interface hands the datagram on (and frees it) instead.
enum class Destination { Ours, Consumed, NotOurs };
// Expects ip_len and ip_off in host order, because the hand-off below converts them back. After
// Consumed the chain is gone and neither m nor ip may be touched; NotOurs leaves m to the caller.
Destination lookupDestination(struct mbuf* m, struct ip* ip) {
    // While no address is configured, a unicast datagram to any destination is accepted;
    // broadcasts and multicasts still go through the tests below.
    if (in_ifaddrhead.tqh_first == nullptr && !(m->m_flags & (M_BCAST | M_MCAST)))
        return Destination::Ours;
    for (struct in_ifaddr* ia = in_ifaddrhead.tqh_first; ia; ia = ia->ia_link.tqe_next) {
        // The address may belong to any interface, not just the receiving one; only the
        // unit-service type compares the two.
        if (IA_SIN(ia)->sin_addr == ip->ip_dst) {
            if (ia->ia_ifp->if_type == IFT_UNITSERVICE && ia->ia_ifp != m->m_pkthdr.rcvif) {
                ip->ip_len = htons(ip->ip_len);
                ip->ip_off = htons(ip->ip_off);
                pea_forward_frame(m);
                m_freem(m);
                return Destination::Consumed;
            }
            return Destination::Ours;
        }
        if (ia->ia_ifp->if_flags & IFF_BROADCAST) {
            if (ia->ia_broadaddr.sin_addr == ip->ip_dst || ia->ia_netbroadcast == ip->ip_dst)
                return Destination::Ours;
        }
    }
    // Membership counts per receiving interface: a group joined on another interface does not make
    // the datagram ours.
    if (IN_MULTICAST(ntohl(ip->ip_dst))) {
        if (ip_ismember(m->m_pkthdr.rcvif, ip->ip_dst))
            return Destination::Ours;
        ipstat.ips_notmember++;
        m_freem(m);
        return Destination::Consumed;
    }
    if (ip->ip_dst == INADDR_BROADCAST || ip->ip_dst == INADDR_ANY)
        return Destination::Ours;
    return Destination::NotOurs;
}

// A verdict already recorded in the packet flags is used without summing again. Otherwise the sum
// runs over the header with its checksum field included, which gives 0 for an intact header.
bool headerSumBad(struct mbuf* m, struct ip* ip, int hlen) {
    if (m->m_pkthdr.csum_flags & CSUM_IP_CHECKED)
        return !(m->m_pkthdr.csum_flags & CSUM_IP_VALID);
    if (hlen == int(sizeof(struct ip)))
        return in_cksum_finalize(in_cksum_partial(0, ip, hlen)) != 0;
    return in_cksum(m, hlen) != 0;
}

// Frees the datagram and counts the reason.
void drop(struct mbuf* m, u_long& counter) {
    counter++;
    m_freem(m);
}
}  // namespace

bool ip_ismember(struct ifnet* ifp, uint32_t group) {
    for (struct ifmultiaddr* ifma = ifp->if_multiaddrs.lh_first; ifma; ifma = ifma->ifma_link.le_next) {
        // The family test must come first, as satosin is only meaningful for an AF_INET entry. The
        // group is compared in network order, the form ip_dst has.
        if (ifma->ifma_addr->sa_family == AF_INET && satosin(ifma->ifma_addr)->sin_addr == group &&
            ifma->ifma_protospec)
            return true;
    }
    return false;
}

void ip_init(void) {
    in_ifaddrhead.tqh_first = nullptr;
    in_ifaddrhead.tqh_last = &in_ifaddrhead.tqh_first;
    struct protosw* raw = pffindproto(AF_INET, IPPROTO_RAW, SOCK_RAW);
    if (raw == nullptr)
        Koral_driverReloadRequest("ip_init");
    u_char rawIndex = u_char(raw - inetdomain.dom_protosw);
    // Every protocol number starts out pointing at the raw entry, so a protocol without an entry
    // of its own is delivered to raw input. The memset works because the elements are single
    // bytes.
    memset(ip_protox, rawIndex, sizeof ip_protox);
    for (struct protosw* pr = inetdomain.dom_protosw; pr < inetdomain.dom_protoswNPROTOSW; pr++) {
        // Entries with protocol 0 are skipped, and where two entries share a number the later one
        // wins.
        if (pr->pr_domain->dom_family == AF_INET && pr->pr_protocol && pr->pr_protocol != IPPROTO_RAW)
            ip_protox[pr->pr_protocol] = u_char(pr - inetdomain.dom_protosw);
    }
    ip_reass_init();
    ip_id = u_short(time_second & 0xffff);
    myintrq.ifq_maxlen = ipqmaxlen;
    register_netisr(NETISR_IP, ipintr, &myintrq);
}

// Every slow tick (500 ms): reassemblies age.
void ip_slowtimo(void) {
    unsigned s = Koral_driverDisableInterrupts();
    ip_reass_slowtimo();
    Koral_driverEnableInterrupts(s);
}

void ip_drain(void) {
    ip_reass_drain();
    in_rtqdrain();
}

void ipintr(void) {
    for (;;) {
        // Interrupts are off only while the head is unlinked, so the queue stays consistent
        // without holding them off during ip_input. The tail must be cleared with the last packet,
        // or the next append would link to a packet already taken.
        unsigned s = Koral_driverDisableInterrupts();
        struct mbuf* m = myintrq.ifq_head;
        if (m) {
            myintrq.ifq_head = m->m_nextpkt;
            if (myintrq.ifq_head == nullptr)
                myintrq.ifq_tail = nullptr;
            m->m_nextpkt = nullptr;
            myintrq.ifq_len--;
        }
        Koral_driverEnableInterrupts(s);
        if (m == nullptr)
            return;
        ip_input(m);
    }
}

void ip_input(struct mbuf* m) {
    ipstat.ips_total++;
    if (m->m_pkthdr.len < int(sizeof(struct ip)))
        return drop(m, ipstat.ips_tooshort);
    // m_pullup frees the chain when it fails, so this path only counts and must not call drop.
    if (m->m_len < int(sizeof(struct ip)) && (m = m_pullup(m, sizeof(struct ip))) == nullptr) {
        ipstat.ips_toosmall++;
        return;
    }
    struct ip* ip = mtod(m, struct ip*);
    if (IP_VHL_V(ip->ip_vhl) != IP_VERSION)
        return drop(m, ipstat.ips_badvers);
    // The field counts 32-bit words: 5 gives 20 bytes, and the largest value, 15, gives 60.
    int hlen = IP_VHL_HL(ip->ip_vhl) << 2;
    if (hlen < int(sizeof(struct ip)))
        return drop(m, ipstat.ips_badhlen);
    if (hlen > m->m_len) {
        if ((m = m_pullup(m, hlen)) == nullptr) {
            ipstat.ips_badhlen++;
            return;
        }
        // The pullup may have moved the header into another mbuf, so the old pointer is stale.
        ip = mtod(m, struct ip*);
    }
    if (headerSumBad(m, ip, hlen))
        return drop(m, ipstat.ips_badsum);

    // From here on both fields are in host order. This has to follow the checksum test, which sums
    // the header as it was received.
    ip->ip_len = ntohs(ip->ip_len);
    ip->ip_off = ntohs(ip->ip_off);
    if (ip->ip_len < hlen)
        return drop(m, ipstat.ips_badlen);
    if (m->m_pkthdr.len < ip->ip_len)
        return drop(m, ipstat.ips_tooshort);
    // Link padding is cut off. A 40-byte datagram in a 46-byte frame payload gives m_adj(m, -6),
    // and a negative count trims from the tail; a single mbuf just has its two lengths set.
    if (m->m_pkthdr.len > ip->ip_len) {
        if (m->m_len == m->m_pkthdr.len) {
            m->m_len = ip->ip_len;
            m->m_pkthdr.len = ip->ip_len;
        } else {
            m_adj(m, ip->ip_len - m->m_pkthdr.len);
        }
    }

    // The count is global, so it is cleared before the options of this datagram are looked at.
    ip_nhops = 0;
    if (hlen > int(sizeof(struct ip)) && ip_dooptions(m))
        return;

    switch (lookupDestination(m, ip)) {
    case Destination::Consumed:
        return;
    case Destination::NotOurs:
        if (m->m_pkthdr.rcvif && m->m_pkthdr.rcvif->if_type == IFT_FAITH) {
            // With ip_keepfaith at 0 this condition holds for every protocol, so the datagram is
            // freed here without touching a counter.
            if (!(ip_keepfaith && (ip->ip_p == IPPROTO_TCP || ip->ip_p == IPPROTO_ICMP))) {
                m_freem(m);
                return;
            }
            break;
        }
        return drop(m, ipstat.ips_cantforward);
    case Destination::Ours:
        break;
    }

    // A first fragment has IP_MF with offset 0 and a last one has an offset without IP_MF, so both
    // must be tested. A null result means there is nothing to deliver now; otherwise the header is
    // read afresh from the returned chain.
    if (ip->ip_off & (IP_MF | IP_OFFMASK | IP_RF)) {
        if ((m = ip_reass_input(m, ip, hlen)) == nullptr)
            return;
        ip = mtod(m, struct ip*);
        hlen = IP_VHL_HL(ip->ip_vhl) << 2;
    } else {
        // Protocol input gets ip_len without the header: 1500 with a 20-byte header becomes 1480.
        ip->ip_len = u_short(ip->ip_len - hlen);
    }
    ipstat.ips_delivered++;
    (*inetdomain.dom_protosw[ip_protox[ip->ip_p]].pr_input)(m, hlen, ip->ip_p);
}

struct in_ifaddr* ip_rtaddr(uint32_t dst) {
    struct sockaddr_in* sin = satosin(&ipforward_rt.ro_dst);
    // The cached route serves repeated calls for the same address. For another address its
    // reference is released before the slot is reused. A failed lookup leaves ro_rt null, so the
    // next call tries again.
    if (ipforward_rt.ro_rt == nullptr || sin->sin_addr != dst) {
        if (ipforward_rt.ro_rt) {
            rtfree(ipforward_rt.ro_rt);
            ipforward_rt.ro_rt = nullptr;
        }
        sin->sin_len = sizeof *sin;
        sin->sin_family = AF_INET;
        sin->sin_addr = dst;
        // Ignoring RTF_PRCLONING keeps the lookup from creating a host route for each address
        // asked about.
        rtalloc_ign(&ipforward_rt, RTF_PRCLONING);
    }
    if (ipforward_rt.ro_rt == nullptr)
        return nullptr;
    // No reference is taken for the caller; the cached route holds the address, and a later call
    // for a different dst releases that route.
    return ifatoia(ipforward_rt.ro_rt->rt_ifa);
}
