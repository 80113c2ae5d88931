// The Internet checksum: 32 bits at a time with end-around carry, folded to
// 16 bits. A buffer that starts on an odd byte of the summed data has its
// partial sum byte-swapped before it is added.
#include <string.h>
#include "net/bsd/netinet/in_cksum.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/sys/mbuf.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

uint32_t fold(uint64_t sum) {
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint32_t(sum);
}

// The folded sum of one buffer taken from an even position.
uint32_t sumBuffer(const u_char* p, int len) {
    uint64_t sum = 0;
    for (; len >= 4; p += 4, len -= 4) {
        uint32_t word;
        memcpy(&word, p, 4);
        sum += word;
    }
    if (len >= 2) {
        uint16_t half;
        memcpy(&half, p, 2);
        sum += half;
        p += 2;
        len -= 2;
    }
    if (len) {
        // A last odd byte is the first byte of a word whose second is zero.
        u_char pair[2] = {p[0], 0};
        uint16_t half;
        memcpy(&half, pair, 2);
        sum += half;
    }
    return fold(sum);
}

uint32_t swapBytes(uint32_t sum16) { return ((sum16 & 0xff) << 8) | (sum16 >> 8); }

// The folded sum of bytes skip to len of the chain; missing bytes are
// reported by count.
uint32_t sumChain(struct mbuf* m, int len, int skip) {
    uint64_t sum = 0;
    bool odd = false;  // the next byte lies at an odd position of the sum
    int left = len - skip;
    for (; m && left > 0; m = m->m_next) {
        int n = m->m_len;
        const u_char* p = mtod(m, const u_char*);
        if (skip >= n) {
            skip -= n;
            continue;
        }
        p += skip;
        n -= skip;
        skip = 0;
        if (n > left)
            n = left;
        uint32_t part = sumBuffer(p, n);
        sum += odd ? swapBytes(part) : part;
        odd ^= (n & 1) != 0;
        left -= n;
    }
    if (left > 0)
        Koral_driverPrintf("%s: out of data by %d\n", "in_cksum", left);
    return fold(sum);
}

}  // namespace

int in_cksum(struct mbuf* m, int len) { return in_cksum_finalize(sumChain(m, len, 0)); }

int in_cksum_skip(struct mbuf* m, int len, int skip) { return in_cksum_finalize(sumChain(m, len, skip)); }

uint32_t in_cksum_sum(struct mbuf* m, int len, int skip) { return sumChain(m, len, skip); }

uint32_t in_cksum_partial(uint32_t sum, const void* buffer, int len) {
    return fold(uint64_t(sum) + sumBuffer(static_cast<const u_char*>(buffer), len));
}

int in_cksum_finalize(uint32_t sum) { return int(~fold(sum) & 0xffff); }

bool in_cksum_received(const struct mbuf* m, uint32_t src, uint32_t dst, int length, int proto, int* verdict) {
    if (!(m->m_pkthdr.csum_flags & CSUM_DATA_VALID))
        return false;
    uint32_t sum = uint32_t(m->m_pkthdr.csum_data);
    if (m->m_pkthdr.csum_flags & CSUM_PSEUDO_HDR) {
        *verdict = int((sum ^ 0xffff) & 0xffff);
        return true;
    }
    uint32_t words[2] = {src, dst};
    sum = in_cksum_partial(sum, words, 8) + htons(u_short(length)) + htons(u_short(proto));
    *verdict = in_cksum_finalize(sum);
    return true;
}
