// The Internet table's hooks: flags of new routes, unused clones marked and
// swept, the keep time shrinking under many clones, the drain and the
// removal of an address's routes.
#include "net/bsd/netinet/tests/InetFixture.h"

namespace inettest {
// Follows host routes cloned from a gateway network through their life: a reporting lookup makes
// one, its last release marks it with an expiry time, another lookup takes the mark away, and a
// sweep or a drain deletes what is still marked. Time passes only through seconds, which ticks the
// stack clock and runs the sweeps it posts. Routes from lookup are referenced and have to be given
// back with _rtfree; present looks without touching the mark.
class RmxTest : public InetTest {
protected:
    void SetUp() override {
        InetTest::SetUp();
        port = attachEther(0, "\x02\x00\x00\x00\x00\x01");
        port->ifp.if_flags |= IFF_UP | IFF_RUNNING;
        ASSERT_EQ(addAddress(&port->ifp, ip4(10, 1, 2, 3), ip4(255, 255, 255, 0)), 0);
        // A network behind a gateway: its host routes are cloned for users.
        struct sockaddr_in net = in_sockaddr(ip4(10, 50, 0, 0)), gw = in_sockaddr(ip4(10, 1, 2, 1));
        struct sockaddr_in mask = in_sockaddr(ip4(255, 255, 0, 0));
        ASSERT_EQ(_rtrequest(RTM_ADD, sintosa(&net), sintosa(&gw), sintosa(&mask), RTF_UP | RTF_GATEWAY, nullptr), 0);
    }
    // With report 0 an existing route is returned as it is; with 1 a cloning route yields a new
    // host route. A non-null result holds a reference.
    struct rtentry* lookup(uint32_t addr, int report = 0) {
        struct sockaddr_in dst = in_sockaddr(addr);
        return _rtalloc1(sintosa(&dst), report, 0);
    }
    // A clone made for one user and released at once.
    struct rtentry* usedClone(uint32_t addr) {
        struct rtentry* rt = lookup(addr, 1);
        EXPECT_TRUE(rt && (rt->rt_flags & RTF_WASCLONED));
        _rtfree(rt);
        // The reference is already given back, so the pointer is good only while the table still
        // keeps the route.
        return rt;
    }
    // Whether the host route is in the table (looked up without the hooks,
    // which would take its mark away).
    bool present(uint32_t addr) {
        struct sockaddr_in key = in_sockaddr(addr);
        struct radix_node_head* rnh = rt_tables[AF_INET];
        return rnh->rnh_lookup(&key, nullptr, rnh) != nullptr;
    }
    iftest::FakePort* port;
};

TEST_F(RmxTest, NewRoutesGetTheirFlags) {
    struct rtentry* net = lookup(ip4(10, 50, 9, 9));
    ASSERT_NE(net, nullptr);
    EXPECT_TRUE(net->rt_flags & RTF_PRCLONING);
    EXPECT_EQ(net->rt_rmx.rmx_mtu, 1500u) << "the interface's mtu";
    _rtfree(net);
    struct sockaddr_in b = in_sockaddr(ip4(10, 1, 2, 255)), gw = in_sockaddr(ip4(10, 1, 2, 3));
    // The request passes only RTF_UP and RTF_HOST; the broadcast flag has to come from the hook,
    // which recognises the subnet's broadcast address. The multicast route below works the same
    // way.
    ASSERT_EQ(_rtrequest(RTM_ADD, sintosa(&b), sintosa(&gw), nullptr, RTF_UP | RTF_HOST, nullptr), 0);
    struct rtentry* rt = lookup(ip4(10, 1, 2, 255));
    EXPECT_TRUE(rt->rt_flags & RTF_BROADCAST);
    _rtfree(rt);
    struct sockaddr_in g = in_sockaddr(ip4(224, 1, 2, 3));
    ASSERT_EQ(_rtrequest(RTM_ADD, sintosa(&g), sintosa(&gw), nullptr, RTF_UP | RTF_HOST, nullptr), 0);
    rt = lookup(ip4(224, 1, 2, 3));
    EXPECT_TRUE(rt->rt_flags & RTF_MULTICAST);
    _rtfree(rt);
}

TEST_F(RmxTest, UnusedCloneGoesAnHourAfterItsLastRelease) {
    struct rtentry* clone = usedClone(ip4(10, 50, 1, 1));
    EXPECT_TRUE(clone->rt_flags & RTF_PROTO3);
    EXPECT_EQ(long(clone->rt_rmx.rmx_expire), long(stackSeconds()) + 3600);
    // Stays short of the 3600 seconds, so the clone is still there to be found.
    seconds(3000);
    struct rtentry* again = lookup(ip4(10, 50, 1, 1));
    EXPECT_EQ(again, clone) << "a lookup takes the mark away";
    EXPECT_FALSE(again->rt_flags & RTF_PROTO3);
    _rtfree(again);
    EXPECT_TRUE(again->rt_flags & RTF_PROTO3) << "marked again at its release";
    // One second short of the new expiry time, which counts from the second release.
    seconds(3599);
    EXPECT_TRUE(present(ip4(10, 50, 1, 1)));
    // 3599 + 601 = 4200 seconds since the release: the 3600 of the keep time and a full sweep
    // interval of 600. The pointers to the clone are stale after this.
    seconds(601);
    EXPECT_FALSE(present(ip4(10, 50, 1, 1))) << "swept within a sweep interval of its time";
}

TEST_F(RmxTest, ManyClonesShortenTheKeepTimeByThirds) {
    seconds(600);
    for (int i = 0; i < 130; i++)
        usedClone(ip4(10, 50, 1, i + 1));
    // Making clones changes nothing by itself; the keep time is adjusted by a sweep, which then
    // takes a third off: 3600 * 2 / 3 = 2400.
    EXPECT_EQ(rtq_reallyold, 3600);
    seconds(600);
    EXPECT_EQ(rtq_reallyold, 2400);
    struct rtentry* rt = lookup(ip4(10, 50, 1, 1));
    _rtfree(rt);
    // A release after the adjustment uses the shorter time.
    EXPECT_LE(long(rt->rt_rmx.rmx_expire) - long(stackSeconds()), 2400);
    // 12000 seconds, far beyond the 3600 that the untouched clones were given at most.
    for (int i = 0; i < 20; i++)
        seconds(600);
    EXPECT_FALSE(present(ip4(10, 50, 1, 7)));
    EXPECT_GE(rtq_reallyold, 10);
}

TEST_F(RmxTest, KeepTimeFloorIsTenSeconds) {
    for (int i = 0; i < 200; i++)
        usedClone(ip4(10, 50, 2, i + 1));
    for (int round = 0; round < 20 && rtq_reallyold > 10; round++) {
        // Lets every sweep adjust, provided a second has passed, which the call at the end of the
        // round sees to. By thirds the time runs 3600, 2400, 1600, 1066 and so on to 12; the next
        // step would give 8 and stops at 10. That takes 15 steps, within the 20 rounds.
        rtq_timeout = 1;  // adjust at every sweep
        in_rtqtimo(rt_tables[AF_INET]);
        seconds(1);
    }
    EXPECT_EQ(rtq_reallyold, 10);
}

TEST_F(RmxTest, DrainDeletesEveryMarkedRoute) {
    usedClone(ip4(10, 50, 3, 1));
    usedClone(ip4(10, 50, 3, 2));
    struct rtentry* held = lookup(ip4(10, 50, 3, 3), 1);  // in use: not marked
    // The drain does not wait for expiry: the two marked clones have almost an hour left and still
    // go.
    in_rtqdrain();
    EXPECT_FALSE(present(ip4(10, 50, 3, 1)));
    EXPECT_FALSE(present(ip4(10, 50, 3, 2)));
    EXPECT_TRUE(present(ip4(10, 50, 3, 3)));
    // Given back only after the check, since the release would mark it.
    _rtfree(held);
}

TEST_F(RmxTest, InterfaceDownDeletesTheAddressRoutesButStatic) {
    struct in_ifaddr* ia = firstInet(&port->ifp);
    struct sockaddr_in s = in_sockaddr(ip4(10, 60, 0, 0)), gw = in_sockaddr(ip4(10, 1, 2, 1));
    struct sockaddr_in mask = in_sockaddr(ip4(255, 255, 0, 0));
    ASSERT_EQ(_rtrequest(RTM_ADD, sintosa(&s), sintosa(&gw), sintosa(&mask), RTF_UP | RTF_GATEWAY | RTF_STATIC,
                         nullptr), 0);
    _in_ifadown(&ia->ia_ifa, 0);
    // No default route exists, so once the gateway route is gone nothing covers this address.
    EXPECT_EQ(lookup(ip4(10, 50, 1, 1)), nullptr) << "the gateway route went";
    struct rtentry* kept = lookup(ip4(10, 60, 1, 1));
    ASSERT_NE(kept, nullptr) << "the static one stays";
    // Released before the next call, which is to delete this very route.
    _rtfree(kept);
    EXPECT_EQ(lookup(ip4(10, 1, 2, 9)), nullptr) << "the interface route went";
    EXPECT_FALSE(ia->ia_flags & IFA_ROUTE);
    // The second call still finds the static route by its address, though IFA_ROUTE is already
    // cleared.
    _in_ifadown(&ia->ia_ifa, 1);
    EXPECT_EQ(lookup(ip4(10, 60, 1, 1)), nullptr) << "with delete, static ones go too";
}
}  // namespace inettest
