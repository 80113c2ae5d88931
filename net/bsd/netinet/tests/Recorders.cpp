// The test's IP output and UDP input: they record what reaches them.
#include "net/bsd/netinet/tests/InetFixture.h"

int _ip_output(struct mbuf* m, struct mbuf* opt, struct route*, int flags, struct ip_moptions* imo) {
    inettest::Sent s;
    s.bytes.resize(size_t(m->m_pkthdr.len));
    m_copydata(m, 0, m->m_pkthdr.len, reinterpret_cast<caddr_t>(s.bytes.data()));
    s.flags = flags;
    s.hadOptions = opt != nullptr;
    s.hadMoptions = imo != nullptr;
    s.imo = imo ? *imo : ip_moptions{};
    inettest::sent.push_back(s);
    m_freem(m);  // the options stay the caller's
    return 0;
}

void udp_input(struct mbuf* m, int off, int proto) { inettest::udpInputs.push_back({m, off, proto}); }
void udp_ctlinput(int, struct sockaddr*, void*) {}
