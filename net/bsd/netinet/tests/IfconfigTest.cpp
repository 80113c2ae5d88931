// The ifconfig command over "BsdSock"'s calls: BOOTP's vectors, replacing and
// adding addresses, the link-level address, and the failures with their
// lines and answers.
#include <initializer_list>
#include "net/bsd/netinet/tests/InetFixture.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "net/bsd/sys/route.h"
#include "prom/boot/BootpHooks.h"

namespace inettest {
namespace {
// Hands out the socket call table for mode 1, the one mode it accepts, and answers 1 as the open
// handle; other modes get -1 and leave the caller's pointer alone.
int bsdSockOpen(unsigned mode, void* table, KoralDriver::OpenCallback, void*) {
    if (mode != 1)
        return -1;
    *static_cast<const SocketOpTable**>(table) = &sock_ops;
    return 1;
}
KoralDriver bsdSock = {"BsdSock", nullptr, nullptr, nullptr, bsdSockOpen, nullptr, nullptr,
                       nullptr,   nullptr, nullptr, 0};
}  // namespace

// Publishes the socket driver and attaches one Ethernet port without an address, so each test sees
// the command's full effect.
class IfconfigTest : public InetTest {
protected:
    void SetUp() override {
        InetTest::SetUp();
        Koral_driverPublish(&bsdSock);
        dds_reset();
        port = attachEther(0, "\x02\x00\x00\x00\x00\x01");
        // Attaching the port may print, and the tests compare the whole text, so the record has to
        // start empty.
        kernel.printed.clear();
    }
    // Builds the vector as a C main would get it: the closing null is present but not counted in
    // argc.
    int run(std::initializer_list<const char*> words) {
        std::vector<char*> argv;
        for (const char* w : words)
            argv.push_back(const_cast<char*>(w));
        int argc = int(argv.size());
        argv.push_back(nullptr);
        return Ifconfig(argc, argv.data());
    }
    // Lists this port's addresses in the order of the global list and leaves out other interfaces
    // such as lo0. Tests with two addresses depend on that order.
    std::vector<uint32_t> inetAddresses() {
        std::vector<uint32_t> out;
        for (struct in_ifaddr* ia = TAILQ_FIRST(&in_ifaddrhead); ia; ia = TAILQ_NEXT(ia, ia_link))
            if (ia->ia_ifp == &port->ifp)
                out.push_back(ia->ia_addr.sin_addr);
        return out;
    }
    iftest::FakePort* port;
};

TEST_F(IfconfigTest, FirstCallIsSilentAndTakesTheClassMask) {
    EXPECT_EQ(run({"eth0", "inet", "10.0.0.5"}), 0);
    EXPECT_EQ(kernel.printed, "") << "the remove finds no address and says nothing";
    ASSERT_EQ(inetAddresses(), std::vector<uint32_t>{ip4(10, 0, 0, 5)});
    EXPECT_EQ(firstInet(&port->ifp)->ia_sockmask.sin_addr, ip4(255, 0, 0, 0));
}

TEST_F(IfconfigTest, BootpVectorSetsAddressBroadcastAndMask) {
    EXPECT_EQ(run({"eth0", "inet", "10.9.0.2", "broadcast", "10.9.0.255", "netmask", "255.255.255.0"}), 0);
    EXPECT_EQ(kernel.printed, "");
    struct in_ifaddr* ia = firstInet(&port->ifp);
    ASSERT_NE(ia, nullptr);
    EXPECT_EQ(ia->ia_addr.sin_addr, ip4(10, 9, 0, 2));
    EXPECT_EQ(ia->ia_sockmask.sin_addr, ip4(255, 255, 255, 0));
    EXPECT_EQ(ia->ia_broadaddr.sin_addr, ip4(10, 9, 0, 255));
    EXPECT_EQ(run({"lo0", "inet", "127.0.0.1"}), 0);
    EXPECT_EQ(firstInet(&loif)->ia_addr.sin_addr, ip4(127, 0, 0, 1));
}

TEST_F(IfconfigTest, RoutingSocketHearsTheAddressAndRouteFindsThePort) {
    // The listener must exist before the command runs, or it would miss the messages.
    int listener = dds_socket(AF_ROUTE, SOCK_RAW, 0);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(run({"eth0", "inet", "10.9.0.2", "broadcast", "10.9.0.255", "netmask", "255.255.255.0"}), 0);
    std::vector<int> types;
    char buffer[1024];
    // Each receive yields one message, and the loop ends when nothing is left and the call gives 0
    // or less. Just the first two types are fixed below; further messages are allowed.
    for (int n; (n = dds_recv(listener, buffer, sizeof buffer, 0)) > 0;)
        types.push_back(reinterpret_cast<struct rt_msghdr*>(buffer)->rtm_type);
    ASSERT_GE(types.size(), 2u);
    EXPECT_EQ(types[0], RTM_NEWADDR);
    EXPECT_EQ(types[1], RTM_ADD);
    dds_close(listener);

    const char* words[] = {"add", "10.20.0.0/16", "-interface", "eth0", nullptr};
    ASSERT_EQ(Route(4, const_cast<char**>(words)), 0) << kernel.printed;
    struct sockaddr_in dst = in_sockaddr(ip4(10, 20, 3, 4));
    struct rtentry* rt = _rtalloc1(sintosa(&dst), 0, 0);
    ASSERT_NE(rt, nullptr);
    EXPECT_EQ(rt->rt_ifp, &port->ifp);
    _rtfree(rt);
}

TEST_F(IfconfigTest, SecondCallReplacesAliasAddsBeside) {
    ASSERT_EQ(run({"eth0", "inet", "10.0.0.5"}), 0);
    // A plain inet call first removes the address already there. With alias that removal is
    // skipped, and with -alias the named address goes and nothing is added.
    ASSERT_EQ(run({"eth0", "inet", "10.0.0.6"}), 0);
    EXPECT_EQ(inetAddresses(), std::vector<uint32_t>{ip4(10, 0, 0, 6)});
    ASSERT_EQ(run({"eth0", "inet", "192.168.7.7", "alias"}), 0);
    EXPECT_EQ(inetAddresses(), (std::vector<uint32_t>{ip4(10, 0, 0, 6), ip4(192, 168, 7, 7)}));
    ASSERT_EQ(run({"eth0", "inet", "192.168.7.7", "-alias"}), 0);
    EXPECT_EQ(inetAddresses(), std::vector<uint32_t>{ip4(10, 0, 0, 6)});
    EXPECT_EQ(kernel.printed, "");
}

TEST_F(IfconfigTest, EtherSetsTheLinkAddressAndRemovesNothing) {
    ASSERT_EQ(run({"eth0", "inet", "10.0.0.5"}), 0);
    EXPECT_EQ(run({"eth0", "ether", "2:0:0:aa:bb:cc"}), 0);
    // The octets are hexadecimal and need no leading zero: "2" becomes 0x02. The text used below
    // has five octets instead of six and must leave this address unchanged.
    EXPECT_EQ(memcmp(port->enaddr, "\x02\x00\x00\xaa\xbb\xcc", 6), 0);
    EXPECT_EQ(inetAddresses(), std::vector<uint32_t>{ip4(10, 0, 0, 5)});
    EXPECT_EQ(kernel.printed, "");
    // The request still goes out, empty, and the interface layer refuses it.
    EXPECT_EQ(run({"eth0", "ether", "2:0:0:aa:bb"}), 1);
    EXPECT_EQ(kernel.printed, "malformed ether address\nioctl (SIOCAIFADDR)");
    EXPECT_EQ(memcmp(port->enaddr, "\x02\x00\x00\xaa\xbb\xcc", 6), 0);
}

TEST_F(IfconfigTest, FailuresPrintTheirLineAndAnswerOne) {
    // Gives every failing call an address to lose: bad arguments have to be found before the old
    // address is removed.
    ASSERT_EQ(run({"eth0", "inet", "10.0.0.5"}), 0);
    struct {
        std::initializer_list<const char*> words;
        const char* line;
    } cases[] = {
        {{"eth0", "inet", "10.0.0.9", "netmask"}, "netmask requires argument\n"},
        {{"eth7", "up"}, "interface eth7 does not exist"},
        {{"eth0", "inet", "10.0.0.300"}, "10.0.0.300: bad value\n"},
        {{"eth0", "inet", "10.0.0.9", "netmask", "255.0.x.0"}, "255.0.x.0: bad value\n"},
    };
    for (auto& c : cases) {
        // The expected lines are compared with the whole record, so the text of the previous case
        // must go first.
        kernel.printed.clear();
        EXPECT_EQ(run(c.words), 1) << c.line;
        EXPECT_EQ(kernel.printed, c.line);
        EXPECT_EQ(inetAddresses(), std::vector<uint32_t>{ip4(10, 0, 0, 5)}) << "old address kept: " << c.line;
    }
    kernel.printed.clear();
    // An explicit removal reports a missing address, whereas the removal that precedes a plain
    // inet call stays silent about it.
    EXPECT_EQ(run({"eth0", "inet", "10.0.0.8", "-alias"}), 1) << "removing an address the port lacks";
    EXPECT_EQ(kernel.printed, "ioctl (SIOCDIFADDR)");
}

TEST_F(IfconfigTest, FlagsMtuAndStatus) {
    EXPECT_EQ(run({"eth0", "up"}), 0);
    EXPECT_TRUE(port->ifp.if_flags & IFF_UP);
    // One call may carry several flag words, and each takes effect.
    EXPECT_EQ(run({"eth0", "down", "link0"}), 0);
    EXPECT_FALSE(port->ifp.if_flags & IFF_UP);
    EXPECT_TRUE(port->ifp.if_flags & IFF_LINK0);
    // Numbers may be hexadecimal: 0x578 is 1280 + 112 + 8 = 1400.
    EXPECT_EQ(run({"eth0", "mtu", "0x578"}), 0);
    EXPECT_EQ(port->ifp.if_mtu, 1400u);
    EXPECT_EQ(kernel.printed, "tcp_ctlinput: called\nraw_raw_ctlinput: called\n") << "the protocols hear of it";
    kernel.printed.clear();
    // A refused MTU is only a warning, so the command still answers 0, unlike the address
    // failures.
    EXPECT_EQ(run({"eth0", "mtu", "10"}), 0);
    EXPECT_EQ(kernel.printed, "ioctl: warning (set mtu)\n");
    kernel.printed.clear();
    EXPECT_EQ(run({"eth0"}), 0);
    EXPECT_EQ(kernel.printed, "trying ifconfig(status), NIY\n");
    kernel.printed.clear();
    // Without arguments the status line is printed once for each interface.
    EXPECT_EQ(Ifconfig(0, nullptr), 0);
    EXPECT_EQ(kernel.printed, "trying ifconfig(status), NIY\ntrying ifconfig(status), NIY\n") << "eth0 and lo0";
    kernel.printed.clear();
    // A family for which no socket can be opened ends the command with 1 before any address is
    // handled.
    EXPECT_EQ(run({"eth0", "atalk", "1.2"}), 1);
    EXPECT_EQ(kernel.printed, "ifconfig: can not open socket");
}
}  // namespace inettest
