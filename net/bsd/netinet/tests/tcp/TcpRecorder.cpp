// The test's IP output: it records the segment and answers as scripted.
#include "net/bsd/netinet/tests/tcp/TcpFixture.h"

int _ip_output(struct mbuf* m, struct mbuf* opt, struct route*, int flags, struct ip_moptions*) {
    std::vector<u_char> bytes(size_t(m->m_pkthdr.len));
    m_copydata(m, 0, m->m_pkthdr.len, reinterpret_cast<caddr_t>(bytes.data()));
    if (mtod(m, struct ip*)->ip_p != IPPROTO_TCP) {  // IGMP reports of the address set-up
        m_freem(m);
        return 0;
    }
    if (m->m_pkthdr.csum_flags & CSUM_TCP) {
        // What IP output does for a delayed checksum: sum the segment, whose
        // checksum field holds the pseudo-header's sum.
        size_t at = 20 + size_t(m->m_pkthdr.csum_data);
        uint32_t sum = in_cksum_partial(0, bytes.data() + 20, int(bytes.size()) - 20);
        u_short final = u_short(in_cksum_finalize(sum));
        memcpy(bytes.data() + at, &final, 2);
    }
    tcptest::segments.push_back(tcptest::parse(bytes, flags));
    m_freem(m);
    (void)opt;
    if (tcptest::outputAnswers.empty())
        return 0;
    int answer = tcptest::outputAnswers.front();
    tcptest::outputAnswers.pop_front();
    return answer;
}

void udp_input(struct mbuf* m, int, int) { m_freem(m); }
void udp_ctlinput(int, struct sockaddr*, void*) {}
