// Route requests of the driver socket client (ioctl 0x890B and 0x890C)
// through "sockDrv" on the real routing socket of "RoutingTable", with the
// test domain routed over "eth0" (10.1.2.3/24); a second routing socket
// reads what each request did.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "net/bsddrv/tests/HostedStack.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/routing/nf.h"
#include "net/bsddrv/tests/ClientRoutes.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/OsErrno.h"

// The counter and configIP sit outside the unnamed namespace and so have external linkage; moved
// inside it, other translation units could no longer link to them.
int configIPRuns;
void configIP(void*) { ++configIPRuns; }

namespace {
using namespace clientroutes;
using Bytes = std::vector<uint8_t>;

class RouteSocketStack : public testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one started stack and a route left behind
    // by one test stays visible to the next.
    static void SetUpTestSuite() {
        HostedStack::start();
        driverSocketResetForTest();
    }
    // The cast works only because the driver record is the first thing in ExportingDriver. The
    // lookup result is used without a check, so the stack must have been started first.
    static const struct nf* table() {
        auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("RoutingTable"));
        return static_cast<const struct nf*>(owner->exports);
    }
    // The route to a host, as rtalloc1 finds it (its flags; 0 when none).
    static u_long routeFlags(const char* dotted) {
        struct sockaddr_in dst = {sizeof dst, AF_INET, 0, inet_addr(dotted), {}};
        // rtalloc1 returns the entry with a reference held, so the flags are copied out before
        // rtfree gives that reference back.
        struct rtentry* rt = table()->rtalloc1(reinterpret_cast<struct sockaddr*>(&dst), 0, 0);
        if (rt == nullptr)
            return 0;
        u_long flags = rt->rt_flags;
        table()->rtfree(rt);
        return flags;
    }
    // Does one receive of at most 512 bytes. An error and an empty queue both give an empty
    // vector, so callers check for that before they read the header.
    static Bytes next(int s) {
        Bytes buffer(512);
        int n = KoralDriverSocket_recv(s, buffer.data(), int(buffer.size()), 0);
        buffer.resize(n > 0 ? n : 0);
        return buffer;
    }
    static int seqOf(const Bytes& m) { return reinterpret_cast<const struct rt_msghdr*>(m.data())->rtm_seq; }
};

TEST_F(RouteSocketStack, TheRoutingDomainAndTheTestInterfaceAreUp) {
    EXPECT_EQ(HostedStack::startOutput.find("rn_init"), std::string::npos) << HostedStack::startOutput;
    EXPECT_NE(table()->ifunit("eth0"), nullptr);
    // Exact equality with RTF_UP also proves that the GATEWAY, HOST and STATIC bits are absent,
    // which is how later checks tell this route from added ones.
    EXPECT_EQ(routeFlags("10.1.2.77"), u_long(RTF_UP)) << "the interface route";
    EXPECT_NE(table()->rt_tables[AF_INET], nullptr);
}

TEST_F(RouteSocketStack, AddsAndDeletesReachTheTableAndEveryRoutingSocket) {
    int s = KoralDriverSocket_socket(2, 2, 0);
    // Opened before the first request, because a routing socket only receives messages sent while
    // it exists.
    int listener = KoralDriverSocket_socket(AF_ROUTE, SOCK_RAW, 0);
    ASSERT_GE(listener, 0);
    // Destination and mask stay zero, which makes this the default route.
    ClientRoute deflt = {};
    deflt.gateway = address("10.1.2.1", 0);
    deflt.flags = 0x1 | 0x2;
    ClientRoute host = {};
    host.destination = address("10.1.2.9", 0);
    host.gateway = address("10.1.2.1", 0);
    host.mask = address("255.255.255.255", 0);
    host.flags = 0x1 | 0x2 | 0x4;
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x890B, &deflt), 0);
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x890B, &host), 0);
    EXPECT_EQ(routeFlags("10.1.2.9"), u_long(RTF_UP | RTF_GATEWAY | RTF_HOST | RTF_STATIC));
    EXPECT_EQ(routeFlags("99.1.1.1"), u_long(RTF_UP | RTF_GATEWAY | RTF_STATIC));

    Bytes first = next(listener);
    ASSERT_FALSE(first.empty());
    // Later messages are checked relative to this number, so the test does not depend on how many
    // requests came before.
    int seq = seqOf(first);
    uint32_t gw = inet_addr("10.1.2.1");
    // 0x843 is STATIC 0x800, DONE 0x40, GATEWAY 0x2 and UP 0x1. The address mask 0x7 announces
    // destination, gateway and netmask, in that order.
    EXPECT_EQ(first, routeMessage(1, seq, 0x843, 0x7, {0, gw, 0})) << "the client's message, DONE set";
    EXPECT_EQ(next(listener),
              routeMessage(1, seq + 1, 0x847, 0x7, {inet_addr("10.1.2.9"), gw, inet_addr("255.255.255.255")}));

    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x890C, &host), 0);
    // Only destination and gateway are present (0x3): a host route's report has no netmask.
    EXPECT_EQ(next(listener), routeMessage(2, seq + 2, 0x846, 0x3, {inet_addr("10.1.2.9"), gw}))
        << "the deleted route's report: its flags without UP";
    EXPECT_EQ(routeFlags("10.1.2.9"), u_long(RTF_UP)) << "back to the interface route";
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x890C, &deflt), 0);
    // The mask bits promise three addresses but only two are passed. The short zero mask is
    // appended by hand, and the length in the first byte is then corrected to match.
    Bytes report = routeMessage(2, seq + 3, 0x842, 0x7, {0, gw});
    report.insert(report.end(), 4, 0);  // the zero mask takes 4 bytes
    report[0] = uint8_t(report.size());
    EXPECT_EQ(next(listener), report);
    EXPECT_EQ(routeFlags("99.1.1.1"), 0u);

    // A network route: its delete carries no netmask, so no route matches.
    ClientRoute net = {};
    net.destination = address("10.5.0.0", 0);
    net.gateway = address("10.1.2.1", 0);
    net.mask = address("255.255.0.0", 0);
    net.flags = 0x1 | 0x2;
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x890B, &net), 0);
    // Takes the add's message off the queue, so that the next read returns the answer to the
    // delete.
    next(listener);
    HostedPorts::consoleOutput().clear();
    // The client sees a plain -1; the actual error number is only found in the message echoed to
    // the routing sockets.
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x890C, &net), -1);
    Bytes echo = next(listener);
    ASSERT_FALSE(echo.empty());
    EXPECT_EQ(reinterpret_cast<const struct rt_msghdr*>(echo.data())->rtm_errno, osErrNoSuchProcess);
    // The default route is gone by now, so nothing leads to 40.0.0.1.
    ClientRoute far = deflt;
    far.gateway = address("40.0.0.1", 0);
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x890B, &far), -1) << "no interface reaches the gateway";
    // Holds what both failing requests printed, since the output was last cleared just before the
    // delete.
    EXPECT_EQ(HostedPorts::consoleOutput(),
              "NativeSock: error writing to routing socket\n\rwriting to routing socket\n\r")
        << "the console adds returns";
    EXPECT_EQ(KoralDriverSocket_close(listener), 0);
    EXPECT_EQ(KoralDriverSocket_close(s), 0);
}

}  // namespace
