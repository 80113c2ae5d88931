// Options of received datagrams: record route and timestamps are filled in;
// source routes are refused because this host neither forwards nor accepts
// them; a malformed option is answered with a parameter problem at its byte.
#include <string.h>
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/netinet/ipstat.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/kernel_shims.h"
#include "net/bsd/routing/nf.h"

namespace {
constexpr int ip_dosourceroute = 0;
constexpr int ip_acceptsourceroute = 0;
constexpr int LOG_WARNING = 4;

constexpr int ICMP_UNREACH = 3;
constexpr int ICMP_UNREACH_HOST = 1;
constexpr int ICMP_UNREACH_SRCFAIL = 5;
constexpr int ICMP_PARAMPROB = 12;

// Timestamp flags.
constexpr int IPOPT_TS_TSONLY = 0;
constexpr int IPOPT_TS_TSANDADDR = 1;
constexpr int IPOPT_TS_PRESPEC = 3;

// Wraps a bare address, already in network order, for the interface lookups, which take a
// sockaddr.
struct sockaddr_in inetAddress(uint32_t addr) {
    struct sockaddr_in sin = {};
    sin.sin_len = sizeof sin;
    sin.sin_family = AF_INET;
    sin.sin_addr = addr;
    return sin;
}

struct Verdict {
    int type;
    int code;  // for a parameter problem, the offset of the bad byte
};
}  // namespace

// Returns 0 when the datagram may go on and 1 when it has been consumed, either freed or handed to
// _icmp_error; the caller must then leave m alone. The walk edits options in place and reads them
// through one pointer, so the whole IP header has to be contiguous.
int ip_dooptions(struct mbuf* m) {
    struct ip* ip = mtod(m, struct ip*);
    u_char* base = reinterpret_cast<u_char*>(ip);
    u_char* cp = base + sizeof(struct ip);
    // A first byte of 0x46 means 6 words: 24 bytes less the fixed 20 leaves 4 bytes of options.
    int cnt = (IP_VHL_HL(ip->ip_vhl) << 2) - int(sizeof(struct ip));
    Verdict bad = {ICMP_PARAMPROB, 0};
    // A continue still runs the step, so optlen has to be set before it.
    for (int optlen; cnt > 0; cnt -= optlen, cp += optlen) {
        int opt = cp[IPOPT_OPTVAL];
        if (opt == IPOPT_EOL)
            break;
        if (opt == IPOPT_NOP) {
            optlen = 1;
            continue;
        }
        if (cnt < IPOPT_OLEN + 1) {
            // Offsets count from the start of the IP header: for a first option at byte 20 the
            // answer points to byte 21.
            bad.code = int(cp - base) + IPOPT_OLEN;
            goto answer;
        }
        optlen = cp[IPOPT_OLEN];
        // A length of 0 would keep the loop in place, and one above cnt would lead past the
        // header.
        if (optlen < IPOPT_OLEN + 1 || optlen > cnt) {
            bad.code = int(cp - base) + IPOPT_OLEN;
            goto answer;
        }
        switch (opt) {
        default:
            break;
        case IPOPT_LSRR:
        case IPOPT_SSRR: {
            if (optlen < IPOPT_OFFSET + 1) {
                bad.code = int(cp - base) + IPOPT_OLEN;
                goto answer;
            }
            int off = cp[IPOPT_OFFSET];
            if (off < IPOPT_MINOFF) {
                bad.code = int(cp - base) + IPOPT_OFFSET;
                goto answer;
            }
            struct sockaddr_in dst = inetAddress(ip->ip_dst);
            // The destination isn't one of this host's addresses: with source routing off, strict
            // and loose routes are both refused.
            if (ifa_ifwithaddr(sintosa(&dst)) == nullptr) {
                if (opt == IPOPT_SSRR || !ip_dosourceroute)
                    goto refuseSourceRoute;
                break;
            }
            // The option's pointer counts from 1. In a 7-byte option, pointer 4 gives 3, the last
            // slot, while pointer 8 gives 7 and the route is used up.
            off--;
            if (off > optlen - int(sizeof(uint32_t))) {
                // The end of the route: kept for a reply only when accepted.
                if (!ip_acceptsourceroute)
                    goto refuseSourceRoute;
                save_rte(cp, ip->ip_src);
                break;
            }
            // The middle of a route: this host does not forward.
            ipstat.ips_cantforward++;
            m_freem(m);
            return 1;
        // Reached only by goto, since the code above returns.
        refuseSourceRoute:
            log(LOG_WARNING, "attempted source route from %lx to %lx\n", u_long(ntohl(ip->ip_src)),
                u_long(ntohl(ip->ip_dst)));
            bad = {ICMP_UNREACH, ICMP_UNREACH_SRCFAIL};
            goto answer;
        }
        case IPOPT_RR: {
            if (optlen < IPOPT_OFFSET + 1) {
                bad.code = int(cp - base) + IPOPT_OLEN;
                goto answer;
            }
            int off = cp[IPOPT_OFFSET];
            if (off < IPOPT_MINOFF) {
                bad.code = int(cp - base) + IPOPT_OFFSET;
                goto answer;
            }
            off--;
            if (off > optlen - int(sizeof(uint32_t)))
                break;  // full
            struct sockaddr_in dst = inetAddress(ip->ip_dst);
            // Records the destination if it is a local address, otherwise the address ip_rtaddr
            // finds for it; with neither, the host is reported unreachable.
            struct in_ifaddr* ia = ifatoia(ifa_ifwithaddr(sintosa(&dst)));
            if (ia == nullptr && (ia = ip_rtaddr(ip->ip_dst)) == nullptr) {
                bad = {ICMP_UNREACH, ICMP_UNREACH_HOST};
                goto answer;
            }
            // Copied with memcpy because an option slot needn't be aligned.
            memcpy(cp + off, &IA_SIN(ia)->sin_addr, sizeof(uint32_t));
            cp[IPOPT_OFFSET] = u_char(cp[IPOPT_OFFSET] + sizeof(uint32_t));
            break;
        }
        case IPOPT_TS: {
            // Number, length, pointer, then overflow count (high nibble) and flag.
            if (optlen < 5) {
                bad.code = int(cp - base) + IPOPT_OLEN;
                goto answer;
            }
            int ptr = cp[IPOPT_OFFSET];
            // The four leading bytes make 5 the lowest valid pointer.
            if (ptr < 5) {
                bad.code = int(cp - base) + IPOPT_OFFSET;
                goto answer;
            }
            int flag = cp[3] & 0x0f;
            // With length 12, pointer 9 still fits (8 + 4), but 13 doesn't.
            if (ptr - 1 + int(sizeof(uint32_t)) > optlen) {  // no room for one more entry
                // A four-bit count: from 15 it wraps to 0, and then the datagram is answered with
                // an error rather than passed on with a wrong count.
                int overflow = ((cp[3] >> 4) + 1) & 0x0f;
                cp[3] = u_char(overflow << 4 | flag);
                if (overflow == 0) {
                    bad.code = int(cp - base) + 3;
                    goto answer;
                }
                break;
            }
            u_char* slot = cp + ptr - 1;
            switch (flag) {
            case IPOPT_TS_TSONLY:
                break;
            case IPOPT_TS_TSANDADDR: {
                if (ptr - 1 + 8 > optlen) {
                    bad.code = int(cp - base) + IPOPT_OFFSET;
                    goto answer;
                }
                struct sockaddr_in dst = inetAddress(ip->ip_dst);
                struct in_ifaddr* ia = ifatoia(ifaof_ifpforaddr(sintosa(&dst), m->m_pkthdr.rcvif));
                // No address on the receiving interface: the option is left unstamped and the walk
                // goes on.
                if (ia == nullptr)
                    continue;
                memcpy(slot, &IA_SIN(ia)->sin_addr, sizeof(uint32_t));
                slot += sizeof(uint32_t);
                ptr += sizeof(uint32_t);
                break;
            }
            case IPOPT_TS_PRESPEC: {
                if (ptr - 1 + 8 > optlen) {
                    bad.code = int(cp - base) + IPOPT_OFFSET;
                    goto answer;
                }
                uint32_t next;
                memcpy(&next, slot, sizeof next);
                struct sockaddr_in named = inetAddress(next);
                // The next named address isn't one of this host's, so no stamp is added.
                if (ifa_ifwithaddr(sintosa(&named)) == nullptr)
                    continue;
                slot += sizeof(uint32_t);
                ptr += sizeof(uint32_t);
                break;
            }
            default:
                bad.code = int(cp - base) + 3;
                goto answer;
            }
            uint32_t now = _iptime();
            memcpy(slot, &now, sizeof now);
            // With an address the pointer has moved by 4 already, so 5 becomes 13; a lone stamp
            // makes it 9.
            cp[IPOPT_OFFSET] = u_char(ptr + sizeof(uint32_t));
            break;
        }
        }
    }
    return 0;

answer:
    ipstat.ips_badoptions++;
    _icmp_error(m, bad.type, bad.code, 0, nullptr);
    return 1;
}
