// An Ethernet port's output function for the tests: each packet that IP
// output hands to the interface is recorded and freed.
#pragma once
#include <vector>
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/mbuf.h"

namespace inettest {
struct Packet {
    std::vector<u_char> bytes;
    int flags;
    uint32_t dst;
};
inline std::vector<Packet> packets;

inline int recordOutput(struct ifnet*, struct mbuf* m, struct sockaddr* dst, struct rtentry*) {
    Packet p;
    p.bytes.resize(size_t(m->m_pkthdr.len));
    m_copydata(m, 0, m->m_pkthdr.len, reinterpret_cast<caddr_t>(p.bytes.data()));
    p.flags = m->m_flags;
    p.dst = reinterpret_cast<struct sockaddr_in*>(dst)->sin_addr;
    packets.push_back(p);
    m_freem(m);
    return 0;
}
}  // namespace inettest
