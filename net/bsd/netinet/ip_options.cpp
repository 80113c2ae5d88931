// Options for output: copying into fragments, inserting a socket's options,
// stripping them from received datagrams and validating what a socket sets.
#include <string.h>
#include "net/bsd/netinet/ip_options.h"
#include "net/bsd/sys/mbuf.h"
#include "prom/driverapi/OsErrno.h"

// IPv4 options are carried here from a socket to the wire and removed again on receipt. ip_pcbopts
// checks what a socket sets and stores it as a 4-byte first-hop slot followed by the padded option
// list. ip_insertoptions relies on that layout to open a gap behind the header and fill it, and
// ip_optcopy later picks the options that a fragment must repeat. ip_stripoptions closes the gap
// in a received datagram.
int ip_optcopy(struct ip* ip, struct ip* jp) {
    u_char* cp = reinterpret_cast<u_char*>(ip + 1);
    u_char* dp = reinterpret_cast<u_char*>(jp + 1);
    // Option bytes in the header: a length field of 8 gives 32 - 20 = 12.
    int cnt = (IP_VHL_HL(ip->ip_vhl) << 2) - int(sizeof(struct ip));
    for (int optlen; cnt > 0; cnt -= optlen, cp += optlen) {
        int opt = cp[IPOPT_OPTVAL];
        if (opt == IPOPT_EOL)
            break;
        if (opt == IPOPT_NOP) {
            *dp++ = IPOPT_NOP;
            // The continue still runs the loop step, which advances by optlen.
            optlen = 1;
            continue;
        }
        // Output options were checked when they were set; stop at anything else.
        if (cnt < 2)
            break;
        optlen = cp[IPOPT_OLEN];
        if (optlen < 2 || optlen > cnt)
            break;
        if (IPOPT_COPIED(opt)) {
            memcpy(dp, cp, optlen);
            dp += optlen;
        }
    }
    // The result leaves out the fixed 20 bytes and is padded to whole words: 7 copied bytes return
    // 8. The length field in jp is left to the caller.
    int optlen = int(dp - reinterpret_cast<u_char*>(jp + 1));
    for (; optlen & 3; optlen++)
        *dp++ = IPOPT_EOL;
    return optlen;
}

struct mbuf* ip_insertoptions(struct mbuf* m, struct mbuf* opt, int* phlen) {
    auto* p = mtod(opt, struct ipoption*);
    struct ip* ip = mtod(m, struct ip*);
    // The slot is not part of the header, so 16 stored bytes mean 12 option bytes. ip_len must be
    // in host order for the sum below.
    int optlen = opt->m_len - int(sizeof(p->ipopt_dst));
    if (optlen + ip->ip_len > IP_MAXPACKET) {
        *phlen = 0;
        return m;
    }
    // A nonzero slot is the first hop of a source route and replaces the destination; zero leaves
    // it alone.
    if (p->ipopt_dst)
        ip->ip_dst = p->ipopt_dst;
    // External storage may be shared with other mbufs, so the space in front of it is not used
    // even when there is enough.
    if ((m->m_flags & M_EXT) || M_LEADINGSPACE(m) < optlen) {
        // No room in front: the header moves into a new mbuf that leads the chain.
        struct mbuf* n;
        MGETHDR(n, M_DONTWAIT, MT_HEADER);
        if (!n) {
            *phlen = 0;
            return m;
        }
        M_COPY_PKTHDR(n, m);
        // The packet header now belongs to n, and only the first mbuf of a chain may carry the
        // flag.
        m->m_flags &= ~M_PKTHDR;
        n->m_pkthdr.len += optlen;
        m->m_len -= int(sizeof(struct ip));
        m->m_data += sizeof(struct ip);
        n->m_next = m;
        // Leaves room for the link header to be put in front without another mbuf.
        n->m_data += max_linkhdr;
        n->m_len = optlen + int(sizeof(struct ip));
        // ip still points at the old header; moving m_data past it left the bytes in place.
        memcpy(mtod(n, void*), ip, sizeof(struct ip));
        m = n;
    } else {
        m->m_data -= optlen;
        m->m_len += optlen;
        m->m_pkthdr.len += optlen;
        // With fewer than 20 option bytes the old and new positions overlap, hence memmove.
        memmove(mtod(m, void*), ip, sizeof(struct ip));
    }
    ip = mtod(m, struct ip*);
    memcpy(ip + 1, p->ipopt_list, optlen);
    *phlen = int(sizeof(struct ip)) + optlen;
    // 12 option bytes give 32 >> 2 = 8 words. This is exact because ip_pcbopts pads the list to a
    // multiple of 4.
    ip->ip_vhl = u_char(IP_VERSION << 4 | (*phlen >> 2));
    ip->ip_len = u_short(ip->ip_len + optlen);
    return m;
}

void _ip_stripoptions(struct mbuf* m, struct mbuf*) {
    struct ip* ip = mtod(m, struct ip*);
    int olen = (IP_VHL_HL(ip->ip_vhl) << 2) - int(sizeof(struct ip));
    char* opts = reinterpret_cast<char*>(ip + 1);
    // Only the rest of the first mbuf moves; the following ones stay as they are. The header with
    // its options must therefore lie wholly in the first mbuf.
    int rest = m->m_len - (int(sizeof(struct ip)) + olen);
    memmove(opts, opts + olen, rest);
    m->m_len -= olen;
    if (m->m_flags & M_PKTHDR)
        m->m_pkthdr.len -= olen;
    ip->ip_vhl = IP_VHL_BORING;
}

// Takes over m: it is stored on success and freed on every error. The old options go first, so a
// rejected request leaves the socket with none. A null or empty m just clears them.
int ip_pcbopts(int, struct mbuf** pcbopt, struct mbuf* m) {
    if (*pcbopt)
        m_free(*pcbopt);
    *pcbopt = nullptr;
    if (!m || m->m_len == 0) {
        if (m)
            m_free(m);
        return 0;
    }
    int cnt = m->m_len;
    // Room for the first-hop slot in front; more than 40 option bytes never fit.
    if (cnt > MAX_IPOPTLEN + int(sizeof(uint32_t)) || M_TRAILINGSPACE(m) + M_LEADINGSPACE(m) < 4) {
        m_free(m);
        return osErrInvalid;
    }
    // Slides the data to the start of the buffer so that the free space in front joins the space
    // behind; the test above made sure the two add up to at least 4.
    if (M_TRAILINGSPACE(m) < 4) {
        memmove(m->m_data - M_LEADINGSPACE(m), m->m_data, cnt);
        m->m_data -= M_LEADINGSPACE(m);
    }
    u_char* base = mtod(m, u_char*);
    memmove(base + 4, base, cnt);
    // A zero slot means no source route. m_len now includes the slot, while cnt still counts
    // option bytes only.
    memset(base, 0, 4);
    m->m_len += 4;
    u_char* cp = base + 4;
    for (int optlen; cnt > 0; cnt -= optlen, cp += optlen) {
        int opt = cp[IPOPT_OPTVAL];
        if (opt == IPOPT_EOL)
            break;
        if (opt == IPOPT_NOP) {
            optlen = 1;
            continue;
        }
        // A length below 2 could not cover the type and length bytes, and 0 would keep the loop
        // from advancing.
        if (cnt < 2 || cp[IPOPT_OLEN] < 2 || cp[IPOPT_OLEN] > cnt) {
            m_free(m);
            return osErrInvalid;
        }
        optlen = cp[IPOPT_OLEN];
        if (opt == IPOPT_LSRR || opt == IPOPT_SSRR) {
            if (optlen < IPOPT_MINOFF - 1 + 4) {
                m_free(m);
                return osErrInvalid;
            }
            // The first address of the route becomes the first hop.
            memcpy(base, cp + IPOPT_OFFSET + 1, 4);
            // Takes the first address out of the list. A route of 11 bytes with two addresses,
            // alone in the list, has after = 11 - 7 = 4: the second address moves up and the
            // option shrinks to 7. optlen and cnt drop together so that the loop step still lands
            // on the next option.
            int after = cnt - (IPOPT_OFFSET + 1 + 4);
            memmove(cp + IPOPT_OFFSET + 1, cp + IPOPT_OFFSET + 1 + 4, after);
            m->m_len -= 4;
            optlen -= 4;
            cnt -= 4;
            cp[IPOPT_OLEN] = u_char(optlen);
        }
    }
    // The header length counts 32-bit words: pad with end-of-list bytes.
    while (m->m_len & 3)
        mtod(m, u_char*)[m->m_len++] = IPOPT_EOL;
    // Checked again because only a source route gives 4 bytes back: 44 bytes of input grow to 48
    // with the slot and pass only if a route brought them down to 44.
    if (m->m_len > MAX_IPOPTLEN + int(sizeof(uint32_t))) {
        m_free(m);
        return osErrInvalid;
    }
    *pcbopt = m;
    return 0;
}
