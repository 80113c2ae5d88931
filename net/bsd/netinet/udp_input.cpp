// UDP input: checksum verification, delivery to one socket or to every
// matching socket for broadcast and multicast, port-unreachable answers, and
// the socket errors of ICMP's control input.
#include <string.h>
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/ip_icmp.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/udp.h"
#include "net/bsd/netinet/udp_var.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/socket.h"
#include "net/bsd/sys/socketvar.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "net/bsd/socket/sol.h"

namespace {
// Takes a datagram from IP, checks its length and checksum, and puts it in the receive buffers of
// the matching sockets. udp_input leaves the sender in the shared udp_in, which udp_append passes
// on with the data, so it must be filled before delivery starts. Unicast goes through one hash
// lookup, broadcast and multicast through a walk of the block list. In the other direction,
// udp_ctlinput turns an ICMP report into an error on the sockets concerned.
struct sockaddr_in udp_in = {sizeof(struct sockaddr_in), AF_INET, 0, 0, {}};

// 0 when the datagram's checksum is right (the overlay is overwritten).
int checksum(struct mbuf* m, struct ip* ip, struct udphdr* uh) {
    int verdict;
    // A verdict from in_cksum_received ends the check here, with the IP header still intact.
    if (in_cksum_received(m, ip->ip_src, ip->ip_dst, ntohs(uh->uh_ulen), IPPROTO_UDP, &verdict))
        return verdict;
    struct ipovly* ipov = reinterpret_cast<struct ipovly*>(ip);
    // The nine zeroed bytes stop just before the protocol field, which is used as it stands, and
    // ih_len lands on the IP header checksum. A UDP length of 12 gives a sum over 32 bytes.
    memset(ipov->ih_x1, 0, sizeof ipov->ih_x1);
    ipov->ih_len = uh->uh_ulen;
    return in_cksum(m, ntohs(uh->uh_ulen) + int(sizeof(struct ip)));
}

// Hands the datagram (headers still in front) to the block's socket.
void udp_append(struct inpcb* last, struct ip* ip, struct mbuf* n, int off) {
    struct socket* so = last->inp_socket;
    struct mbuf* opts = nullptr;
    // The control data is built from the IP header, so this must come before m_adj cuts the
    // headers off.
    if ((last->inp_flags & (INP_RECVOPTS | INP_RECVRETOPTS | INP_RECVDSTADDR | INP_RECVIF)) ||
        (so->so_options & SO_TIMESTAMP))
        ip_savecontrol(last, &opts, ip, n);
    m_adj(n, off);
    // On 0 the buffer took neither chain, so both are freed here and the loss is counted.
    if (sbappendaddr(&so->so_rcv, sintosa(&udp_in), n, opts) == 0) {
        m_freem(n);
        if (opts)
            m_freem(opts);
        udpstat.udps_fullsock++;
    } else {
        sorwakeup(so);
    }
}

// A block with a foreign address hears just that peer's address and port; ports and addresses are
// compared in network order.
bool matchesBroadcast(struct inpcb* inp, struct ip* ip, struct udphdr* uh) {
    return inp->inp_lport == uh->uh_dport && (inp->inp_laddr == INADDR_ANY || inp->inp_laddr == ip->ip_dst) &&
           (inp->inp_faddr == INADDR_ANY || (inp->inp_faddr == ip->ip_src && inp->inp_fport == uh->uh_sport));
}

// Every matching block gets the datagram, the last one the chain itself.
void deliverToAll(struct mbuf* m, struct ip* ip, struct udphdr* uh, int off) {
    // Delivery runs one match behind: a copy is made when a further match turns up, so three
    // matches cost two copies. A failed copy skips that one socket.
    struct inpcb* last = nullptr;
    for (struct inpcb* inp = udb.lh_first; inp; inp = inp->inp_list.le_next) {
        if (!matchesBroadcast(inp, ip, uh))
            continue;
        if (last) {
            struct mbuf* n = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
            if (n)
                udp_append(last, ip, n, off);
        }
        last = inp;
        // A socket with neither reuse option ends the walk, and later blocks are not looked at.
        if (!(last->inp_socket->so_options & (SO_REUSEPORT | SO_REUSEADDR)))
            break;
    }
    if (last == nullptr) {
        udpstat.udps_noportbcast++;
        m_freem(m);
        return;
    }
    udp_append(last, ip, m, off);
}
}  // namespace

void udp_input(struct mbuf* m, int iphlen, int) {
    udpstat.udps_ipackets++;
    // Without options the header is exactly 20 bytes, as the udpiphdr overlay needs.
    if (iphlen > int(sizeof(struct ip))) {
        ip_stripoptions(m, nullptr);
        iphlen = sizeof(struct ip);
    }
    constexpr int headers = int(sizeof(struct udpiphdr));
    // m_pullup frees the chain when it fails, and it may move the headers, so the pointers are
    // taken afterwards.
    if (m->m_len < headers && (m = m_pullup(m, headers)) == nullptr) {
        udpstat.udps_hdrops++;
        return;
    }
    struct ip* ip = mtod(m, struct ip*);
    struct udphdr* uh = reinterpret_cast<struct udphdr*>(reinterpret_cast<caddr_t>(ip) + iphlen);
    if (uh->uh_dport == 0) {
        m_freem(m);
        return;
    }
    // ip_len is the IP data length here.
    int len = ntohs(uh->uh_ulen);
    if (ip->ip_len != len) {
        if (len > ip->ip_len || len < int(sizeof(struct udphdr))) {
            udpstat.udps_badlen++;
            m_freem(m);
            return;
        }
        // A negative count trims the tail: with 30 bytes of IP data and a UDP length of 20, the
        // last 10 go.
        m_adj(m, len - ip->ip_len);
    }
    struct ip save_ip = *ip;
    // A zero checksum field means that the sender computed none.
    if (uh->uh_sum) {
        uh->uh_sum = u_short(checksum(m, ip, uh));
        if (uh->uh_sum) {
            udpstat.udps_badsum++;
            m_freem(m);
            return;
        }
    } else {
        udpstat.udps_nosum++;
    }
    // The checksum overlay wrote over the header's front; the addresses stay.
    *ip = save_ip;
    udp_in.sin_port = uh->uh_sport;
    udp_in.sin_addr = ip->ip_src;
    int off = iphlen + int(sizeof(struct udphdr));

    if (IN_MULTICAST(ntohl(ip->ip_dst)) || in_broadcast(in_addr{ip->ip_dst}, m->m_pkthdr.rcvif)) {
        deliverToAll(m, ip, uh, off);
        return;
    }
    struct inpcb* inp = in_pcblookup_hash(&udbinfo, ip->ip_src, uh->uh_sport, ip->ip_dst, uh->uh_dport,
                                          INPLOOKUP_WILDCARD, m->m_pkthdr.rcvif);
    if (inp == nullptr) {
        udpstat.udps_noport++;
        // A link-level broadcast or multicast gets no ICMP answer, even when its IP address is
        // unicast.
        if (m->m_flags & (M_BCAST | M_MCAST)) {
            udpstat.udps_noportbcast++;
            m_freem(m);
            return;
        }
        *ip = save_ip;
        // The header length is added back for the ICMP error: 30 bytes of data become 50.
        ip->ip_len = u_short(ip->ip_len + iphlen);
        icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_PORT, 0, nullptr);
        return;
    }
    udp_append(inp, ip, m, off);
}

// The error is stored before the wakeups, so a woken process finds it.
void udp_notify(struct inpcb* inp, int error) {
    struct socket* so = inp->inp_socket;
    so->so_error = u_short(error);
    sorwakeup(so);
    sowwakeup(so);
}

void udp_ctlinput(int cmd, struct sockaddr* sa, void* vip) {
    // Redirects pass even where the error map holds 0. The range test comes first because cmd
    // indexes that map.
    bool redirect = cmd >= PRC_REDIRECT_NET && cmd <= PRC_REDIRECT_TOSHOST;
    if (cmd < 0 || cmd >= inetctlerrmapSize || (!redirect && get_inetctlerrmap()[cmd] == 0))
        return;
    struct ip* ip = static_cast<struct ip*>(vip);
    if (ip == nullptr) {
        in_pcbnotify(&udb, sa, 0, INADDR_ANY, 0, cmd, udp_notify);
        return;
    }
    // The header is that of a datagram sent from here, so its destination is the foreign end and
    // its source the local one. A header length of 5 words gives 20 bytes.
    struct udphdr* uh = reinterpret_cast<struct udphdr*>(reinterpret_cast<caddr_t>(ip) + (IP_VHL_HL(ip->ip_vhl) << 2));
    in_pcbnotify(&udb, sa, uh->uh_dport, ip->ip_src, uh->uh_sport, cmd, udp_notify);
}
