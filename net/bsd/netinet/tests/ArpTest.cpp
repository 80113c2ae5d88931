// ARP on the real routing table: requests at most once a second and five in
// a row, the held datagram, replies and answers, the frames that are dropped,
// and the expiry of entries.
#include "net/bsd/netinet/tests/InetFixture.h"

namespace inettest {
namespace {
// The leading 0x02 marks a locally administered unicast address.
const u_char ourMac[6] = {0x02, 0, 0, 0, 0, 0x01};
const u_char peerMac[6] = {0x02, 0, 0, 0, 0, 0x09};

// A frame handed to the interface's output entry.
struct Output {
    // A copy of the frame, which stays readable after the chain is freed.
    std::vector<u_char> bytes;
    struct sockaddr dst;
    struct rtentry* rt;
    // Kept for comparing identity only: recordOutput frees the chain, so it must not be
    // dereferenced.
    struct mbuf* chain;
};
std::vector<Output> outputs;

// Stands in for the interface's output and consumes the chain as a real one would. The bytes and
// the destination are copied first, since the tests look at them after the call.
int recordOutput(struct ifnet*, struct mbuf* m, struct sockaddr* dst, struct rtentry* rt) {
    Output o;
    o.bytes.resize(size_t(m->m_pkthdr.len));
    m_copydata(m, 0, m->m_pkthdr.len, reinterpret_cast<caddr_t>(o.bytes.data()));
    o.dst = *dst;
    o.rt = rt;
    o.chain = m;
    outputs.push_back(o);
    m_freem(m);
    return 0;
}

// The Ethernet layer's part of an address change: ARP hears of it.
int etherIoctl(struct ifnet* ifp, u_long cmd, caddr_t data) {
    // Runs before the fake driver's own handling and causes the announcement that SetUp expects.
    if (cmd == SIOCSIFADDR)
        _arp_ifinit(ifp, reinterpret_cast<struct ifaddr*>(data));
    return iftest::fakeIoctl(ifp, cmd, data);
}
}  // namespace

class ArpTest : public InetTest {
protected:
    void SetUp() override {
        InetTest::SetUp();
        outputs.clear();
        seconds(5);  // the stack clock's seconds start at 0
        port = attachEther(0, reinterpret_cast<const char*>(ourMac));
        // The hooks and flags must be in place before the address is added, because adding it
        // already sends a frame.
        port->ifp.if_output = recordOutput;
        port->ifp.if_ioctl = etherIoctl;
        port->ifp.if_flags |= IFF_UP | IFF_RUNNING;
        ASSERT_EQ(addAddress(&port->ifp, ip4(10, 1, 2, 3), ip4(255, 255, 255, 0)), 0);
        ASSERT_EQ(outputs.size(), 1u) << "the announcement of our own address";
        const struct ether_arp* ea = arpOf(outputs[0]);
        EXPECT_EQ(ntohs(ea->arp_op), ARPOP_REQUEST);
        // Equal sender and target addresses make this request an announcement rather than a
        // question.
        EXPECT_EQ(memcmp(ea->arp_spa, ea->arp_tpa, 4), 0);
        outputs.clear();
        seconds(2);  // past ARP's first sweep, one second after its start
    }
    static const struct ether_arp* arpOf(const Output& o) {
        return reinterpret_cast<const struct ether_arp*>(o.bytes.data());
    }
    // Valid only for frames sent with an AF_UNSPEC destination, whose sa_data carries the 14-byte
    // Ethernet header.
    static const struct ether_header* headerOf(const Output& o) {
        return reinterpret_cast<const struct ether_header*>(o.dst.sa_data);
    }
    long now() { return stackSeconds(); }

    static struct mbuf* datagram() { return chain({20}); }
    // Answers 1 with mac filled in when the address is known, and 0 while the datagram waits for a
    // reply.
    int resolve(uint32_t addr, struct mbuf* m, u_char* mac) {
        struct sockaddr_in dst = in_sockaddr(addr);
        return _arpresolve(&port->ifp, nullptr, m, sintosa(&dst), mac, nullptr);
    }
    // Looks a route up without keeping a reference: the count taken by _rtalloc1 is given back at
    // once. Otherwise the lookup itself would make an entry count as in use and change how it
    // expires.
    struct rtentry* route(uint32_t addr) {
        struct sockaddr_in dst = in_sockaddr(addr);
        struct rtentry* rt = _rtalloc1(sintosa(&dst), 0, 0);
        if (rt)
            rt->rt_refcnt--;
        return rt;
    }
    static struct sockaddr_dl* gatewayOf(struct rtentry* rt) {
        return reinterpret_cast<struct sockaddr_dl*>(rt->rt_gateway);
    }
    size_t requestsFor(uint32_t addr) {
        size_t n = 0;
        // The family is tested first, since a released IP datagram is recorded in the same list
        // and must not be read as an ARP packet.
        for (const Output& o : outputs)
            if (o.dst.sa_family == AF_UNSPEC && ntohs(arpOf(o)->arp_op) == ARPOP_REQUEST &&
                memcmp(arpOf(o)->arp_tpa, &addr, 4) == 0)
                n++;
        return n;
    }
    // An ARP packet arriving on the port, run through input 18.
    void arrive(int op, const u_char* sha, uint32_t spa, uint32_t tpa, int hln = 6, int pln = 4, int hrd = 1,
                int length = sizeof(struct ether_arp)) {
        struct mbuf* m = m_gethdr(M_DONTWAIT, MT_DATA);
        auto* ea = mtod(m, struct ether_arp*);
        memset(ea, 0, sizeof *ea);
        ea->arp_hrd = htons(u_short(hrd));
        ea->arp_pro = htons(ETHERTYPE_IP);
        ea->arp_hln = u_char(hln);
        ea->arp_pln = u_char(pln);
        ea->arp_op = htons(u_short(op));
        memcpy(ea->arp_sha, sha, 6);
        memcpy(ea->arp_spa, &spa, 4);
        memcpy(ea->arp_tpa, &tpa, 4);
        // The length is set apart from the contents, so a test can deliver a packet cut short of
        // the full 28 bytes.
        m->m_len = m->m_pkthdr.len = length;
        m->m_pkthdr.rcvif = &port->ifp;
        // Queueing and draining happen in the same call, so any answer is in outputs when arrive
        // returns.
        IF_ENQUEUE(&arpintrq, m);
        arpintr();
    }
    iftest::FakePort* port;
};

TEST_F(ArpTest, SilentNeighbourGetsFiveRequestsThenReject) {
    uint32_t peer = ip4(10, 1, 2, 9);
    u_char mac[6];
    struct mbuf* last = nullptr;
    // One attempt a second: the request count runs 1, 2, 3, 4, 5 and stays at 5. The sixth attempt
    // sends nothing and turns the route to reject. The clock stands still after it, so the
    // 20-second refusal is measured from this moment.
    for (int i = 0; i < 6; i++) {
        last = datagram();
        EXPECT_EQ(resolve(peer, last, mac), 0);
        EXPECT_EQ(requestsFor(peer), size_t(i < 5 ? i + 1 : 5)) << "second " << i;
        if (i < 5)
            seconds(1);
    }
    struct rtentry* rt = route(peer);
    ASSERT_NE(rt, nullptr);
    EXPECT_TRUE(rt->rt_flags & RTF_REJECT);
    EXPECT_EQ(long(rt->rt_rmx.rmx_expire), now() + 20);
    auto* la = reinterpret_cast<struct llinfo_arp*>(rt->rt_llinfo);
    EXPECT_EQ(la->la_hold, last) << "only the latest datagram is held";
    // Meanwhile the Ethernet layer refuses datagrams on the route.
    struct sockaddr_in dst = in_sockaddr(peer);
    size_t sentBefore = outputs.size();
    EXPECT_EQ(ether_output(&port->ifp, datagram(), sintosa(&dst), rt), osErrHostDown);
    // At 19 seconds the route still refuses; one second later the expiry time is reached and a
    // sixth request goes out.
    seconds(19);
    EXPECT_EQ(ether_output(&port->ifp, datagram(), sintosa(&dst), rt), osErrHostDown);
    EXPECT_EQ(outputs.size(), sentBefore);
    seconds(1);
    EXPECT_EQ(ether_output(&port->ifp, datagram(), sintosa(&dst), rt), 0) << "asked again after 20 s";
    EXPECT_EQ(requestsFor(peer), 6u);
    // The oldest recorded frame is the first request, so its fields show what a neighbour would
    // see: our addresses as sender, sent to the broadcast address.
    const struct ether_arp* ea = arpOf(outputs[0]);
    EXPECT_EQ(memcmp(ea->arp_sha, ourMac, 6), 0);
    uint32_t ours = ip4(10, 1, 2, 3);
    EXPECT_EQ(memcmp(ea->arp_spa, &ours, 4), 0);
    EXPECT_EQ(memcmp(headerOf(outputs[0])->ether_dhost, "\xff\xff\xff\xff\xff\xff", 6), 0);
    EXPECT_EQ(ntohs(headerOf(outputs[0])->ether_type), ETHERTYPE_ARP);
}

TEST_F(ArpTest, TwoDatagramsInOneSecondSendOneRequest) {
    u_char mac[6];
    EXPECT_EQ(resolve(ip4(10, 1, 2, 9), datagram(), mac), 0);
    EXPECT_EQ(resolve(ip4(10, 1, 2, 9), datagram(), mac), 0);
    EXPECT_EQ(requestsFor(ip4(10, 1, 2, 9)), 1u);
}

TEST_F(ArpTest, ReplyReleasesTheHeldDatagram) {
    uint32_t peer = ip4(10, 1, 2, 9);
    u_char mac[6];
    struct mbuf* held = datagram();
    ASSERT_EQ(resolve(peer, held, mac), 0);
    // Drops the request, so that the one output counted below can only come from the reply.
    outputs.clear();
    arrive(ARPOP_REPLY, peerMac, peer, ip4(10, 1, 2, 3));
    ASSERT_EQ(outputs.size(), 1u);
    // The very same chain must come out, not a copy. It goes with its IP destination and the
    // resolved route, leaving the Ethernet header to the output entry.
    EXPECT_EQ(outputs[0].chain, held);
    EXPECT_EQ(outputs[0].dst.sa_family, AF_INET);
    struct rtentry* rt = route(peer);
    EXPECT_EQ(outputs[0].rt, rt);
    EXPECT_EQ(gatewayOf(rt)->sdl_alen, 6);
    EXPECT_EQ(memcmp(LLADDR(gatewayOf(rt)), peerMac, 6), 0);
    // A learned address is kept for 1200 seconds, counted from the reply.
    EXPECT_EQ(long(rt->rt_rmx.rmx_expire), now() + 1200);
    EXPECT_EQ(resolve(peer, datagram(), mac), 1);
    EXPECT_EQ(memcmp(mac, peerMac, 6), 0);
}

TEST_F(ArpTest, RequestForOurAddressIsAnsweredAndMakesAnEntry) {
    uint32_t peer = ip4(10, 1, 2, 20);
    // Nothing is known about this peer beforehand: the request alone must produce both the answer
    // and the cache entry.
    arrive(ARPOP_REQUEST, peerMac, peer, ip4(10, 1, 2, 3));
    ASSERT_EQ(outputs.size(), 1u);
    const struct ether_arp* ea = arpOf(outputs[0]);
    EXPECT_EQ(ntohs(ea->arp_op), ARPOP_REPLY);
    EXPECT_EQ(memcmp(ea->arp_sha, ourMac, 6), 0);
    EXPECT_EQ(memcmp(ea->arp_tha, peerMac, 6), 0);
    uint32_t ours = ip4(10, 1, 2, 3);
    EXPECT_EQ(memcmp(ea->arp_spa, &ours, 4), 0);
    EXPECT_EQ(memcmp(ea->arp_tpa, &peer, 4), 0);
    EXPECT_EQ(outputs[0].dst.sa_family, AF_UNSPEC);
    // The answer goes straight to the asker, not to the broadcast address.
    EXPECT_EQ(memcmp(headerOf(outputs[0])->ether_dhost, peerMac, 6), 0);
    struct rtentry* rt = route(peer);
    ASSERT_NE(rt, nullptr);
    EXPECT_TRUE(rt->rt_flags & RTF_LLINFO);
    EXPECT_EQ(memcmp(LLADDR(gatewayOf(rt)), peerMac, 6), 0);
}

// Sender and target are both our own address, though the hardware address is foreign. The claim is
// answered, but no entry may be made from it.
TEST_F(ArpTest, SenderWithOurAddressIsAnsweredCacheUnchanged) {
    int inuse = arp_inuse;
    arrive(ARPOP_REQUEST, peerMac, ip4(10, 1, 2, 3), ip4(10, 1, 2, 3));
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(ntohs(arpOf(outputs[0])->arp_op), ARPOP_REPLY);
    EXPECT_EQ(arp_inuse, inuse);
}

TEST_F(ArpTest, DroppedFrames) {
    const u_char broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    int inuse = arp_inuse;
    // Each frame breaks one condition. The first two carry our own and the broadcast hardware
    // address as sender.
    arrive(ARPOP_REQUEST, ourMac, ip4(10, 1, 2, 20), ip4(10, 1, 2, 3));
    arrive(ARPOP_REQUEST, broadcast, ip4(10, 1, 2, 20), ip4(10, 1, 2, 3));
    // Wrong address lengths (1 and 1 instead of 6 and 4), then hardware type 2 instead of 1.
    arrive(ARPOP_REQUEST, peerMac, ip4(10, 1, 2, 20), ip4(10, 1, 2, 3), 1, 1);
    arrive(ARPOP_REQUEST, peerMac, ip4(10, 1, 2, 20), ip4(10, 1, 2, 3), 6, 4, 2);
    // Twenty bytes hold the fixed 8-byte header but not the four addresses; six bytes do not even
    // hold the header.
    arrive(ARPOP_REQUEST, peerMac, ip4(10, 1, 2, 20), ip4(10, 1, 2, 3), 6, 4, 1, 20);
    arrive(ARPOP_REQUEST, peerMac, ip4(10, 1, 2, 20), ip4(10, 1, 2, 3), 6, 4, 1, 6);
    arrive(ARPOP_REQUEST, peerMac, ip4(10, 7, 7, 7), ip4(10, 1, 2, 99));
    EXPECT_EQ(outputs.size(), 0u);
    EXPECT_EQ(arp_inuse, inuse);
    // Dropped frames must still leave the input queue.
    EXPECT_EQ(arpintrq.ifq_len, 0);
}

TEST_F(ArpTest, EntriesExpireAfterTheirKeepTime) {
    uint32_t peer = ip4(10, 1, 2, 9), held = ip4(10, 1, 2, 10);
    arrive(ARPOP_REQUEST, peerMac, peer, ip4(10, 1, 2, 3));
    arrive(ARPOP_REQUEST, peerMac, held, ip4(10, 1, 2, 3));
    struct sockaddr_in dst = in_sockaddr(held);
    // Keeps its reference, unlike route(), so this entry counts as in use throughout the wait.
    struct rtentry* inUse = _rtalloc1(sintosa(&dst), 0, 0);  // a socket's cached route
    ASSERT_NE(inUse, nullptr);
    seconds(1100);
    ASSERT_NE(route(peer), nullptr) << "still there before its time";
    // Brings the wait to 1500 seconds, 300 past the 1200-second life, which gives a sweep time to
    // meet the expired entries.
    seconds(100 + 300);
    EXPECT_EQ(route(peer)->rt_flags & RTF_LLINFO, 0u) << "deleted: only the network route matches";
    EXPECT_EQ(route(held), inUse) << "a route in use stays";
    // A zero length means the hardware address is unknown again, so the holder keeps a valid route
    // pointer while the next datagram has to ask anew.
    EXPECT_EQ(gatewayOf(inUse)->sdl_alen, 0) << "but forgets its address";
    _rtfree(inUse);
}
}  // namespace inettest
