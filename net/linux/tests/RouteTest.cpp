// The route table: ordering, replacement, gateways, lookups, the loopback
// route, and SIOCADDRT/SIOCDELRT requests.
#include <string.h>
#include "net/linux/tests/DeviceFixture.h"
#include "net/linux/include/route.h"
#include "net/linux/tests/MinbootStackFixture.h"

namespace {

// Runs the route table against three made-up devices instead of the hosted Ethernet. They are
// members of the fixture, so no route and no dev_base may still point at them once a test has
// ended.
class Routes : public MinbootStack {
protected:
    device eth0{}, eth1{}, lo{};

    void SetUp() override {
        MinbootStack::SetUp();
        ip_rt_init();
        configure(eth0, "eth0", ip(10, 0, 0, 5), ip(255, 255, 255, 0));
        configure(eth1, "eth1", ip(192, 168, 7, 1), ip(255, 255, 255, 0));
        configure(lo, "lo", ip(127, 0, 0, 1), ip(255, 0, 0, 0));
        lo.flags |= IFF_LOOPBACK;
        // The device list runs lo, eth1, eth0; a request that names no device has to find one
        // through it.
        lo.next = &eth1;
        eth1.next = &eth0;
        dev_base = &lo;
    }
    void TearDown() override {
        // Deletes by the destination at the head of the list. With no device named, each call
        // removes at least that head, so the loop ends.
        while (rt_base)
            rt_del(rt_base->rt_dst, nullptr);
        dev_base = nullptr;
        MinbootStack::TearDown();
    }

    static void configure(device& dev, const char* name, uint32_t addr, uint32_t mask) {
        dev.name = name;
        dev.flags = IFF_UP | IFF_RUNNING | IFF_BROADCAST;
        dev.mtu = 1500;
        dev.pa_addr = addr;
        dev.pa_mask = mask;
        dev.pa_brdaddr = addr | ~mask;
    }

    // The table as "dst/mask via gw dev" lines, in list order.
    static std::vector<std::string> table() {
        std::vector<std::string> lines;
        for (rtable* r = rt_base; r; r = r->rt_next) {
            std::string line = in_ntoa(r->rt_dst);  // one static buffer: one call at a time
            line += "/";
            line += in_ntoa(r->rt_mask);
            if (r->rt_flags & RTF_GATEWAY) {
                line += " via ";
                line += in_ntoa(r->rt_gateway);
            }
            lines.push_back(line + " " + r->rt_dev->name);
        }
        return lines;
    }

    // All three addresses get the Internet family here; tests of the family checks overwrite it
    // afterwards.
    static rtentry request(uint32_t dst, uint32_t gw, uint32_t mask, uint16_t flags, const char* dev) {
        rtentry r{};
        r.rt_dst = address(dst, 0);
        r.rt_gateway = address(gw, 0);
        r.rt_genmask = address(mask, 0);
        r.rt_flags = flags;
        r.rt_dev = const_cast<char*>(dev);
        return r;
    }
};

TEST_F(Routes, TheListRunsFromTheMostSpecificMask) {
    EXPECT_EQ(ip_rt_add(0, ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0, &eth0, 0, 0), 0);
    EXPECT_EQ(ip_rt_add(0, ip(10, 0, 0, 0), ip(255, 0, 0, 0), 0, &eth0, 0, 0), 0);
    // The mask is passed as 0, yet a host route is listed with all ones and so sorts to the front.
    EXPECT_EQ(ip_rt_add(RTF_HOST, ip(10, 0, 0, 9), 0, 0, &eth0, 0, 0), 0);
    EXPECT_EQ(ip_rt_add(RTF_GATEWAY, 0, 0, ip(10, 0, 0, 1), &eth0, 0, 0), 0);
    EXPECT_EQ(ip_rt_add(0, ip(172, 16, 0, 0), ip(255, 255, 255, 0), 0, &eth0, 0, 0), 0);
    EXPECT_EQ(table(), (std::vector<std::string>{
                           "10.0.0.9/255.255.255.255 eth0", "10.0.0.0/255.255.255.0 eth0",
                           "172.16.0.0/255.255.255.0 eth0", "10.0.0.0/255.0.0.0 eth0",
                           "0.0.0.0/0.0.0.0 via 10.0.0.1 eth0"}));
    EXPECT_EQ(ip_rt_route(ip(10, 0, 0, 7), nullptr, nullptr)->rt_mask, ip(255, 255, 255, 0));
    EXPECT_EQ(ip_rt_route(ip(10, 1, 2, 3), nullptr, nullptr)->rt_mask, ip(255, 0, 0, 0));
    rtable* def = ip_rt_route(ip(8, 8, 8, 8), nullptr, nullptr);
    EXPECT_EQ(def->rt_gateway, ip(10, 0, 0, 1));
    // A single lookup has chosen this route, and the lookup itself counts the use.
    EXPECT_EQ(def->rt_use, 1u);
    // No segment size was given, so one follows from the device: 1436 is 64 less than its mtu of
    // 1500.
    EXPECT_EQ(def->rt_mss, 1436);
    EXPECT_EQ(ip_rt_local(ip(8, 8, 8, 8), nullptr, nullptr), nullptr) << "only routes without gateway";
}

TEST_F(Routes, TheSameDestinationAndMaskLeaveOneRoute) {
    ip_rt_add(0, ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0, &eth0, 0, 0);
    // Replaces the route added above instead of joining it. The flags say that the last two
    // arguments count, and RTF_UP is added by the table itself.
    ip_rt_add(RTF_MSS | RTF_WINDOW, ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0, &eth0, 536, 4096);
    ASSERT_EQ(table().size(), 1u);
    EXPECT_EQ(rt_base->rt_mss, 536);
    EXPECT_EQ(rt_base->rt_window, 4096u);
    EXPECT_EQ(rt_base->rt_flags, RTF_UP | RTF_MSS | RTF_WINDOW);
}

TEST_F(Routes, MasksAreGuessedAndOwnNetworkRoutesLoseTheirGateway) {
    EXPECT_EQ(guess_mask(0, &eth0), 0u);
    EXPECT_EQ(guess_mask(ip(10, 9, 9, 9), &eth0), ip(255, 255, 255, 0)) << "the device's own class network";
    EXPECT_EQ(guess_mask(ip(172, 16, 1, 1), &eth0), ip(255, 255, 0, 0));
    EXPECT_EQ(guess_mask(ip(200, 1, 1, 1), &eth0), ip(255, 255, 255, 0));
    ip_rt_add(RTF_GATEWAY, ip(10, 0, 0, 77), 0, ip(10, 0, 0, 1), &eth0, 0, 0);
    EXPECT_EQ(table(), std::vector<std::string>{"10.0.0.0/255.255.255.0 eth0"});
    // Answers 0 although nothing changes; the missing RTF_DYNAMIC flag shows that the earlier
    // route is still the one in place.
    EXPECT_EQ(ip_rt_add(RTF_DYNAMIC, ip(10, 0, 0, 0), 0, 0, &eth0, 0, 0), 0);
    EXPECT_EQ(rt_base->rt_flags, RTF_UP) << "a dynamic route to the own network is ignored";
    ip_rt_add(RTF_GATEWAY, ip(172, 16, 3, 3), 0, ip(10, 0, 0, 5), &eth0, 0, 0);
    EXPECT_EQ(table().back(), "172.16.0.0/255.255.0.0 eth0") << "a gateway that is the device itself";
}

TEST_F(Routes, AGatewayMustBeReachableDirectly) {
    ip_rt_add(0, ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0, &eth0, 0, 0);
    ip_rt_add(RTF_GATEWAY, ip(172, 16, 0, 0), ip(255, 255, 0, 0), ip(10, 0, 0, 1), &eth0, 0, 0);
    EXPECT_EQ(ip_rt_add(RTF_GATEWAY, ip(172, 17, 0, 0), ip(255, 255, 0, 0), ip(172, 16, 0, 1), &eth0, 0, 0), -52);
    EXPECT_EQ(ip_rt_add(RTF_GATEWAY, ip(172, 17, 0, 0), ip(255, 255, 0, 0), ip(10, 0, 0, 1), &eth1, 0, 0), -52);
    EXPECT_EQ(ip_rt_add(RTF_GATEWAY, ip(172, 17, 0, 0), ip(255, 255, 0, 0), ip(9, 0, 0, 1), &eth0, 0, 0), -52);
    EXPECT_EQ(table().size(), 2u);
    // Repeats the refusal through the ioctl, first with no device and then with eth0 named, since
    // the error must come back either way.
    rtentry r = request(ip(172, 17, 0, 0), ip(172, 16, 0, 1), ip(255, 255, 0, 0), RTF_GATEWAY, nullptr);
    EXPECT_EQ(ip_rt_ioctl(SIOCADDRT, &r), -52);
    r.rt_dev = const_cast<char*>("eth0");
    EXPECT_EQ(ip_rt_ioctl(SIOCADDRT, &r), -52) << "a refused route is not answered with 0";
    EXPECT_EQ(table().size(), 2u);
}

TEST_F(Routes, OwnAddressesGoToTheLoopbackRouteAndBroadcastsToTheirNetwork) {
    ip_rt_add(0, ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0, &eth0, 0, 0);
    EXPECT_EQ(ip_rt_route(ip(10, 0, 0, 5), nullptr, nullptr), nullptr) << "no loopback route yet";
    // Adding a route on the device flagged IFF_LOOPBACK is what sets rt_loopback.
    ip_rt_add(0, ip(127, 0, 0, 0), ip(255, 0, 0, 0), 0, &lo, 0, 0);
    ASSERT_NE(rt_loopback, nullptr);
    uint32_t src = 0;
    EXPECT_EQ(ip_rt_route(ip(10, 0, 0, 5), nullptr, &src), rt_loopback);
    EXPECT_EQ(src, ip(10, 0, 0, 5));
    eth0.pa_brdaddr = ip(10, 0, 255, 255);  // outside the /24
    rtable* r = ip_rt_route(ip(10, 0, 255, 255), nullptr, &src);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->rt_dev, &eth0);
    rt_del(ip(127, 0, 0, 0), "eth0");
    EXPECT_NE(rt_loopback, nullptr) << "only routes on the named device go";
    // Removes every route of the device and must clear rt_loopback with them, or it would point at
    // a freed route.
    ip_rt_flush(&lo);
    EXPECT_EQ(rt_loopback, nullptr);
    EXPECT_EQ(table(), std::vector<std::string>{"10.0.0.0/255.255.255.0 eth0"});
}

TEST_F(Routes, Requests) {
    // One SIOCADDRT request with its expected answer. The cases share one table and run in order,
    // so routes added by earlier ones are still there for later ones.
    struct Case {
        const char* what;
        rtentry r;
        uint16_t dstFamily;
        int result;
        const char* added;  // the route's line, or null for none
    } cases[] = {
        {"unknown device", request(ip(10, 0, 0, 0), 0, 0, 0, "eth9"), 2, -14, nullptr},
        {"destination family", request(ip(10, 0, 0, 0), 0, 0, 0, nullptr), 1, -48, nullptr},
        {"network by its device", request(ip(192, 168, 7, 0), 0, ip(255, 255, 255, 0), 0, nullptr), 2, 0,
         "192.168.7.0/255.255.255.0 eth1"},
        {"no device holds it", request(ip(172, 20, 0, 0), 0, ip(255, 255, 0, 0), 0, nullptr), 2, -52, nullptr},
        {"destination bits outside the mask", request(ip(192, 168, 7, 9), 0, ip(255, 255, 255, 0), 0, "eth1"),
         2, 0, "192.168.7.0/255.255.255.0 eth1"},
        {"narrower mask", request(ip(192, 168, 7, 128), 0, ip(255, 255, 255, 128), 0, "eth1"), 2, 0,
         "192.168.7.128/255.255.255.128 eth1"},
        {"holey mask", request(ip(10, 0, 0, 0), 0, ip(255, 0, 255, 0), 0, "eth0"), 2, 0,
         "10.0.0.0/255.255.255.0 eth0"},
        {"host", request(ip(10, 0, 0, 9), 0, 0, RTF_HOST, "eth0"), 2, 0, "10.0.0.9/255.255.255.255 eth0"},
        {"gateway on a device's address", request(ip(172, 30, 0, 0), ip(192, 168, 7, 1), ip(255, 255, 0, 0),
                                                  RTF_GATEWAY, nullptr),
         2, 0, "172.30.0.0/255.255.0.0 eth1"},
        {"gateway through a route", request(0, ip(10, 0, 0, 1), 0, RTF_GATEWAY, nullptr), 2, 0,
         "0.0.0.0/0.0.0.0 via 10.0.0.1 eth0"},
    };
    ip_rt_add(0, ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0, &eth0, 0, 0);
    for (Case& c : cases) {
        // Overrides the family set by request(), so that one case can pass a wrong one.
        c.r.rt_dst.sin_family = c.dstFamily;
        std::vector<std::string> before = table();
        EXPECT_EQ(ip_rt_ioctl(SIOCADDRT, &c.r), c.result) << c.what;
        std::vector<std::string> after = table();
        if (!c.added) {
            // A refused request must leave the whole table as it was, not merely lack the new
            // route.
            EXPECT_EQ(after, before) << c.what;
            continue;
        }
        EXPECT_NE(std::find(after.begin(), after.end(), c.added), after.end()) << c.what;
    }
    // The gateway's family is checked when RTF_GATEWAY is set, and the mask's when a mask is
    // given, each failing with the same -48 as the destination's.
    rtentry gwFamily = request(0, ip(10, 0, 0, 1), 0, RTF_GATEWAY, nullptr);
    gwFamily.rt_gateway.sin_family = 0;
    EXPECT_EQ(ip_rt_ioctl(SIOCADDRT, &gwFamily), -48);
    rtentry maskFamily = request(ip(10, 0, 0, 0), 0, ip(255, 255, 255, 0), 0, "eth0");
    maskFamily.rt_genmask.sin_family = 0;
    EXPECT_EQ(ip_rt_ioctl(SIOCADDRT, &maskFamily), -48);
    // Removes the route left by the "host" case. Neither device nor mask is given, so the
    // destination alone selects it.
    rtentry kill = request(ip(10, 0, 0, 9), 0, 0, 0, nullptr);
    EXPECT_EQ(ip_rt_ioctl(SIOCDELRT, &kill), 0);
    for (const std::string& line : table())
        EXPECT_NE(line, "10.0.0.9/255.255.255.255 eth0");
    EXPECT_EQ(ip_rt_ioctl(0x890D, &kill), -14);
}

TEST(InNtoa, DottedTextInMemoryOrder) {
    EXPECT_STREQ(in_ntoa(ip(192, 168, 1, 2)), "192.168.1.2");
    // Zero bytes print as a single "0", without padding. The next check covers the longest text,
    // 15 characters and the terminator.
    EXPECT_STREQ(in_ntoa(ip(0, 10, 100, 255)), "0.10.100.255");
    EXPECT_STREQ(in_ntoa(0xFFFFFFFF), "255.255.255.255");
}

}  // namespace
