// The route command against the real routing socket: its console lines and
// the bytes a second routing socket reads.
#include "net/bsd/commands/Route.h"
#include "net/bsd/routing/tests/RouteFixture.h"
#include "net/bsd/socket/socktab.h"

namespace routetest {

// Each test hands the command its arguments through route, then compares the answer, the text left
// in kernel.printed and, where a listener is open, the message that a second routing socket
// receives. The listener has to be opened before the command runs, or the message has no one to go
// to. lookup then shows what the table holds, which the message alone does not prove.
class RouteCommand : public RouteTest {
protected:
    // args[0] is the verb, with no program name before it. The console text is cleared first, so
    // kernel.printed holds the lines of this call alone. The arguments are string literals with
    // const cast away, so Route must not write into them. Sockets are counted on both sides of the
    // call, which also catches one left open on a failing path; a listener held by the test is in
    // both counts.
    int route(std::vector<const char*> args) {
        kernel.printed.clear();
        int before = openSockets();
        int answer = Route(int(args.size()), const_cast<char**>(args.data()));
        EXPECT_EQ(openSockets(), before) << "the socket table is left as it was";
        return answer;
    }
    int openSockets() {
        int n = 0;
        for (int i = 0; i < maxsockets; i++)
            n += socktab[i].so != nullptr;
        return n;
    }
};

// Add, repeated add, delete and repeated delete run in order, each relying on the table the step
// before it left. The first message is pinned by value: 92 bytes of header, 16 of destination, 16
// of gateway and 4 of netmask make 128.
TEST_F(RouteCommand, AddsTheDefaultRouteWithTheGoldenMessage) {
    int listener = routeSocket();
    ASSERT_EQ(route({"add", "default", "10.1.2.1"}), 0);
    EXPECT_EQ(kernel.printed, "rtmsg:send sent 128 of 128\nadd net default: gateway 10.1.2.1\n");
    Bytes m = read(listener);
    ASSERT_EQ(m.size(), 128u);
    const struct rt_msghdr* h = header(m);
    EXPECT_EQ(h->rtm_msglen, 128);
    EXPECT_EQ(h->rtm_version, 5);
    EXPECT_EQ(h->rtm_type, RTM_ADD);
    // 0x843 is RTF_STATIC (0x800), RTF_DONE (0x40), RTF_GATEWAY (2) and RTF_UP (1).
    EXPECT_EQ(h->rtm_flags, 0x843);
    // Bits 1, 2 and 4 stand for destination, gateway and netmask, and the addresses follow the
    // header in that bit order.
    EXPECT_EQ(h->rtm_addrs, 7);
    EXPECT_EQ(h->rtm_errno, 0);
    EXPECT_EQ(Bytes(m.begin() + 92, m.begin() + 108), inet(0, 0, 0, 0));
    EXPECT_EQ(Bytes(m.begin() + 108, m.begin() + 124), inet(10, 1, 2, 1));
    // The default route's mask has no mask bytes: its length byte is 2, and two zeros pad it to a
    // multiple of 4.
    EXPECT_EQ(Bytes(m.begin() + 124, m.end()), (Bytes{2, 2, 0, 0}));
    int seq = h->rtm_seq;

    ASSERT_EQ(route({"add", "default", "10.1.2.1"}), -1) << "a failed request answers -1";
    EXPECT_EQ(kernel.printed, "writing to routing socket\nadd net default: gateway 10.1.2.1: porting unknown \n");
    // A refused request reaches the listener too, with the error inside, so an RTM_ADD message
    // means a new route only when rtm_errno is 0.
    m = read(listener);
    EXPECT_EQ(header(m)->rtm_seq, seq + 1) << "the sequence survives between calls";
    EXPECT_EQ(header(m)->rtm_errno, osErrExists);

    ASSERT_EQ(route({"delete", "default", "10.1.2.1"}), 0);
    EXPECT_EQ(kernel.printed, "rtmsg:send sent 128 of 128\ndelete net default: gateway 10.1.2.1\n");
    EXPECT_EQ(lookup(99, 0, 0, 1), nullptr);
    ASSERT_EQ(route({"delete", "default", "10.1.2.1"}), -1);
    EXPECT_EQ(kernel.printed, "writing to routing socket\ndelete net default: gateway 10.1.2.1: not in table\n");
}

TEST_F(RouteCommand, APrefixDestinationWithoutStatic) {
    int listener = routeSocket();
    ASSERT_EQ(route({"add", "10.2.0.0/16", "10.1.2.1", "-nostatic"}), 0);
    EXPECT_EQ(kernel.printed, "newroute switch on -\nrtmsg:send sent 132 of 132\nadd net 10.2.0.0/16: gateway 10.1.2.1\n");
    Bytes m = read(listener);
    ASSERT_EQ(m.size(), 132u);
    // RTF_STATIC is absent because of -nostatic. RTF_DONE is not the command's flag: the kernel
    // sets it on a message it has handled.
    EXPECT_EQ(header(m)->rtm_flags, RTF_UP | RTF_GATEWAY | RTF_DONE);
    EXPECT_EQ(Bytes(m.begin() + 92, m.begin() + 108), inet(10, 2, 0, 0));
    // Four bytes before the address and two mask bytes give the length 6. Padded to 8, the mask
    // brings the message to 92 + 16 + 16 + 8 = 132.
    EXPECT_EQ(Bytes(m.begin() + 124, m.end()), (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0, 0}));
    struct rtentry* rt = lookup(10, 2, 9, 9);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(memcmp(rt_key(rt), inet(10, 2, 0, 0).data(), 16), 0);
}

// Network destinations in their forms: the message's destination and
// netmask, and the route that a probe inside the network finds.
TEST_F(RouteCommand, NetworkDestinationForms) {
    // The cases are an interface as gateway, a mask derived from the destination, and a mask given
    // after a destination without -net. A mask from -netmask carries family 2 in its second byte,
    // a derived one 0. The interface case is 172 bytes long because its gateway is a 56-byte
    // link-level address: 92 + 16 + 56 + 8.
    const struct {
        std::vector<const char*> args;
        const char* printed;
        Bytes dst, mask;
        int flags;
    } cases[] = {
        {{"add", "-net", "10.20.0.0", "-netmask", "255.255.0.0", "-interface", "eth0"},
         "newroute switch on -\nnewroute K_NET\nCALLING inet_network\nnewroute switch on -\nnewroute K_NETMASK\n"
         "newroute switch on -\nnewroute K_IFACE\nrtmsg:send sent 172 of 172\nadd net 10.20.0.0: gateway eth0\n",
         inet(10, 20, 0, 0), {6, 2, 0, 0, 0xFF, 0xFF, 0, 0}, RTF_UP | RTF_STATIC},
        {{"add", "-net", "10.30.0.0", "10.1.2.1"},
         "newroute switch on -\nnewroute K_NET\nCALLING inet_network\nrtmsg:send sent 132 of 132\n"
         "add net 10.30.0.0: gateway 10.1.2.1\n",
         inet(10, 30, 0, 0), {6, 0, 0, 0, 0xFF, 0xFF, 0, 0}, RTF_UP | RTF_GATEWAY | RTF_STATIC},
        {{"add", "10.40.1.0", "10.1.2.1", "-netmask", "255.255.255.0"},
         "CALLING inet_lnaof\nnewroute switch on -\nnewroute K_NETMASK\nrtmsg:send sent 132 of 132\n"
         "add net 10.40.1.0: gateway 10.1.2.1\n",
         inet(10, 40, 1, 0), {7, 2, 0, 0, 0xFF, 0xFF, 0xFF, 0}, RTF_UP | RTF_GATEWAY | RTF_STATIC},
    };
    int listener = routeSocket();
    for (auto& c : cases) {
        ASSERT_EQ(route(c.args), 0) << kernel.printed;
        EXPECT_EQ(kernel.printed, c.printed);
        Bytes m = read(listener);
        // 112 is the 108 bytes up to the gateway plus one padded unit, so the gateway's length
        // byte at 108 can be read below.
        ASSERT_GE(m.size(), 112u);
        EXPECT_EQ(header(m)->rtm_flags, c.flags | RTF_DONE);
        EXPECT_EQ(Bytes(m.begin() + 92, m.begin() + 108), c.dst) << c.printed;
        // The mask's place depends on the gateway's length, rounded up to 4: a 16-byte gateway
        // puts it at 124, the 56-byte one at 164.
        size_t maskAt = 108 + ((m[108] + 3) & ~3);
        EXPECT_EQ(Bytes(m.begin() + maskAt, m.end()), c.mask) << c.printed;
        // Bytes 4 to 6 of the socket address are the first three of the IP address, so the first
        // case probes 10.20.0.9.
        struct rtentry* rt = lookup(c.dst[4], c.dst[5], c.dst[6], 9);
        ASSERT_NE(rt, nullptr) << c.printed;
        EXPECT_EQ(Bytes(reinterpret_cast<uint8_t*>(rt_key(rt)), reinterpret_cast<uint8_t*>(rt_key(rt)) + 16), c.dst);
        EXPECT_EQ(rt->rt_ifp, &eth0->ifp);
    }
}

// A netmask does not make the route a network route: with -host it stays a host route.
TEST_F(RouteCommand, ANetmaskLeavesAHostRouteAHost) {
    int listener = routeSocket();
    // The mask is still sent, as the 132 bytes show; without it the message would be 124 long.
    // Only RTF_HOST keeps the route a host route.
    ASSERT_EQ(route({"add", "-host", "10.9.8.6", "10.1.2.1", "-netmask", "255.255.255.0"}), 0);
    EXPECT_EQ(kernel.printed,
              "newroute switch on -\nnewroute K_HOST\nnewroute switch on -\nnewroute K_NETMASK\n"
              "rtmsg:send sent 132 of 132\nadd host 10.9.8.6: gateway 10.1.2.1\n");
    Bytes m = read(listener);
    EXPECT_EQ(header(m)->rtm_flags, RTF_UP | RTF_GATEWAY | RTF_HOST | RTF_STATIC | RTF_DONE);
}

TEST_F(RouteCommand, OptionsAndTheirDebugLines) {
    int listener = routeSocket();
    // The unknown -bogus prints a syntax line but does not stop the request, so the answer is 0.
    // The number after -mtu may be hexadecimal: 0x500 is 1280.
    ASSERT_EQ(route({"add", "-host", "10.9.8.7", "10.1.2.1", "-lock", "-mtu", "0x500", "-hopcount", "3", "-bogus"}), 0);
    EXPECT_EQ(kernel.printed,
              "newroute switch on -\nnewroute K_HOST\nnewroute switch on -\nnewroute K_LOCK\n"
              "newroute switch on -\nnewroute a lot ...\nnewroute switch on -\nnewroute a lot ...\n"
              "newroute switch on -\nRoute: bad syntax\nrtmsg:send sent 124 of 124\n"
              "add host 10.9.8.7: gateway 10.1.2.1\n");
    Bytes m = read(listener);
    const struct rt_msghdr* h = header(m);
    EXPECT_EQ(h->rtm_flags, RTF_UP | RTF_GATEWAY | RTF_HOST | RTF_STATIC | RTF_DONE);
    EXPECT_EQ(h->rtm_inits, u_long(RTV_MTU | RTV_HOPCOUNT));
    EXPECT_EQ(h->rtm_rmx.rmx_locks, u_long(RTV_MTU)) << "-lock locks the next metric only";
    EXPECT_EQ(h->rtm_rmx.rmx_mtu, 0x500u);
    // Reads the metric from the route in the table, which shows that it was stored and not just
    // echoed in the message.
    EXPECT_EQ(lookup(10, 9, 8, 7)->rt_rmx.rmx_hopcount, 3u);

    ASSERT_EQ(route({"add", "10.3.0.0", "10.1.2.1", "-netmask"}), 0) << "an option missing its value is ignored";
    EXPECT_EQ(kernel.printed, "CALLING inet_lnaof\nnewroute switch on -\nnewroute K_NETMASK\nRoute: bad syntax\n"
                              "rtmsg:send sent 132 of 132\nadd net 10.3.0.0: gateway 10.1.2.1\n");
}

TEST_F(RouteCommand, FlagAndAddressOptions) {
    int listener = routeSocket();
    // -ifa adds a fourth address of 16 bytes: 92 + 16 + 16 + 8 + 16 = 148. It comes after the
    // netmask because its bit in rtm_addrs is the higher one.
    ASSERT_EQ(route({"add", "-cloning", "-reject", "10.4.0.0", "10.1.2.1", "-ifa", "10.1.2.3"}), 0);
    EXPECT_EQ(kernel.printed, "newroute switch on -\nnewroute K_CLONING\nnewroute switch on -\nnewroute K_REJECT\n"
                              "CALLING inet_lnaof\nnewroute switch on -\nnewroute K_IFA\n"
                              "rtmsg:send sent 148 of 148\nadd net 10.4.0.0: gateway 10.1.2.1\n");
    Bytes m = read(listener);
    ASSERT_EQ(m.size(), 148u);
    EXPECT_EQ(header(m)->rtm_flags, RTF_UP | RTF_GATEWAY | RTF_STATIC | RTF_CLONING | RTF_REJECT | RTF_DONE);
    EXPECT_EQ(header(m)->rtm_addrs, RTA_DST | RTA_GATEWAY | RTA_NETMASK | RTA_IFA);
    EXPECT_EQ(Bytes(m.begin() + 124, m.begin() + 132), (Bytes{6, 0, 0, 0, 0xFF, 0xFF, 0, 0})) << "a class-B-like network";
    EXPECT_EQ(Bytes(m.begin() + 132, m.end()), inet(10, 1, 2, 3));
}

TEST_F(RouteCommand, RefusedCalls) {
    // Too few arguments and an unsupported verb are refused before anything is written to a
    // routing socket, so no rtmsg or writing line is printed.
    EXPECT_EQ(route({"add"}), -1);
    EXPECT_EQ(kernel.printed, "Route: bad syntax\nRoute: too few args\n");
    EXPECT_EQ(route({"get", "default"}), -1);
    EXPECT_EQ(kernel.printed, "Route: NIY\n");
    EXPECT_EQ(route({"add", "default", "gateway.example"}), -1);
    EXPECT_EQ(kernel.printed, "CALLING gethostbyname\nwriting to routing socket\n"
                              "add net default: gateway gateway.example: porting unknown \n")
        << "an unresolved gateway is 0.0.0.0, which no interface reaches";
    EXPECT_EQ(route({"add", "-sa", "1102aabb", "10.1.2.1"}), -1);
    EXPECT_NE(kernel.printed.find("newroute K_SA\n"), std::string::npos);
    // A link-level destination belongs to a family without a routing table, hence the same text as
    // for deleting an absent route.
    EXPECT_EQ(route({"add", "-link", "x", "y"}), -1);
    EXPECT_EQ(kernel.printed, "newroute switch on -\nnewroute K_LINK\nCALLING MISSING link_addr !!!\n"
                              "CALLING MISSING link_addr !!!\nwriting to routing socket\n"
                              "add host x: gateway y: not in table\n");
}

// The open callback answers -1 and hands out no operation table, so creating the socket fails. The
// command then returns the negated error itself and not the plain -1 of its other failures.
TEST_F(RouteCommand, WithoutASocketTheSocketCallsAnswerIsReturned) {
    dds_reset();
    bsdSock.open = [](unsigned, void*, KoralDriver::OpenCallback, void*) { return -1; };
    EXPECT_EQ(route({"add", "default", "10.1.2.1"}), -osErrServiceMissing);
}

}  // namespace routetest
