// IPv4 output: the header completed, the route and interface chosen, the
// broadcast and multicast rules, the header checksum, fragmentation to the
// interface MTU, and the interface's output function. The header's total
// length and offset arrive in host order.
#include <string.h>
#include "net/bsd/netinet/in_var.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_output.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/ipstat.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/route_msg.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Takes a datagram and either sends it or frees it. _ip_output fills in the header, settles the
// interface and next hop, applies the multicast or broadcast rules, and brings both cases together
// at sendit, where checksum work is split between software and the interface. Length and offset
// stay in host order until finishHeader swaps them, so the loopback copy, the transport checksum
// and the fragment arithmetic must all come before that call.
u_long _ip_mcast_src(int vif);

namespace {

u_short headerSum(struct mbuf* m, int hlen) {
    struct ip* ip = mtod(m, struct ip*);
    if (hlen == int(sizeof(struct ip)))
        return u_short(in_cksum_finalize(in_cksum_partial(0, ip, hlen)));
    return u_short(in_cksum(m, hlen));
}

// Length and offset to network order and the header checksum, if wanted.
void finishHeader(struct mbuf* m, int hlen, int swCsum) {
    struct ip* ip = mtod(m, struct ip*);
    // Swapped in place, so this may run only once per header, after the last host-order use of
    // these fields.
    ip->ip_len = htons(ip->ip_len);
    ip->ip_off = htons(ip->ip_off);
    // The field is part of its own sum and must be zero first; it stays zero when the interface is
    // to fill it in.
    ip->ip_sum = 0;
    if (swCsum & CSUM_DELAY_IP)
        ip->ip_sum = headerSum(m, hlen);
}

// Splits the datagram into a chain of fragments linked by m_nextpkt (the
// first is m itself). Returns 0, or an error with the fragments made so far
// still linked for the caller to free.
int fragment(struct mbuf* m, int hlen, int mtu, int swCsum) {
    struct ip* ip = mtod(m, struct ip*);
    // Offsets on the wire count 8-byte units, so the data per fragment is rounded down to a
    // multiple of 8: with a 20-byte header, MTU 1500 gives 1480 and MTU 1006 gives 984, not 986.
    int len = (mtu - hlen) & ~7;
    if (len < 8)
        return osErrMessageTooLong;
    int total = ip->ip_len;
    // Kept apart because the loop shortens len for the last fragment, while m is cut to the full
    // size afterwards.
    int firstlen = len;
    struct mbuf** mnext = &m->m_nextpkt;
    int nfrags = 1;
    int error = 0;
    struct mbuf* last = m;
    // off counts from the start of the datagram, header included. With total 4000, hlen 20 and len
    // 1480 the passes start at 1500 and 2980; the second shortens len to 1020, so off reaches 4000
    // and the loop ends.
    for (int off = hlen + len; off < total; off += len) {
        struct mbuf* f;
        MGETHDR(f, M_DONTWAIT, MT_HEADER);
        if (f == nullptr) {
            error = osErrNoBufferSpace;
            ipstat.ips_odropped++;
            break;
        }
        f->m_flags |= (m->m_flags & M_MCAST) | M_FRAG;
        // Leaves room in front of the header for the link layer to prepend its own.
        f->m_data += max_linkhdr;
        struct ip* fip = mtod(f, struct ip*);
        *fip = *ip;
        int fhlen = int(sizeof(struct ip));
        // Options not marked for copying stay in the first fragment only, so later headers can be
        // shorter than hlen.
        if (hlen > fhlen) {
            fhlen += ip_optcopy(ip, fip);
            fip->ip_vhl = u_char(IP_VERSION << 4 | (fhlen >> 2));
        }
        f->m_len = fhlen;
        // Adding the original field matters when the datagram is itself a fragment: its offset
        // carries over, and a more-fragments bit it had stays set even on the last piece. In the
        // example above the offsets are 185 and 370.
        fip->ip_off = u_short(((off - hlen) >> 3) + ip->ip_off);
        if (off + len >= total)
            len = total - off;
        else
            fip->ip_off |= IP_MF;
        fip->ip_len = u_short(len + fhlen);
        f->m_next = m_copym(m, off, len, M_DONTWAIT);
        if (f->m_next == nullptr) {
            // f is not linked into the chain yet, so the caller could not free it.
            m_free(f);
            error = osErrNoBufferSpace;
            ipstat.ips_odropped++;
            break;
        }
        f->m_pkthdr.len = fhlen + len;
        f->m_pkthdr.rcvif = nullptr;
        f->m_pkthdr.csum_flags = m->m_pkthdr.csum_flags;
        finishHeader(f, fhlen, swCsum);
        *mnext = f;
        mnext = &f->m_nextpkt;
        nfrags++;
        last = f;
    }
    ipstat.ips_ofragments += u_long(nfrags);
    last->m_flags |= M_LASTFRAG;
    // m becomes the first fragment only now, because the loop copies data and host-order header
    // fields out of it. The negative count makes m_adj cut from the tail: 20 + 1480 - 4000 removes
    // 2500 bytes.
    m->m_flags |= M_FIRSTFRAG | M_FRAG;
    // The first fragment keeps its share.
    m_adj(m, hlen + firstlen - total);
    m->m_pkthdr.len = hlen + firstlen;
    ip->ip_len = u_short(m->m_pkthdr.len);
    ip->ip_off |= IP_MF;
    finishHeader(m, hlen, swCsum);
    return error;
}

}  // namespace

void in_delayed_cksum(struct mbuf* m) {
    struct ip* ip = mtod(m, struct ip*);
    int offset = IP_VHL_HL(ip->ip_vhl) << 2;
    u_short csum = u_short(in_cksum_skip(m, ip->ip_len, offset));
    // In UDP a zero checksum means none was computed, so a computed zero is sent as 0xffff, its
    // equal in ones' complement.
    if ((m->m_pkthdr.csum_flags & CSUM_UDP) && csum == 0)
        csum = 0xffff;
    // csum_data is the checksum field's offset in the transport header; for UDP that is 6, giving
    // 26 behind a 20-byte IP header.
    offset += m->m_pkthdr.csum_data;
    if (offset + int(sizeof(u_short)) > m->m_len)
        Koral_driverPrintf("delayed m_pullup, m->len: %d  off: %d  p: %d\n", m->m_len, offset, ip->ip_p);
    // Written through the chain, so the caller's chain stays the same.
    m_copyback(m, offset, sizeof csum, reinterpret_cast<caddr_t>(&csum));
}

void ip_mloopback(struct ifnet* ifp, struct mbuf* m, struct sockaddr_in* dst, int hlen) {
    struct mbuf* copy = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
    // The header is rewritten in the copy, so it must not share a cluster.
    if (copy && ((copy->m_flags & M_EXT) || copy->m_len < hlen))
        copy = m_pullup(copy, hlen);
    if (copy == nullptr)
        return;
    // The looped copy bypasses the interface that might have done this sum, so it is done here,
    // while ip_len is still in host order. The original m keeps its flags and host-order header
    // for the real transmission.
    if (copy->m_pkthdr.csum_flags & CSUM_DELAY_DATA) {
        in_delayed_cksum(copy);
        copy->m_pkthdr.csum_flags &= ~CSUM_DELAY_DATA;
    }
    finishHeader(copy, hlen, CSUM_DELAY_IP);
    if_simloop(ifp, copy, dst->sin_family, 0);
}

int _ip_output(struct mbuf* m, struct mbuf* opt, struct route* ro, int flags, struct ip_moptions* imo) {
    int hlen = int(sizeof(struct ip));
    int error = 0;
    struct route iproute;
    if (opt) {
        int len = 0;
        m = ip_insertoptions(m, opt, &len);
        if (len)
            hlen = len;
    }
    // Read only after the options went in, since the insertion may return a different first mbuf.
    struct ip* ip = mtod(m, struct ip*);
    if ((flags & (IP_FORWARDING | IP_RAWOUTPUT)) == 0) {
        ip->ip_vhl = u_char(IP_VERSION << 4 | (hlen >> 2));
        // Only the caller's don't-fragment bit survives; offset and more-fragments start at zero.
        ip->ip_off &= IP_DF;
        ip->ip_id = htons(ip_id++);
        ipstat.ips_localout++;
    } else {
        hlen = IP_VHL_HL(ip->ip_vhl) << 2;
        if ((flags & IP_RAWOUTPUT) && ip->ip_id == 0)
            ip->ip_id = htons(ip_id++);
    }
    if (ro == nullptr) {
        ro = &iproute;
        memset(ro, 0, sizeof *ro);
    }
    struct sockaddr_in* dst = satosin(&ro->ro_dst);
    // A cached route serves only while it is up and was looked up for this same destination.
    if (ro->ro_rt && (!(ro->ro_rt->rt_flags & RTF_UP) || dst->sin_addr != ip->ip_dst)) {
        rtfree(ro->ro_rt);
        ro->ro_rt = nullptr;
    }
    if (ro->ro_rt == nullptr) {
        dst->sin_family = AF_INET;
        dst->sin_len = sizeof *dst;
        dst->sin_addr = ip->ip_dst;
    }

    struct ifnet* ifp;
    struct in_ifaddr* ia;
    bool isbroadcast;
    int swCsum;
    if (flags & IP_ROUTETOIF) {
        if ((ia = ifatoia(ifa_ifwithdstaddr(sintosa(dst)))) == nullptr &&
            (ia = ifatoia(ifa_ifwithnet(sintosa(dst)))) == nullptr) {
            ipstat.ips_noroute++;
            error = osErrNetworkUnreachable;
            goto bad;
        }
        ifp = ia->ia_ifp;
        // Bypassing the routing table confines the datagram to the attached network.
        ip->ip_ttl = 1;
        isbroadcast = _in_broadcast(in_addr{dst->sin_addr}, ifp);
    } else if (IN_MULTICAST(ntohl(ip->ip_dst)) && imo && imo->imo_multicast_ifp) {
        // The multicast options name the interface: no route is needed.
        ifp = imo->imo_multicast_ifp;
        // Nothing reads ia for a multicast destination: that block below leaves by a jump before
        // the source is taken from ia.
        ia = nullptr;
        isbroadcast = false;
    } else {
        if (ro->ro_rt == nullptr)
            rtalloc_ign(ro, RTF_PRCLONING);
        if (ro->ro_rt == nullptr) {
            ipstat.ips_noroute++;
            error = osErrHostUnreachable;
            goto bad;
        }
        ia = ifatoia(ro->ro_rt->rt_ifa);
        ifp = ro->ro_rt->rt_ifp;
        ro->ro_rt->rt_use++;
        // Only the link-level target becomes the gateway; ip_dst keeps the final destination.
        if (ro->ro_rt->rt_flags & RTF_GATEWAY)
            dst = satosin(ro->ro_rt->rt_gateway);
        if (ro->ro_rt->rt_flags & RTF_HOST)
            isbroadcast = (ro->ro_rt->rt_flags & RTF_BROADCAST) != 0;
        else
            isbroadcast = _in_broadcast(in_addr{dst->sin_addr}, ifp);
    }

    if (IN_MULTICAST(ntohl(ip->ip_dst))) {
        m->m_flags |= M_MCAST;
        dst = satosin(&ro->ro_dst);  // the group itself, not a gateway
        if (imo) {
            ip->ip_ttl = imo->imo_multicast_ttl;
            if (imo->imo_multicast_ifp)
                ifp = imo->imo_multicast_ifp;
            if (imo->imo_multicast_vif != u_long(-1))
                ip->ip_src = uint32_t(_ip_mcast_src(int(imo->imo_multicast_vif)));
        } else {
            ip->ip_ttl = IP_DEFAULT_MULTICAST_TTL;
        }
        if (!(ifp->if_flags & IFF_MULTICAST) && !(imo && imo->imo_multicast_vif != u_long(-1))) {
            ipstat.ips_noroute++;
            error = osErrNetworkUnreachable;
            goto bad;
        }
        if (ip->ip_src == INADDR_ANY) {
            for (struct in_ifaddr* a = in_ifaddrhead.tqh_first; a; a = a->ia_link.tqe_next) {
                if (a->ia_ifp == ifp) {
                    ip->ip_src = IA_SIN(a)->sin_addr;
                    break;
                }
            }
        }
        // Without multicast options looping is on. The copy is made before the TTL test, so a
        // datagram with TTL 0 still reaches members on this host but is not transmitted.
        if (ip_ismember(ifp, ip->ip_dst) && (imo == nullptr || imo->imo_multicast_loop))
            ip_mloopback(ifp, m, dst, hlen);
        if (ip->ip_ttl == 0 || (ifp->if_flags & IFF_LOOPBACK)) {
            m_freem(m);
            goto done;
        }
        goto sendit;
    }

    if (ip->ip_src == INADDR_ANY)
        ip->ip_src = IA_SIN(ia)->sin_addr;
    // Estimates the queue slots needed, so that a datagram is refused whole rather than losing
    // some of its fragments: 4000 bytes at MTU 1500 count as 3, and with 48 of 50 slots used the
    // result is osErrNoBufferSpace.
    if (ifp->if_snd.ifq_len + ip->ip_len / int(ifp->if_mtu) + 1 >= ifp->if_snd.ifq_maxlen) {
        error = osErrNoBufferSpace;
        goto bad;
    }
    if (isbroadcast) {
        if (!(ifp->if_flags & IFF_BROADCAST)) {
            error = osErrAddressNotAvailable;
            goto bad;
        }
        if (!(flags & IP_ALLOWBROADCAST)) {
            error = osErrAccessDenied;
            goto bad;
        }
        if (ip->ip_len > ifp->if_mtu) {
            error = osErrMessageTooLong;
            goto bad;
        }
        m->m_flags |= M_BCAST;
    } else {
        m->m_flags &= ~M_BCAST;
    }

sendit:
    m->m_pkthdr.csum_flags |= CSUM_IP;
    // What remains is the work the interface cannot do. A UDP datagram (0x05 with CSUM_IP) on an
    // interface offering only CSUM_IP leaves 0x04 for software. The transport sum covers the whole
    // datagram, so it must precede fragmentation.
    swCsum = m->m_pkthdr.csum_flags & ~int(ifp->if_data.ifi_hwassist);
    if (swCsum & CSUM_DELAY_DATA) {
        in_delayed_cksum(m);
        swCsum &= ~CSUM_DELAY_DATA;
    }
    m->m_pkthdr.csum_flags &= int(ifp->if_data.ifi_hwassist);

    if (ip->ip_len <= ifp->if_mtu || (ifp->if_data.ifi_hwassist & CSUM_FRAGMENT)) {
        finishHeader(m, hlen, swCsum);
        error = ifp->if_output(ifp, m, sintosa(dst), ro->ro_rt);
        goto done;
    }
    if (ip->ip_off & IP_DF) {
        error = osErrMessageTooLong;
        struct rtentry* rt = ro->ro_rt;
        if (rt && (rt->rt_flags & (RTF_UP | RTF_HOST)) && !(rt->rt_rmx.rmx_locks & RTV_MTU) &&
            rt->rt_rmx.rmx_mtu > ifp->if_mtu)
            rt->rt_rmx.rmx_mtu = ifp->if_mtu;
        ipstat.ips_cantfrag++;
        goto bad;
    }
    error = fragment(m, hlen, int(ifp->if_mtu), swCsum);
    if (error == osErrMessageTooLong && m->m_nextpkt == nullptr)
        goto bad;
    // The link is read and cleared first because if_output takes the mbuf over. After the first
    // failure the remaining fragments are freed, as the receiver could not complete the datagram.
    for (struct mbuf* next; m; m = next) {
        next = m->m_nextpkt;
        m->m_nextpkt = nullptr;
        if (error == 0)
            error = ifp->if_output(ifp, m, sintosa(dst), ro->ro_rt);
        else
            m_freem(m);
    }
    if (error == 0)
        ipstat.ips_fragmented++;
    goto done;

bad:
    m_freem(m);
done:
    // Only the route looked up for this call is released; one in the caller's ro stays cached for
    // its next datagram.
    if (ro == &iproute && ro->ro_rt)
        rtfree(ro->ro_rt);
    return error;
}
