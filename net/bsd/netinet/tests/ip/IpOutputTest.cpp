// IP output on the joined Internet drivers over a fake Ethernet port whose
// output function records each packet: one packet or fragments, the
// broadcast and don't-fragment rules, multicast loop-back, missing routes.
#include <vector>
#include "net/bsd/netinet/in_cksum.h"
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/ip_output.h"
#include "net/bsd/netinet/ipstat.h"
#include "net/bsd/netinet/tests/InetFixture.h"
#include "net/bsd/netinet/tests/PacketRecorder.h"
#include "net/bsd/sys/route_msg.h"

namespace {
using namespace inettest;
using Bytes = std::vector<u_char>;

// Datagrams go straight into _ip_output, and what reaches the interface ends up in packets, while
// looped-back copies wait in myintrq. Nothing here runs the input side.
class IpOutputTest : public InetTest {
protected:
    void SetUp() override {
        InetTest::SetUp();
        packets.clear();
        port = attachEther(0, "\x02\x00\x00\x00\x00\x02");
        // Set after attaching and before the address is added, so packets caused by the address
        // are recorded as well and cleared below.
        port->ifp.if_output = recordOutput;
        ASSERT_EQ(addAddress(&port->ifp, ip4(10, 9, 0, 2), ip4(255, 255, 255, 0)), 0);
        packets.clear();
        ipstat = {};
    }
    void TearDown() override {
        for (struct mbuf* m; (m = myintrq.ifq_head) != nullptr;) {
            // The link is read before the mbuf is freed, as m_nextpkt is gone afterwards.
            myintrq.ifq_head = m->m_nextpkt;
            m_freem(m);
        }
        // The loop goes around the dequeue macro, so length and tail are reset by hand; a stale
        // tail would make the next enqueue write to a freed mbuf.
        myintrq.ifq_len = 0;
        myintrq.ifq_tail = nullptr;
        InetTest::TearDown();
    }

    // A UDP-sized datagram as a transport hands it over (host-order fields).
    static struct mbuf* datagram(uint32_t dst, int payload, u_short off = 0, u_char ttl = 64) {
        // Version, source, identifier and checksum stay zero; filling them in is the work of
        // _ip_output.
        std::vector<u_char> bytes(20 + payload);
        for (int i = 0; i < payload; i++)
            bytes[20 + i] = u_char(i * 7);
        struct ip ip = {};
        ip.ip_len = u_short(20 + payload);
        ip.ip_off = off;
        ip.ip_ttl = ttl;
        ip.ip_p = IPPROTO_UDP;
        ip.ip_dst = dst;
        memcpy(bytes.data(), &ip, 20);
        return m_devget(reinterpret_cast<char*>(bytes.data()), int(bytes.size()), 0, nullptr, nullptr);
    }
    static const struct ip& header(const Packet& p) { return *reinterpret_cast<const struct ip*>(p.bytes.data()); }
    static void expectHeaderSumValid(const Packet& p) {
        EXPECT_EQ(in_cksum_finalize(in_cksum_partial(0, p.bytes.data(), (p.bytes[0] & 0xf) * 4)), 0);
    }

    iftest::FakePort* port = nullptr;
};

TEST_F(IpOutputTest, DatagramsUpToTheMtuLeaveWholeAndLongerOnesInFragments) {
    // 1480 bytes and the 20-byte header fill the MTU of 1500 exactly.
    ASSERT_EQ(_ip_output(datagram(ip4(10, 9, 0, 1), 1480), nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(ntohs(header(packets[0]).ip_len), 1500);
    EXPECT_EQ(header(packets[0]).ip_src, ip4(10, 9, 0, 2));
    EXPECT_EQ(header(packets[0]).ip_vhl, 0x45);
    expectHeaderSumValid(packets[0]);

    packets.clear();
    struct mbuf* m = datagram(ip4(10, 9, 0, 1), 1481);
    Bytes sentData(1481);
    // Copied out beforehand because _ip_output takes over the mbuf chain, and m must not be
    // touched after the call.
    m_copydata(m, 20, 1481, reinterpret_cast<caddr_t>(sentData.data()));
    ASSERT_EQ(_ip_output(m, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(ntohs(header(packets[0]).ip_len), 1500);
    EXPECT_EQ(ntohs(header(packets[0]).ip_off), IP_MF);
    EXPECT_EQ(ntohs(header(packets[1]).ip_len), 21);
    // The first fragment carries 1480 bytes, which is 185 units of 8. The one byte left travels
    // behind its own 20-byte header, hence the length of 21.
    EXPECT_EQ(ntohs(header(packets[1]).ip_off), 185);
    EXPECT_EQ(header(packets[0]).ip_id, header(packets[1]).ip_id);
    for (const Packet& p : packets)
        expectHeaderSumValid(p);
    Bytes joined(packets[0].bytes.begin() + 20, packets[0].bytes.end());
    joined.insert(joined.end(), packets[1].bytes.begin() + 20, packets[1].bytes.end());
    EXPECT_EQ(joined, sentData);
    // Pieces, split datagrams and datagrams handed in are counted separately; the whole one sent
    // first also counts as local output.
    EXPECT_EQ(ipstat.ips_ofragments, 2u);
    EXPECT_EQ(ipstat.ips_fragmented, 1u);
    EXPECT_EQ(ipstat.ips_localout, 2u);
}

TEST_F(IpOutputTest, NineKilobytesLeaveAsSixFullFragmentsAndOneOf344) {
    // 9224 bytes are 6 times 1480, which is 8880, and 344 more.
    ASSERT_EQ(_ip_output(datagram(ip4(10, 9, 0, 1), 9216 + 8), nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(packets.size(), 7u);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(ntohs(header(packets[i]).ip_len), 1500);
    EXPECT_EQ(ntohs(header(packets[6]).ip_len), 20 + 344);
    EXPECT_EQ(ntohs(header(packets[6]).ip_off), 6 * 185);
}

TEST_F(IpOutputTest, BroadcastsNeedTheirFlagAndFitTheMtu) {
    EXPECT_EQ(_ip_output(datagram(ip4(255, 255, 255, 255), 8), nullptr, nullptr, 0, nullptr), 63);  // no route
    EXPECT_EQ(_ip_output(datagram(ip4(10, 9, 0, 255), 8), nullptr, nullptr, 0, nullptr), 9);
    // 2000 bytes with the header exceed the MTU of 1500. Broadcasts are not split, so this fails
    // even with the flag that allows them.
    EXPECT_EQ(_ip_output(datagram(ip4(10, 9, 0, 255), 1980), nullptr, nullptr, IP_ALLOWBROADCAST, nullptr), 41);
    EXPECT_TRUE(packets.empty());
    EXPECT_EQ(_ip_output(datagram(ip4(10, 9, 0, 255), 8), nullptr, nullptr, IP_ALLOWBROADCAST, nullptr), 0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].flags & M_BCAST);
}

TEST_F(IpOutputTest, DontFragmentOverTheMtuFailsAndLowersTheRouteMtu) {
    struct route ro = {};
    struct sockaddr_in* dst = satosin(&ro.ro_dst);
    *dst = in_sockaddr(ip4(10, 9, 0, 1));
    rtalloc_ign(&ro, 0);  // the peer's cloned host route
    ASSERT_NE(ro.ro_rt, nullptr);
    // Raised above the interface's 1500 so that there is something to lower; the failed send then
    // corrects the route for later senders.
    ro.ro_rt->rt_rmx.rmx_mtu = 9000;
    EXPECT_EQ(_ip_output(datagram(ip4(10, 9, 0, 1), 1600, IP_DF), nullptr, &ro, 0, nullptr), 41);
    EXPECT_EQ(ro.ro_rt->rt_rmx.rmx_mtu, 1500u);
    EXPECT_EQ(ipstat.ips_cantfrag, 1u);
    EXPECT_TRUE(packets.empty());
    // The route was supplied by the caller, so its reference is still the caller's to release.
    rtfree(ro.ro_rt);
}

TEST_F(IpOutputTest, MulticastWithTtl0IsLoopedBackNotSent) {
    struct ip_moptions imo = {};
    // The limit in the options replaces the datagram's own 64, and 0 keeps it off the wire.
    imo.imo_multicast_ttl = 0;
    imo.imo_multicast_loop = 1;
    imo.imo_multicast_vif = u_long(-1);
    imo.imo_multicast_ifp = &port->ifp;  // no route is needed then
    ASSERT_EQ(_ip_output(datagram(ip4(224, 0, 0, 1), 8), nullptr, nullptr, 0, &imo), 0);
    EXPECT_TRUE(packets.empty());
    ASSERT_EQ(myintrq.ifq_len, 1);
    struct ip* looped = mtod(myintrq.ifq_head, struct ip*);
    EXPECT_EQ(looped->ip_src, ip4(10, 9, 0, 2));
    // The looped copy goes through input like a received packet, so its length must be back in
    // network order: 20 + 8.
    EXPECT_EQ(ntohs(looped->ip_len), 28);
    // Without options a group needs a route; with time to live 1 it leaves.
    EXPECT_EQ(_ip_output(datagram(ip4(224, 0, 0, 1), 8), nullptr, nullptr, 0, nullptr), 63);
    imo.imo_multicast_ttl = 1;
    imo.imo_multicast_loop = 0;
    ASSERT_EQ(_ip_output(datagram(ip4(224, 0, 0, 1), 8), nullptr, nullptr, 0, &imo), 0);
    // Still the copy from the first send, as loop-back is now off.
    EXPECT_EQ(myintrq.ifq_len, 1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(header(packets[0]).ip_ttl, 1);
    EXPECT_TRUE(packets[0].flags & M_MCAST);
}

TEST_F(IpOutputTest, NoRouteAndRouteToInterfaceFailures) {
    EXPECT_EQ(_ip_output(datagram(ip4(10, 10, 0, 5), 8), nullptr, nullptr, 0, nullptr), 63);
    EXPECT_EQ(_ip_output(datagram(ip4(10, 10, 0, 5), 8), nullptr, nullptr, IP_ROUTETOIF, nullptr), 52);
    EXPECT_EQ(ipstat.ips_noroute, 2u);
    ASSERT_EQ(_ip_output(datagram(ip4(10, 9, 0, 1), 8), nullptr, nullptr, IP_ROUTETOIF, nullptr), 0);
    ASSERT_EQ(packets.size(), 1u);
    // The datagram was built with 64. Sending directly to an attached network lowers it to 1, so
    // no router can pass it on.
    EXPECT_EQ(header(packets[0]).ip_ttl, 1);
}

TEST_F(IpOutputTest, SocketOptionsGoBehindTheHeaderAndIntoEveryFragmentThatCopiesThem) {
    struct mbuf* opt = m_get(M_DONTWAIT, MT_DATA);
    // The first 4 bytes hold the first hop of a source route, zero when there is none, and are not
    // sent. The other 8 are the options proper.
    Bytes stored = {0, 0, 0, 0, IPOPT_RR, 7, 4, 0, 0, 0, 0, IPOPT_EOL};
    memcpy(mtod(opt, void*), stored.data(), stored.size());
    opt->m_len = int(stored.size());
    ASSERT_EQ(_ip_output(datagram(ip4(10, 9, 0, 1), 2000), opt, nullptr, 0, nullptr), 0);
    ASSERT_EQ(packets.size(), 2u);
    // 7 words are 28 bytes: 20 fixed and 8 of options. The first fragment then has room for 1472
    // data bytes, still a multiple of 8.
    EXPECT_EQ(header(packets[0]).ip_vhl, 0x47);
    EXPECT_EQ(header(packets[1]).ip_vhl, 0x45);  // record route is not copied
    EXPECT_EQ(ntohs(header(packets[0]).ip_len), 1500);
    for (const Packet& p : packets)
        expectHeaderSumValid(p);
    m_free(opt);  // the options stay the caller's
}

TEST_F(IpOutputTest, DelayedUdpChecksumIsCompletedInSoftware) {
    struct mbuf* m = datagram(ip4(10, 9, 0, 1), 16);
    // Offset 26 is the UDP checksum, 6 bytes into the UDP header. A transport leaves the
    // pseudo-header's sum there, and output adds the data to it.
    memset(mtod(m, char*) + 26, 0, 2);  // the pseudo-header's sum, here 0
    m->m_pkthdr.csum_flags = CSUM_UDP;
    m->m_pkthdr.csum_data = 6;  // the UDP checksum's offset
    ASSERT_EQ(_ip_output(m, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(packets.size(), 1u);
    Bytes udp(packets[0].bytes.begin() + 20, packets[0].bytes.end());
    // With a pseudo-header sum of 0, the UDP part including its finished checksum must add up to
    // all ones by itself.
    EXPECT_EQ(in_cksum_finalize(in_cksum_partial(0, udp.data(), int(udp.size()))), 0);
}

}  // namespace
