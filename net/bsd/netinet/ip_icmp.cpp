// ICMP: echo and timestamp requests answered, redirects applied, errors
// turned into control input for the transport protocols, every other message
// passed on to raw IP; errors generated for IP input and UDP.
#include <string.h>
#include "net/bsd/netinet/in_join.h"
#include "net/bsd/netinet/in_pcb_lookup.h"
#include "net/bsd/netinet/ip_icmp.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/sys/route_msg.h"
#include "net/bsd/routing/nf.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

// Takes in ICMP messages and builds the ones this host sends. icmp_input verifies length and
// checksum, acts on the type, then hands the datagram to raw IP or turns it round through
// icmp_reflect; _icmp_error builds a new message and takes the same way out, and icmp_send
// computes the checksum for both. The scratch addresses are reused from message to message, so
// they must be set before use. The outer ip_len is in host order: without the header length on
// entry to icmp_input, with it in icmp_reflect and icmp_send.
struct icmpstat icmpstat;

// Indexed by control command, 0 meaning no error to report: command 11, a port unreachable, gives
// connection refused, and 18, time exceeded, gives 0.
u_char inetctlerrmap[PRC_NCMDS] = {
    0, 0, 0, 0, 0, osErrMessageTooLong, osErrHostDown, osErrHostUnreachable, osErrHostUnreachable,
    osErrHostUnreachable, osErrConnectionRefused, osErrConnectionRefused, osErrMessageTooLong,
    osErrHostUnreachable, 0, 0, 0, 0, 0, 0, osErrNoProtocolOption,
};

namespace {
constexpr int icmpmaskrepl = 0;
constexpr int icmpbmcastecho = 0;
constexpr int minHostMtu = 296;
constexpr int rawEntry = 5;  // the switch entry that takes every protocol

// Control commands.
constexpr int PRC_UNREACH_NET = 8;
constexpr int PRC_UNREACH_HOST = 9;
constexpr int PRC_UNREACH_PORT = 11;
constexpr int PRC_REDIRECT_HOST = 15;
constexpr int PRC_TIMXCEED_INTRANS = 18;
constexpr int PRC_PARAMPROB = 20;

const int mtuPlateaus[] = {65535, 32000, 17914, 8166, 4352, 2002, 1492, 1006, 508, 296, 68, 0};

// Scratch addresses of the message being handled.
struct sockaddr_in icmpsrc = {sizeof(struct sockaddr_in), AF_INET, 0, 0, {}};
struct sockaddr_in icmpdst = {sizeof(struct sockaddr_in), AF_INET, 0, 0, {}};
struct sockaddr_in icmpgw = {sizeof(struct sockaddr_in), AF_INET, 0, 0, {}};

// Queries and replies, about which errors may be sent.
bool isInfoType(int type) {
    return type == ICMP_ECHOREPLY || type == ICMP_ECHO || type == 9 || type == 10 ||
           (type >= ICMP_TSTAMP && type <= ICMP_MAXTYPE);
}

// The control command of an error message, or -1 for a code without one.
int commandOf(int type, int code) {
    switch (type) {
    case ICMP_UNREACH:
        switch (code) {
        case 0: case 1: case 2: case 3: case 5:
            // The commands follow the codes: 0 gives 8, 3 gives 11, 5 gives 13. Code 4,
            // fragmentation needed, has its own command.
            return PRC_UNREACH_NET + code;
        case ICMP_UNREACH_NEEDFRAG:
            return PRC_MSGSIZE;
        case 6: case 9: case 11:
            return PRC_UNREACH_NET;
        case 7: case 8: case 10: case 12:
            return PRC_UNREACH_HOST;
        case 13: case 14: case 15:
            return PRC_UNREACH_PORT;
        }
        return -1;
    case ICMP_SOURCEQUENCH:
        return code == 0 ? PRC_QUENCH : -1;
    case ICMP_TIMXCEED:
        return code <= 1 ? PRC_TIMXCEED_INTRANS + code : -1;
    case ICMP_PARAMPROB:
        return code <= 1 ? PRC_PARAMPROB : -1;
    }
    return -1;
}

// An error or redirect must quote a whole IP header and 8 bytes behind it.
bool quotesEnough(const struct icmp* icp, int icmplen) {
    // The minimum is tested first because ICMP_ADVLEN reads the quoted header's length field,
    // which a shorter message might not contain. Fewer than 5 header words can't be a valid IPv4
    // header.
    return icmplen >= ICMP_ADVLENMIN && icmplen >= ICMP_ADVLEN(icp) && IP_VHL_HL(icp->icmp_ip.ip_vhl) >= 5;
}

// Fragmentation needed: a host route's MTU is lowered to the announced one,
// or the next plateau below its own; a value below 296 locks it instead.
void lowerRouteMtu(const struct icmp* icp) {
    // Depends on the caller having put the quoted destination in icmpsrc. The two flags keep the
    // lookup from cloning a new route.
    struct rtentry* rt = rtalloc1(sintosa(&icmpsrc), 0, RTF_CLONING | RTF_PRCLONING);
    if (rt == nullptr)
        return;
    if ((rt->rt_flags & RTF_HOST) && !(rt->rt_rmx.rmx_locks & RTV_MTU)) {
        int mtu = ntohs(icp->icmp_nextmtu);
        // A router that announces no MTU leaves 0 here. A route at 1500 then drops to 1492; one at
        // 296 would get 68, below the floor, and is locked.
        if (mtu == 0)
            mtu = ip_next_mtu(int(rt->rt_rmx.rmx_mtu), 1);
        if (mtu < minHostMtu)
            rt->rt_rmx.rmx_locks |= RTV_MTU;
        else if (rt->rt_rmx.rmx_mtu > u_long(mtu))
            rt->rt_rmx.rmx_mtu = u_long(mtu);
    }
    rtfree(rt);
}

bool refusedAsGroupRequest(struct mbuf* m, u_long& counter) {
    if (!icmpbmcastecho && (m->m_flags & (M_BCAST | M_MCAST))) {
        counter++;
        return true;
    }
    return false;
}
}  // namespace

int ip_next_mtu(int mtu, int dir) {
    int i = 0;
    // Stops at the first plateau not above mtu, or at the closing 0. For 1500 that is 1492: down
    // gives 1492, up gives 2002; for exactly 1492, down gives 1006.
    while (mtuPlateaus[i] != 0 && mtu < mtuPlateaus[i])
        i++;
    if (dir < 0)
        return i == 0 ? 0 : mtuPlateaus[i - 1];
    if (mtuPlateaus[i] == 0)
        return 0;
    return mtu > mtuPlateaus[i] ? mtuPlateaus[i] : mtuPlateaus[i + 1];
}

uint32_t _iptime(void) {
    struct timeval now = {};
    microtime(&now);
    // Milliseconds since midnight UTC; 01:00:00.25 gives 3600250. Taking the remainder first keeps
    // the result under 86400000, which fits 32 bits.
    uint32_t ms = uint32_t(now.tv_sec % 86400) * 1000 + uint32_t(now.tv_usec / 1000);
    return htonl(ms);
}

void icmp_input(struct mbuf* m, int off, int proto) {
    int hlen = off;
    struct ip* ip = mtod(m, struct ip*);
    int icmplen = ip->ip_len;
    if (icmplen < ICMP_MINLEN) {
        icmpstat.icps_tooshort++;
        m_freem(m);
        return;
    }
    int need = hlen + (icmplen < ICMP_ADVLENMIN ? icmplen : ICMP_ADVLENMIN);
    // m_pullup frees the chain when it fails, so there is nothing left to free here; when it
    // succeeds the data may have moved, and ip is fetched again.
    if (m->m_len < need && (m = m_pullup(m, need)) == nullptr) {
        icmpstat.icps_tooshort++;
        return;
    }
    ip = mtod(m, struct ip*);
    // The IP header is hidden while the sum is taken, then put back. Summed with its own checksum
    // field, an intact message gives 0.
    m->m_len -= hlen;
    m->m_data += hlen;
    auto* icp = mtod(m, struct icmp*);
    bool badSum = in_cksum(m, icmplen) != 0;
    m->m_len += hlen;
    m->m_data -= hlen;
    if (badSum) {
        icmpstat.icps_checksum++;
        m_freem(m);
        return;
    }
    if (m->m_pkthdr.rcvif && m->m_pkthdr.rcvif->if_type == IFT_FAITH && icp->icmp_type != ICMP_UNREACH &&
        icp->icmp_type != ICMP_TIMXCEED) {
        m_freem(m);
        return;
    }
    // Also bounds the histogram index; higher types go straight to raw IP.
    if (icp->icmp_type <= ICMP_MAXTYPE) {
        icmpstat.icps_inhist[icp->icmp_type]++;
        int code = icp->icmp_code;
        switch (icp->icmp_type) {
        case ICMP_UNREACH:
        case ICMP_SOURCEQUENCH:
        case ICMP_TIMXCEED:
        case ICMP_PARAMPROB: {
            int cmd = commandOf(icp->icmp_type, code);
            if (cmd < 0) {
                icmpstat.icps_badcode++;
                break;
            }
            // Dropped outright, unlike a bad code, which still reaches raw IP.
            if (!quotesEnough(icp, icmplen)) {
                icmpstat.icps_badlen++;
                m_freem(m);
                return;
            }
            // Converted in place, so the transport's control input and raw IP both see the quoted
            // length in host order.
            icp->icmp_ip.ip_len = ntohs(icp->icmp_ip.ip_len);
            if (IN_MULTICAST(ntohl(icp->icmp_ip.ip_dst))) {
                icmpstat.icps_badcode++;
                break;
            }
            icmpsrc.sin_addr = icp->icmp_ip.ip_dst;
            if (cmd == PRC_MSGSIZE)
                lowerRouteMtu(icp);
            // The protocol is that of the quoted datagram, not ICMP; protocols without a handler
            // are skipped.
            void (*ctlinput)(int, struct sockaddr*, void*) =
                inetdomain.dom_protosw[ip_protox[icp->icmp_ip.ip_p]].pr_ctlinput;
            if (ctlinput)
                ctlinput(cmd, sintosa(&icmpsrc), &icp->icmp_ip);
            break;
        }
        case ICMP_ECHO:
            if (refusedAsGroupRequest(m, icmpstat.icps_bmcastecho))
                break;
            icp->icmp_type = ICMP_ECHOREPLY;
            goto reflect;
        case ICMP_TSTAMP:
            if (refusedAsGroupRequest(m, icmpstat.icps_bmcasttstamp))
                break;
            if (icmplen < ICMP_TSLEN) {
                icmpstat.icps_badlen++;
                break;
            }
            icp->icmp_type = ICMP_TSTAMPREPLY;
            icp->icmp_rtime = _iptime();
            icp->icmp_ttime = icp->icmp_rtime;
            goto reflect;
        case ICMP_MASKREQ:
            if (icmpmaskrepl == 0)
                break;
            break;
        case ICMP_REDIRECT:
            if (code > 3) {
                icmpstat.icps_badcode++;
                break;
            }
            if (!quotesEnough(icp, icmplen)) {
                icmpstat.icps_badlen++;
                break;
            }
            // Scratch roles: icmpsrc is the destination being redirected, icmpdst the new gateway
            // and icmpgw the sender, which rtredirect compares with the route's current gateway.
            icmpdst.sin_addr = icp->icmp_gwaddr;
            icmpsrc.sin_addr = icp->icmp_ip.ip_dst;
            icmpgw.sin_addr = ip->ip_src;
            rtredirect(sintosa(&icmpsrc), sintosa(&icmpdst), nullptr, RTF_GATEWAY | RTF_HOST, sintosa(&icmpgw),
                       nullptr);
            pfctlinput(PRC_REDIRECT_HOST, sintosa(&icmpsrc));
            break;
        default:
            break;
        }
    }
    // Whatever breaks out of the switch lands here, refused echoes and bad codes included, and raw
    // IP takes over the mbuf.
    inetdomain.dom_protosw[rawEntry].pr_input(m, off, proto);
    return;

reflect:
    ip->ip_len = u_short(ip->ip_len + hlen);  // input took the header length off
    icmpstat.icps_reflect++;
    icmpstat.icps_outhist[icp->icmp_type]++;
    icmp_reflect(m);
}

// Consumes n on every path. Expects its ip_len and ip_off in host order, since the quoted copy is
// converted back below.
void _icmp_error(struct mbuf* n, int type, int code, uint32_t dest, struct ifnet* destifp) {
    struct ip* oip = mtod(n, struct ip*);
    int oiplen = IP_VHL_HL(oip->ip_vhl) << 2;
    if (type != ICMP_REDIRECT)
        icmpstat.icps_error++;
    bool about = true;
    if (oip->ip_off & ~(IP_MF | IP_DF))
        about = false;  // a later fragment
    else if (oip->ip_p == IPPROTO_ICMP && type != ICMP_REDIRECT && n->m_len >= oiplen + ICMP_MINLEN &&
             !isInfoType(reinterpret_cast<struct icmp*>(reinterpret_cast<char*>(oip) + oiplen)->icmp_type)) {
        icmpstat.icps_oldicmp++;
        about = false;
    } else if (n->m_flags & (M_BCAST | M_MCAST)) {
        about = false;
    }
    struct mbuf* m = nullptr;
    if (about)
        MGETHDR(m, M_DONTWAIT, MT_HEADER);
    if (m == nullptr) {
        m_freem(n);
        return;
    }
    // Header plus 8 bytes: 28 without options, at most 68, and less for a datagram shorter than
    // that.
    int icmplen = oiplen + 8 < oip->ip_len ? oiplen + 8 : oip->ip_len;
    if (type > ICMP_MAXTYPE)
        Koral_driverReloadRequest("icmp_error");
    if (int(sizeof(struct ip)) + ICMP_MINLEN + icmplen > MHLEN)
        Koral_driverReloadRequest("icmp len");
    m->m_len = icmplen + ICMP_MINLEN;
    // Puts the message at the mbuf's end, leaving the room in front that the IP header takes
    // below.
    MH_ALIGN(m, m->m_len);
    auto* icp = mtod(m, struct icmp*);
    icmpstat.icps_outhist[type]++;
    icp->icmp_type = u_char(type);
    if (type == ICMP_REDIRECT) {
        icp->icmp_gwaddr = dest;
    } else {
        icp->icmp_void = 0;
        // For this type code carries the offset of the bad byte, as ip_dooptions passes it; it
        // moves to the pointer field and the code proper is 0.
        if (type == ICMP_PARAMPROB) {
            icp->icmp_pptr = u_char(code);
            code = 0;
        } else if (type == ICMP_UNREACH && code == ICMP_UNREACH_NEEDFRAG && destifp) {
            icp->icmp_nextmtu = htons(u_short(destifp->if_mtu));
        }
    }
    icp->icmp_code = u_char(code);
    icp->icmp_cksum = 0;
    m_copydata(n, 0, icmplen, reinterpret_cast<caddr_t>(&icp->icmp_ip));
    struct ip* quoted = &icp->icmp_ip;
    quoted->ip_len = htons(quoted->ip_len);
    quoted->ip_off = htons(quoted->ip_off);

    m->m_data -= sizeof(struct ip);
    m->m_len += sizeof(struct ip);
    m->m_pkthdr.len = m->m_len;
    m->m_pkthdr.rcvif = n->m_pkthdr.rcvif;
    struct ip* nip = mtod(m, struct ip*);
    // Copies only the fixed 20 bytes, so the header length is reset to 5 words and icmp_reflect
    // finds no options to strip.
    memcpy(nip, oip, sizeof(struct ip));
    nip->ip_len = u_short(m->m_len);
    nip->ip_vhl = IP_VHL_BORING;
    nip->ip_p = IPPROTO_ICMP;
    nip->ip_tos = 0;
    // Not earlier, because oip points into n.
    m_freem(n);
    icmp_reflect(m);
}

void icmp_reflect(struct mbuf* m) {
    struct ip* ip = mtod(m, struct ip*);
    int optlen = (IP_VHL_HL(ip->ip_vhl) << 2) - int(sizeof(struct ip));
    // No answer goes to a source that in_canforward refuses, except loopback, where the top byte
    // is 127.
    if (!in_canforward(ip->ip_src) && (ntohl(ip->ip_src) >> 24) != 127) {
        m_freem(m);
        return;
    }
    uint32_t t = ip->ip_dst;
    ip->ip_dst = ip->ip_src;
    // Picks the answer's source: the address the request was sent to, then one on the receiving
    // interface, then the first in the list. With no address at all the message is dropped.
    struct in_ifaddr* ia = in_ifaddrhead.tqh_first;
    for (; ia; ia = ia->ia_link.tqe_next) {
        if (t == IA_SIN(ia)->sin_addr)
            break;
        if ((ia->ia_ifp->if_flags & IFF_BROADCAST) && t == ia->ia_broadaddr.sin_addr)
            break;
    }
    icmpdst.sin_addr = t;
    if (ia == nullptr && m->m_pkthdr.rcvif)
        ia = ifatoia(ifaof_ifpforaddr(sintosa(&icmpdst), m->m_pkthdr.rcvif));
    if (ia == nullptr)
        ia = in_ifaddrhead.tqh_first;
    if (ia == nullptr) {
        m_freem(m);
        return;
    }
    ip->ip_src = IA_SIN(ia)->sin_addr;
    ip->ip_ttl = 255;

    struct mbuf* opts = nullptr;
    if (optlen > 0) {
        opts = _ip_srcroute();
        // Without a saved route the list starts with a zero word, the first-hop slot ahead of the
        // options.
        if (opts == nullptr && (opts = m_gethdr(M_DONTWAIT, MT_HEADER)) != nullptr) {
            opts->m_len = sizeof(uint32_t);
            memset(mtod(opts, void*), 0, sizeof(uint32_t));
        }
        if (opts) {
            // Record route, timestamp and security go back with the answer.
            u_char* cp = reinterpret_cast<u_char*>(ip + 1);
            for (int cnt = optlen, len; cnt > 0; cnt -= len, cp += len) {
                int opt = cp[IPOPT_OPTVAL];
                if (opt == IPOPT_EOL)
                    break;
                if (opt == IPOPT_NOP) {
                    len = 1;
                    continue;
                }
                if (cnt < IPOPT_OLEN + 1)
                    break;
                len = cp[IPOPT_OLEN];
                if (len < IPOPT_OLEN + 1 || len > cnt)
                    break;
                if ((opt == IPOPT_RR || opt == IPOPT_TS || opt == 130) &&
                    opts->m_len + len <= int(sizeof(uint32_t)) + MAX_IPOPTLEN) {
                    memcpy(mtod(opts, char*) + opts->m_len, cp, len);
                    opts->m_len += len;
                }
            }
            // Options must fill whole words: 4 plus a 7-byte record route is 11, padded to 12.
            while (opts->m_len % 4)
                mtod(opts, u_char*)[opts->m_len++] = IPOPT_EOL;
        }
        // The datagram's own options go.
        ip->ip_len = u_short(ip->ip_len - optlen);
        ip->ip_vhl = IP_VHL_BORING;
        m->m_len -= optlen;
        if (m->m_flags & M_PKTHDR)
            m->m_pkthdr.len -= optlen;
        // m_len is already reduced, so this moves just the bytes behind the old options within the
        // first mbuf; data in later mbufs stays put.
        memmove(ip + 1, reinterpret_cast<char*>(ip + 1) + optlen, m->m_len - sizeof(struct ip));
    }
    m->m_flags &= ~(M_BCAST | M_MCAST);
    icmp_send(m, opts);
    if (opts)
        m_free(opts);
}

void icmp_send(struct mbuf* m, struct mbuf* opts) {
    struct ip* ip = mtod(m, struct ip*);
    int hlen = IP_VHL_HL(ip->ip_vhl) << 2;
    m->m_data += hlen;
    m->m_len -= hlen;
    auto* icp = mtod(m, struct icmp*);
    // The field is part of what is summed, so it has to be 0 first.
    icp->icmp_cksum = 0;
    icp->icmp_cksum = u_short(in_cksum(m, ip->ip_len - hlen));
    m->m_data -= hlen;
    m->m_len += hlen;
    m->m_pkthdr.rcvif = nullptr;
    _ip_output(m, opts, nullptr, 0, nullptr);
}
