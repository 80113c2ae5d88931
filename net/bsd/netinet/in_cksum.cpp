// The Internet checksum (RFC 1071) over the first len bytes of an mbuf chain.
#include "net/bsd/netinet/ip_var.h"
#include "net/bsd/sys/mbuf.h"

int in_cksum(struct mbuf* m, int len) {
    uint32_t sum = 0;
    bool odd = false;  // the previous mbuf ended inside a 16-bit word
    for (; m && len > 0; m = m->m_next) {
        int n = m->m_len < len ? m->m_len : len;
        const u_char* p = mtod(m, const u_char*);
        for (int i = 0; i < n; i++) {
            sum += odd ? p[i] : uint32_t(p[i]) << 8;
            odd = !odd;
        }
        len -= n;
    }
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    // Bytes were summed as big-endian words; store the result in network order.
    return int(htons(u_short(~sum & 0xffff)));
}
