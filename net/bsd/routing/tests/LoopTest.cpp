// The loopback interface: attach, output through the IP input queue, route
// rejection, the copy of short chains, and its requests.
#include "net/bsd/routing/tests/IfFixture.h"

namespace iftest {
// Sends packets into the loopback interface and looks at what comes out on the IP input queue. The
// fixture registers its own queue ipq under number 2, so looutput and _if_simloop put internet
// packets there, and handler2 counts the deliveries without emptying the queue. A test therefore
// checks ipq right after the call and flushes what it leaves behind. Route flags, unknown families
// and a full queue are the ways a packet fails to arrive.
class LoopTest : public IfTest {
protected:
    void SetUp() override {
        IfTest::SetUp();
        // A limit of zero would turn packets away, as the simloop test shows when it sets one.
        ipq.ifq_maxlen = 50;
        _register_netisr(2, handler2, &ipq);
    }
    struct ifqueue ipq = {};
};

TEST_F(LoopTest, AttachesAfterTheEthernetPorts) {
    attach("eth", 0);
    attach("eth", 1);
    loopattach(nullptr);
    EXPECT_EQ(loif.if_index, 3);
    EXPECT_EQ(loif.if_mtu, 16384u);
    // Loopback and multicast bits, without IFF_UP: the interface comes up when it is given an
    // address.
    EXPECT_EQ(u_short(loif.if_flags), 0x8008);
    EXPECT_EQ(loif.if_type, IFT_LOOP);
    EXPECT_EQ(loif.if_snd.ifq_maxlen, 50);
    EXPECT_EQ(_ifunit("lo0"), &loif);
    EXPECT_EQ(_get_loif(), &loif);
}

TEST_F(LoopTest, DatagramArrivesOnIpInputAfterTheCall) {
    loopattach(nullptr);
    struct sockaddr dst = inetAddr(127, 0, 0, 1);
    struct mbuf* m = chain({60});
    ASSERT_EQ(looutput(&loif, m, &dst, nullptr), 0);
    EXPECT_EQ(handlerRuns[2], 0) << "input runs later, in the stack's signal";
    ASSERT_EQ(ipq.ifq_len, 1);
    EXPECT_EQ(ipq.ifq_head, m);
    EXPECT_EQ(m->m_pkthdr.rcvif, &loif);
    EXPECT_EQ(loif.if_opackets, 1u);
    EXPECT_EQ(loif.if_ipackets, 1u);
    EXPECT_EQ(loif.if_obytes, 60u);
    EXPECT_EQ(runSignals(), 1);
    EXPECT_EQ(handlerRuns[2], 1);
    if_qflush(&ipq);
}

TEST_F(LoopTest, ShortChainsAreCopiedIntoOneCluster) {
    loopattach(nullptr);
    struct sockaddr dst = inetAddr(127, 0, 0, 1);
    // Copying needs the packet to fit one cluster: 3000 bytes do not, so this chain keeps both
    // segments, while the 1000 bytes below do.
    struct mbuf* big = chain({2048, 952});
    ASSERT_EQ(looutput(&loif, big, &dst, nullptr), 0);
    EXPECT_EQ(ipq.ifq_head, big) << "3000 bytes go on as they are";
    EXPECT_NE(big->m_next, nullptr);
    if_qflush(&ipq);

    struct mbuf* small = chain({MHLEN, 1000 - MHLEN});
    std::vector<char> bytes(1000);
    // Copied out before the call, because looutput takes over the chain and the original must not
    // be read afterwards.
    m_copydata(small, 0, 1000, bytes.data());
    ASSERT_EQ(looutput(&loif, small, &dst, nullptr), 0);
    struct mbuf* looped = ipq.ifq_head;
    ASSERT_NE(looped, nullptr);
    EXPECT_EQ(looped->m_next, nullptr);
    EXPECT_TRUE(looped->m_flags & M_EXT);
    EXPECT_EQ(looped->m_len, 1000);
    EXPECT_EQ(looped->m_pkthdr.len, 1000);
    EXPECT_EQ(memcmp(mtod(looped, char*), bytes.data(), 1000), 0);
    if_qflush(&ipq);
}

TEST_F(LoopTest, RejectedRoutesDiscard) {
    loopattach(nullptr);
    struct sockaddr dst = inetAddr(10, 0, 0, 1);
    // A blackhole route reports success and a reject route an error, host or network by RTF_HOST;
    // in all three cases nothing is queued.
    struct {
        u_long flags;
        int want;
    } const cases[] = {{RTF_BLACKHOLE, 0}, {RTF_REJECT | RTF_HOST, osErrHostUnreachable}, {RTF_REJECT, osErrNetworkUnreachable}};
    for (auto& c : cases) {
        struct rtentry rt = {};
        rt.rt_flags = RTF_UP | c.flags;
        EXPECT_EQ(looutput(&loif, chain({40}), &dst, &rt), c.want);
        EXPECT_EQ(ipq.ifq_len, 0);
    }
    struct sockaddr other = {};
    other.sa_len = 16;
    other.sa_family = 17;
    EXPECT_EQ(looutput(&loif, chain({40}), &other, nullptr), osErrFamilyNotSupported);
    EXPECT_NE(kernel.printed.find("looutput: af=17 unexpected\n"), std::string::npos);
}

TEST_F(LoopTest, SimloopTakesTheFamilyFromTheDataAndTrimsTheHeader) {
    loopattach(nullptr);
    FakePort* eth0 = attach("eth", 0);
    // Four family bytes, a 14-byte link header and 20 bytes of payload. With AF_UNSPEC the family
    // is read from the data and removed, and the given header length goes too: 38 - 4 - 14 = 20.
    struct mbuf* m = chain({4 + 14 + 20});
    int family = AF_INET;
    memcpy(mtod(m, char*), &family, 4);
    ASSERT_EQ(_if_simloop(&eth0->ifp, m, AF_UNSPEC, 14), 0);
    EXPECT_EQ(m->m_pkthdr.len, 20);
    EXPECT_EQ(m->m_pkthdr.rcvif, &eth0->ifp);
    if_qflush(&ipq);
    EXPECT_EQ(_if_simloop(&loif, chain({20}), 18, 0), osErrFamilyNotSupported);
    EXPECT_NE(kernel.printed.find("if_simloop: can't handle af=18\n"), std::string::npos);
    ipq.ifq_maxlen = 0;
    EXPECT_EQ(_if_simloop(&loif, chain({20}), AF_INET, 0), osErrNoBufferSpace);
    EXPECT_EQ(ipq.ifq_drops, 1);
}

TEST_F(LoopTest, Requests) {
    loopattach(nullptr);
    struct ifreq ifr = {};
    ifr.ifr_mtu = 100000;
    EXPECT_EQ(ioctl(SIOCSIFMTU, "lo0", &ifr), osErrInvalid) << "the interface layer bounds it first";
    EXPECT_EQ(loioctl(&loif, SIOCSIFMTU, reinterpret_cast<caddr_t>(&ifr)), 0);
    EXPECT_EQ(loif.if_mtu, 100000u);
    struct ifaddr ifa = {};
    EXPECT_EQ(loioctl(&loif, SIOCSIFADDR, reinterpret_cast<caddr_t>(&ifa)), 0);
    EXPECT_EQ(loif.if_flags & (IFF_UP | IFF_RUNNING), IFF_UP | IFF_RUNNING);
    EXPECT_EQ(ifa.ifa_rtrequest, lortrequest);
    ifr.ifr_addr = inetAddr(224, 0, 0, 1);
    EXPECT_EQ(loioctl(&loif, SIOCADDMULTI, reinterpret_cast<caddr_t>(&ifr)), 0);
    ifr.ifr_addr.sa_family = AF_LINK;
    EXPECT_EQ(loioctl(&loif, SIOCDELMULTI, reinterpret_cast<caddr_t>(&ifr)), osErrFamilyNotSupported);
    EXPECT_EQ(loioctl(&loif, SIOCADDMULTI, nullptr), osErrFamilyNotSupported);
    EXPECT_EQ(loioctl(&loif, SIOCGIFMEDIA, reinterpret_cast<caddr_t>(&ifr)), osErrInvalid);
    struct rtentry rt = {};
    rt.rt_ifp = &loif;
    lortrequest(RTM_ADD, &rt, nullptr);
    EXPECT_EQ(rt.rt_rmx.rmx_mtu, 100000u);
    // The route takes the current MTU, but the pipe sizes are 3 * 16384 = 49152 and do not follow
    // the change to 100000.
    EXPECT_EQ(rt.rt_rmx.rmx_sendpipe, 49152u);
    EXPECT_EQ(rt.rt_rmx.rmx_recvpipe, 49152u);
}
}  // namespace iftest
