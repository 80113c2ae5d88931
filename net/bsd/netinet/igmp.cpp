// IGMP version 2 host messages, sent only: a report when a group is joined
// and a leave when this host reported last. Queries are never answered.
#include "net/bsd/netinet/igmp_var.h"
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/bsd_random.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/sys/spl.h"
#include "net/bsd/routing/nf.h"

// Joining finds or creates the interface's router record, sends one report through igmp_sendpkt
// and marks the membership as last reported. Leaving reads that mark and the record to decide
// whether a leave message goes out. The record list and the route used for sending are shared by
// all memberships, and igmp_zero_statics resets both.
struct igmpstat igmpstat;

namespace {
constexpr int igmpMinLen = 8;
struct router_info* rti_head;
struct route igmprt;

// The interface's router record, made on first use (null without memory).
struct router_info* find_rti(struct ifnet* ifp) {
    for (struct router_info* rti = rti_head; rti; rti = rti->rti_next)
        if (rti->rti_ifp == ifp)
            return rti;
    // The allocation may not wait, so it can fail; igmp_joingroup then sends no report and leaves
    // the membership's state as it was.
    auto* rti = static_cast<struct router_info*>(malloc(sizeof(struct router_info), M_IFMADDR, M_NOWAIT));
    if (rti == nullptr)
        return nullptr;
    rti->rti_ifp = ifp;
    rti->rti_type = IGMP_V2_ROUTER;
    rti->rti_time = 0;
    rti->rti_next = rti_head;
    rti_head = rti;
    return rti;
}
}  // namespace

void igmp_joingroup(struct in_multi* inm) {
    // find_rti walks and extends a shared list with no protection of its own, so the level stays
    // raised over the lookup, the send and the state change.
    unsigned s = splnet();
    if (inm->inm_ifp->if_flags & IFF_LOOPBACK) {
        inm->inm_timer = 0;
        inm->inm_state = IGMP_OTHERMEMBER;
    } else {
        inm->inm_rti = find_rti(inm->inm_ifp);
        if (inm->inm_rti) {
            igmp_sendpkt(inm, inm->inm_rti->rti_type == IGMP_V1_ROUTER ? IGMP_V1_MEMBERSHIP_REPORT
                                                                        : IGMP_V2_MEMBERSHIP_REPORT,
                         0);
            // The product is 10 * 5 = 50, so a non-negative random value gives 1 to 50, never the
            // 0 that marks a loopback membership.
            inm->inm_timer = u_int(random() % (IGMP_MAX_HOST_REPORT_DELAY * PR_FASTHZ_IGMP) + 1);
            inm->inm_state = IGMP_IREPORTEDLAST;
        }
    }
    splx(s);
}

void igmp_leavegroup(struct in_multi* inm) {
    // Version 1 has no leave message, and a loopback membership never sent a report that would
    // need one.
    if (inm->inm_state == IGMP_IREPORTEDLAST && !(inm->inm_ifp->if_flags & IFF_LOOPBACK) && inm->inm_rti &&
        inm->inm_rti->rti_type != IGMP_V1_ROUTER)
        igmp_sendpkt(inm, IGMP_V2_LEAVE_GROUP, inm->inm_addr);
}

void igmp_sendpkt(struct in_multi* inm, int type, unsigned long addr) {
    struct mbuf* m = m_gethdr(M_DONTWAIT, MT_HEADER);
    if (m == nullptr)
        return;
    m->m_pkthdr.rcvif = get_loif();
    m->m_pkthdr.len = sizeof(struct ip) + igmpMinLen;
    MH_ALIGN(m, igmpMinLen + int(sizeof(struct ip)));
    // Steps past the 20 bytes kept for the IP header, so that the checksum covers just the 8 IGMP
    // bytes.
    m->m_data += sizeof(struct ip);
    m->m_len = igmpMinLen;
    auto* igmp = mtod(m, struct igmp*);
    igmp->igmp_type = u_char(type);
    igmp->igmp_code = 0;
    igmp->igmp_group = inm->inm_addr;
    // The checksum field lies inside the summed bytes and must be zero while they are summed.
    igmp->igmp_cksum = 0;
    igmp->igmp_cksum = u_short(in_cksum(m, igmpMinLen));

    // Takes the IP header's room back in: the length goes from 8 to 28, matching m_pkthdr.len.
    m->m_data -= sizeof(struct ip);
    m->m_len += sizeof(struct ip);
    auto* ip = mtod(m, struct ip*);
    ip->ip_tos = 0;
    ip->ip_len = sizeof(struct ip) + igmpMinLen;
    ip->ip_off = 0;
    ip->ip_p = IPPROTO_IGMP;
    ip->ip_src = INADDR_ANY;
    // A zero addr sends the message to the group itself.
    ip->ip_dst = addr ? uint32_t(addr) : inm->inm_addr;

    struct ip_moptions imo = {};
    imo.imo_multicast_ifp = inm->inm_ifp;
    // A time to live of 1 keeps the message on the local network.
    imo.imo_multicast_ttl = 1;
    imo.imo_multicast_vif = u_long(-1);
    imo.imo_multicast_loop = 0;
    // Leaves are counted here as well as reports, before the result of the output is known.
    igmpstat.igps_snd_reports++;
    _ip_output(m, nullptr, &igmprt, 0, &imo);
}

void igmp_zero_statics(void) {
    bzero(&igmpstat, sizeof igmpstat);
    rti_head = nullptr;
    bzero(&igmprt, sizeof igmprt);
}
