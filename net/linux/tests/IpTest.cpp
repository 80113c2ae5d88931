// IP on the device layer and a test Ethernet port: the chain builder and
// fragmenter, header checks, reassembly, forwarding and socket options.
#include <string.h>
#include "net/linux/tests/IpFixture.h"

namespace {

class Ip : public IpLayer {};

// A local datagram of 3000 bytes leaves in fragments of 1480, 1480 and 40
// bytes from the chain the header builder preallocated.
TEST_F(Ip, BuildsAChainAndSendsItAsFragments) {
    sk_buff* skb = alloc_skb();
    device* out = nullptr;
    int hdr = ip_build_header(skb, 0, peer, &out, 17, nullptr, 3000 + 20, 0, 64, 3000);
    ASSERT_EQ(hdr, 34);
    ASSERT_EQ(out, dev);
    int buffers = 0;
    for (NetMsg* m = skb->msgbuf; m; m = m->next)
        ++buffers;
    EXPECT_EQ(buffers, 3);
    Bytes payload(3000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 7);
    ASSERT_EQ(mem2skb(skb->msgbuf->data + hdr, skb, payload.data(), 3000), 0);
    skb->len = 14 + 20 + 3000;
    ip_queue_xmit(nullptr, dev, skb, 1);
    while (eth->inFlight.size())
        testeth::complete(*eth);
    ASSERT_EQ(eth->sent.size(), 3u);
    const unsigned lengths[] = {1480, 1480, 40}, offsets[] = {0, 185, 370};
    Bytes joined;
    for (int i = 0; i < 3; ++i) {
        const iphdr h = headerOf(eth->sent[i]);
        SCOPED_TRACE(i);
        EXPECT_EQ(net16(h.tot_len), 20 + lengths[i]);
        EXPECT_EQ(net16(h.frag_off) & IP_OFFSET, offsets[i]);
        EXPECT_EQ(bool(net16(h.frag_off) & IP_MF), i < 2);
        EXPECT_EQ(h.id, headerOf(eth->sent[0]).id);
        EXPECT_EQ(ip_fast_csum(reinterpret_cast<const unsigned char*>(&h), 20), 0);
        EXPECT_EQ(h.saddr, self);
        EXPECT_EQ(0, memcmp(eth->sent[i].data(), peerMac, 6));
        joined.insert(joined.end(), eth->sent[i].begin() + 34, eth->sent[i].begin() + 34 + lengths[i]);
    }
    EXPECT_EQ(joined, payload);
    EXPECT_EQ(ip_statistics.IpFragCreates, 2u);
    EXPECT_EQ(ip_statistics.IpFragOKs, 1u);
    EXPECT_EQ(net_skbcount, 0u);
}

TEST_F(Ip, NoRouteAndDontFragment) {
    sk_buff* skb = alloc_skb();
    device* out = nullptr;
    EXPECT_EQ(ip_build_header(skb, 0, ip(192, 168, 1, 1), &out, 17, nullptr, 40, 0, 64, 20), -52);
    EXPECT_EQ(ip_statistics.IpOutNoRoutes, 1u);
    ASSERT_EQ(ip_build_header(skb, 0, peer, &out, 17, nullptr, 2020, 0, 64, 2000), 34);
    skb->ip_hdr->frag_off = net16(IP_DF);
    skb->len = 14 + 20 + 2000;
    ip_queue_xmit(nullptr, dev, skb, 1);
    EXPECT_TRUE(eth->sent.empty());
    EXPECT_TRUE(called("icmp 3/4 1500"));
    EXPECT_EQ(ip_statistics.IpFragFails, 1u);
    EXPECT_EQ(net_skbcount, 0u);
}

// Headers the Part checks and the one it did not: tot_len below the header.
TEST_F(Ip, BadHeadersAreCountedAndDropped) {
    Bytes shortTot = datagram(peer, self, 1, 20, 7, 0, 64, 12);
    Bytes badVersion = datagram(peer, self, 1, 20);
    badVersion[14] = 0x65;
    Bytes badSum = datagram(peer, self, 1, 20);
    badSum[24] ^= 1;
    Bytes longTot = datagram(peer, self, 1, 20, 7, 0, 64, 100);
    Bytes shortIhl = datagram(peer, self, 1, 20);
    shortIhl[14] = 0x44;
    for (const Bytes* f : {&shortTot, &badVersion, &badSum, &longTot, &shortIhl})
        in(*f);
    EXPECT_EQ(ip_statistics.IpInHdrErrors, 5u);
    EXPECT_NE(console().find("IP: FEL FEL FEL\n"), std::string::npos);
    EXPECT_FALSE(called("icmp_rcv"));
    EXPECT_EQ(net_skbcount, 0u);
}

TEST_F(Ip, DeliversToTheProtocolAndAnswersUnknownOnes) {
    in(datagram(peer, self, 1, 8));
    EXPECT_TRUE(called("icmp_rcv"));
    in(datagram(peer, self, 99, 8));
    EXPECT_TRUE(called("icmp 3/2 0"));
    calls().clear();
    in(datagram(peer, ip(10, 0, 0, 255), 99, 8));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(ip_statistics.IpInUnknownProtos, 2u);
    EXPECT_EQ(net_skbcount, 0u);
}

// Reverse order, a duplicate and an overlap all give back the datagram.
TEST_F(Ip, ReassemblesInAnyOrder) {
    struct Piece { uint16_t off; unsigned len; bool more; };
    const std::vector<std::vector<Piece>> orders = {
        {{0, 16, true}, {2, 16, true}, {4, 8, false}},
        {{4, 8, false}, {2, 16, true}, {0, 16, true}},
        {{0, 16, true}, {0, 16, true}, {4, 8, false}, {1, 24, true}},
    };
    uint16_t id = 100;
    for (auto& order : orders) {
        calls().clear();
        for (auto& p : order) {
            Bytes f = datagram(peer, self, 1, p.len, id, uint16_t(p.off | (p.more ? IP_MF : 0)));
            for (unsigned i = 0; i < p.len; ++i)
                f[34 + i] = uint8_t(p.off * 8 + i);
            in(f);
        }
        EXPECT_TRUE(called("icmp_rcv")) << "id " << id;
        ++id;
    }
    EXPECT_EQ(ip_statistics.IpReasmOKs, 3u);
    EXPECT_EQ(qpCount, 0);
    EXPECT_EQ(net_skbcount, 0u);
}

TEST_F(Ip, LoneFragmentExpiresAndOversizeEndsAreRefused) {
    in(datagram(peer, self, 1, 16, 9, IP_MF));
    EXPECT_EQ(qpCount, 1);
    stepTicks(IP_FRAG_TIME - 1);
    EXPECT_FALSE(called("icmp 11/1 0"));
    stepTicks(2);
    EXPECT_TRUE(called("icmp 11/1 0"));
    EXPECT_EQ(qpCount, 0);
    EXPECT_EQ(ip_statistics.IpReasmTimeout, 1u);
    // 8189 * 8 + 24 payload bytes end past 65535.
    in(datagram(peer, self, 1, 24, 10, 8189));
    EXPECT_EQ(qpCount, 0);
    EXPECT_EQ(ip_statistics.IpReasmFails, 2u);
    EXPECT_EQ(net_skbcount, 0u);
}

// The 66th datagram finds no free queue: the queue that has waited longest
// is given back for it.
TEST_F(Ip, QueueLimitGivesBackTheLongestWaiting) {
    for (uint16_t id = 0; id < 66; ++id)
        in(datagram(peer, self, 1, 8, uint16_t(200 + id), IP_MF));
    EXPECT_EQ(qpCount, 65);
    EXPECT_EQ(ip_statistics.IpReasmFails, 1u);
    EXPECT_EQ(ip_reasm_given_back, 1u);
    in(datagram(peer, self, 1, 8, 265, 1));
    EXPECT_TRUE(called("icmp_rcv"));
    in(datagram(peer, self, 1, 8, 200, 1));
    EXPECT_EQ(ip_statistics.IpReasmOKs, 1u);  // 200's first piece went with its queue
}

// A datagram for another host: TTL 1 and 0 get time exceeded and never
// leave; a route back out of the same interface gets a redirect.
TEST_F(Ip, Forwarding) {
    testeth::Port& eth1 = port("teth1");
    device* dev1 = bind(eth1);
    setAddress("teth1", SIOCSIFADDR, ip(10, 1, 0, 5));
    setAddress("teth1", SIOCSIFNETMASK, ip(255, 255, 255, 0));
    ip_rt_add(0, ip(10, 1, 0, 0), ip(255, 255, 255, 0), 0, dev1, 0, 0);
    const uint8_t otherMac[6] = {0x02, 0xCC, 0, 0, 0, 1};
    learn(ip(10, 1, 0, 7), otherMac);
    calls().clear();
    for (uint8_t ttl : {uint8_t(1), uint8_t(0)}) {
        in(datagram(peer, ip(10, 1, 0, 7), 17, 8, 1, 0, ttl));
        EXPECT_TRUE(called("icmp 11/0 0"));
        calls().clear();
    }
    EXPECT_TRUE(eth1.sent.empty());
    in(datagram(peer, ip(10, 1, 0, 7), 17, 8, 1, 0, 9));
    ASSERT_EQ(eth1.sent.size(), 1u);
    EXPECT_EQ(headerOf(eth1.sent[0]).ttl, 8);
    EXPECT_EQ(ip_fast_csum(eth1.sent[0].data() + 14, 20), 0);
    EXPECT_EQ(ip_statistics.IpForwDatagrams, 1u);
    in(datagram(peer, ip(10, 0, 0, 77), 17, 8));
    EXPECT_TRUE(called("icmp 5/1 " + std::to_string(ip(10, 0, 0, 77))));
    // Bigger than teth1's mtu: fragments from a chain copy.
    setAddress("teth1", SIOCSIFADDR, ip(10, 1, 0, 5));
    ifreq ifr = request("teth1");
    ifr.ifr_ifru.ifru_mtu = 576;
    ASSERT_EQ(dev_ioctl(SIOCSIFMTU, &ifr), 0);
    in(datagram(peer, ip(10, 1, 0, 7), 17, 1000, 2, 0, 9));
    while (eth1.inFlight.size())
        testeth::complete(eth1);
    ASSERT_EQ(eth1.sent.size(), 3u);
    EXPECT_EQ(net16(headerOf(eth1.sent[1]).tot_len), 20u + 552);
    EXPECT_EQ(net16(headerOf(eth1.sent[2]).tot_len), 20u + 448);
    EXPECT_EQ(net16(headerOf(eth1.sent[2]).frag_off), 69);
    while (eth->inFlight.size())
        testeth::complete(*eth);
    EXPECT_EQ(net_skbcount, 0u);
}

TEST_F(Ip, SocketOptions) {
    sock sk{};
    auto set = [&](int name, int v, int len = 4) { return ip_setsockopt(&sk, 0, name, reinterpret_cast<char*>(&v), len); };
    EXPECT_EQ(set(IP_TOS, 0x10), 0);
    EXPECT_EQ(sk.priority, 0);
    EXPECT_EQ(set(IP_TOS, 256), -14);
    EXPECT_EQ(set(IP_TTL, 0), -14);
    EXPECT_EQ(set(IP_TTL, 9, 1), 0);
    EXPECT_EQ(sk.ip_ttl, 9);
    EXPECT_EQ(set(IP_MULTICAST_LOOP, 2), -14);
    EXPECT_EQ(set(IP_MULTICAST_IF, int(ip(1, 2, 3, 4))), -50);
    EXPECT_EQ(set(99, 1), -43);
    EXPECT_EQ(ip_setsockopt(&sk, 1, IP_TTL, nullptr, 4), -46);
    int v = 0, len = 1;
    EXPECT_EQ(ip_getsockopt(&sk, 0, IP_MULTICAST_IF, reinterpret_cast<char*>(&v), &len), -10);
    len = 4;
    EXPECT_EQ(ip_getsockopt(&sk, 0, IP_TTL, reinterpret_cast<char*>(&v), &len), 0);
    EXPECT_EQ(v, 9);
    len = 2;
    EXPECT_EQ(ip_getsockopt(&sk, 0, IP_TTL, reinterpret_cast<char*>(&v), &len), -1);
}

}  // namespace

namespace {

// Medium buffers held outside reassembly, so that a test sets how many stay free.
class IpBuffers : public Ip {
public:
    std::vector<NetMsg*> held;
    void holdUntil(int freeLeft) {
        while (dev_pool_counts().mediumFree > freeLeft)
            held.push_back(dev_allocate(1000));
        while (dev_pool_counts().mediumFree < freeLeft) {
            held.back()->deallocate(held.back());
            held.pop_back();
        }
    }
    void TearDown() override {
        for (NetMsg* m : held)
            m->deallocate(m);
        Ip::TearDown();
    }
    // A first piece of 1000 bytes: it takes a medium buffer.
    void firstPiece(uint16_t id) { in(datagram(peer, self, 1, 1000, id, IP_MF)); }
    static bool queued(uint16_t id) {
        for (ipq* qp = ipqueue; qp; qp = qp->next)
            if (qp->iph.id == net16(id))
                return true;
        return false;
    }
};

// With 86 free medium buffers and no reassembly holding any, a new
// datagram's queue refuses it; later fragments do not keep that queue alive.
// With 87 it is taken.
TEST_F(IpBuffers, ReassemblyRefusedWhenMediumBuffersRunLow) {
    holdUntil(86);
    in(datagram(peer, self, 1, 16, 300, IP_MF));
    ASSERT_EQ(qpCount, 1);
    EXPECT_TRUE(ipqueue->nej);
    stepTicks(IP_FRAG_TIME - 10);
    in(datagram(peer, self, 1, 8, 300, 2));
    EXPECT_FALSE(called("icmp_rcv"));
    EXPECT_EQ(ip_statistics.IpReasmFails, 2u);
    stepTicks(11);
    EXPECT_EQ(qpCount, 0);
    EXPECT_EQ(ip_reasm_given_back, 0u);
    holdUntil(87);
    in(datagram(peer, self, 1, 16, 301, IP_MF));
    ASSERT_EQ(qpCount, 1);
    EXPECT_FALSE(ipqueue->nej);
}

// Short of medium buffers, a new datagram gets those of the incomplete
// reassemblies that have waited longest since their last fragment, as many
// as it takes; when all of theirs would not make up the lack, nothing is
// given back and the datagram is refused.
TEST_F(IpBuffers, LackOfBuffersGivesBackTheLongestWaiting) {
    holdUntil(90);
    firstPiece(400);
    stepTicks(1);
    firstPiece(401);
    stepTicks(1);
    firstPiece(402);
    stepTicks(1);
    in(datagram(peer, self, 1, 16, 400, 250 | IP_MF));  // 400 waits no longer
    ASSERT_EQ(dev_pool_counts().mediumFree, 87);
    stepTicks(1);
    firstPiece(403);  // 86 free: 401 goes
    EXPECT_EQ(ip_reasm_given_back, 1u);
    EXPECT_FALSE(queued(401));
    EXPECT_TRUE(queued(400) && queued(402) && queued(403));
    EXPECT_EQ(dev_pool_counts().mediumFree, 87);
    in(datagram(peer, self, 1, 8, 403, 125));
    EXPECT_TRUE(called("icmp_rcv"));
    EXPECT_EQ(ip_statistics.IpReasmOKs, 1u);
    EXPECT_EQ(ip_statistics.IpReasmFails, 1u);
    // Two lacking with 400 and 402 holding one each: both go.
    holdUntil(86);
    firstPiece(404);
    EXPECT_EQ(ip_reasm_given_back, 3u);
    EXPECT_FALSE(queued(400) || queued(402));
    EXPECT_TRUE(queued(404) && !ipqueue->nej);
    // 404 holds one, two are lacking: it stays and 405 is refused.
    holdUntil(86);
    firstPiece(405);
    EXPECT_EQ(ip_reasm_given_back, 3u);
    EXPECT_TRUE(queued(404));
    EXPECT_TRUE(queued(405) && ipqueue->nej);
}

}  // namespace
