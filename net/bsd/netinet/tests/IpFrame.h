// Received datagrams for the tests: a 20-byte IP header with a right
// checksum in front of the payload, as an Ethernet port hands it to IP input.
#pragma once
#include <string.h>
#include <vector>
#include "net/bsd/netinet/in_cksum.h"
#include "net/bsd/netinet/ip.h"
#include "net/bsd/netinet/tests/InetFixture.h"

namespace inettest {
// The Internet checksum of the bytes, ready to store.
inline u_short internetSum(const u_char* bytes, int len) {
    return u_short(in_cksum_finalize(in_cksum_partial(0, bytes, len)));
}

inline struct mbuf* ipFrame(struct ifnet* ifp, uint32_t src, uint32_t dst, u_char proto,
                            const std::vector<u_char>& payload, int mflags = 0) {
    std::vector<u_char> bytes(20);
    struct ip ip = {};
    ip.ip_vhl = 0x45;
    ip.ip_len = htons(u_short(20 + payload.size()));
    ip.ip_ttl = 64;
    ip.ip_p = proto;
    ip.ip_src = src;
    ip.ip_dst = dst;
    memcpy(bytes.data(), &ip, 20);
    u_short sum = internetSum(bytes.data(), 20);
    memcpy(bytes.data() + 10, &sum, 2);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    struct mbuf* m = m_devget(reinterpret_cast<char*>(bytes.data()), int(bytes.size()), 0, ifp, nullptr);
    m->m_flags |= mflags;
    return m;
}
}  // namespace inettest
