// The ported ifconfig and route commands on the whole stack, reached as
// BOOTP reaches them: argument vectors, the driver socket client and the
// stack's ioctls; the interface listing is compared with a golden text.
#include <string.h>
#include <initializer_list>
#include <string>
#include <vector>
#include "net/linux/commands/ap.h"
#include "net/linux/include/route.h"
#include "net/linux/sockdrv/SockDrv.h"
#include "net/linux/tests/DeviceFixture.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// An argument vector ending with a null entry, as BOOTP builds them.
struct Vector {
    // Owns the text that argv points into, so argv is valid only while this object lives. A copied
    // Vector would still point at the strings of the original.
    std::vector<std::string> words;
    std::vector<char*> argv;
    Vector(std::initializer_list<const char*> list) : words(list.begin(), list.end()) {
        // Pointers are taken only after words is complete, because a later growth of the vector
        // could move the strings.
        for (auto& w : words)
            argv.push_back(&w[0]);
        argv.push_back(nullptr);
    }
    // The closing null entry is not counted, as with the argc of main.
    int argc() const { return int(words.size()); }
};

// v lives until the command returns, so the command may read and even write its arguments, but
// must not keep pointers to them.
int run(int (*command)(int, char**), std::initializer_list<const char*> words) {
    Vector v(words);
    return command(v.argc(), v.argv.data());
}

class Commands : public DeviceLayer {
public:
    void SetUp() override {
        DeviceLayer::SetUp();
        // This only provides the driver. The interface exists for the stack once a test runs
        // "ifconfig teth0 add".
        port("teth0");
    }
    void TearDown() override {
        // Routes are global and point to devices, so they go before the base class takes the
        // devices down. Each pass must remove the head entry or the loop would not end.
        while (rt_base)
            rt_del(rt_base->rt_dst, nullptr);
        DeviceLayer::TearDown();
    }
    // Each command closes the socket it opened.
    int ifc(std::initializer_list<const char*> words) {
        // The count is compared around the single command, so a leak is reported at the command
        // that caused it, even when it fails halfway.
        int before = sockets_in_use;
        int result = run(ifconfig, words);
        EXPECT_EQ(sockets_in_use, before) << "socket left open";
        return result;
    }
    int rt(std::initializer_list<const char*> words) {
        int before = sockets_in_use;
        int result = run(route, words);
        EXPECT_EQ(sockets_in_use, before) << "socket left open";
        return result;
    }
    // The interface up with the address BOOTP would give it.
    void configure() {
        // The order matters: "add" creates the interface, the second command gives it an address
        // and brings it up, and the route then needs an interface on that network. A failed ASSERT
        // leaves only configure(), and the calling test goes on.
        ASSERT_EQ(ifc({"ifconfig", "teth0", "add"}), 0);
        ASSERT_EQ(ifc({"ifconfig", "teth0", "10.0.0.5", "broadcast", "10.0.0.255", "netmask", "255.255.255.0",
                       "multicast"}),
                  0);
        ASSERT_EQ(rt({"route", "add", "-net", "10.0.0.0", "netmask", "255.255.255.0"}), 0);
    }
    // Compares destination and mask exactly, with no longest-prefix search: (0, 0) finds the
    // default route, and a host route needs the mask 0xFFFFFFFF.
    static rtable* routeTo(uint32_t dst, uint32_t mask) {
        for (rtable* r = rt_base; r; r = r->rt_next)
            if (r->rt_dst == dst && r->rt_mask == mask)
                return r;
        return nullptr;
    }
};

TEST_F(Commands, ListingOfAnEthernetPortAndLoopback) {
    configure();
    ASSERT_EQ(ifc({"ifconfig", "lo", "add"}), 0);
    ASSERT_EQ(ifc({"ifconfig", "lo", "127.0.0.1", "broadcast", "127.255.255.255", "netmask", "255.0.0.0"}), 0);
    port("teth1");
    ASSERT_EQ(ifc({"ifconfig", "teth1", "add"}), 0);
    ASSERT_EQ(ifc({"ifconfig", "teth1", "down"}), 0);  // listed only with -a
    // Drops whatever the setup commands printed, so the comparison sees the listing alone.
    clearConsole();
    ASSERT_EQ(ifc({"ifconfig"}), 0);
    // The hardware address is printed in hex without padding and with a colon after each byte, so
    // 0x02 becomes "2:". The loopback text below has no interrupt line.
    const std::string teth0 =
        "teth0  Link encap:ETHTITLE  HWaddr 2:0:5e:10:0:1:\n"
        "          inet addr:10.0.0.5  Bcast:10.0.0.255  Mask:255.255.255.0\n"
        "          UP BROADCAST RUNNING  MTU:1500  Metric:1\n"
        "          RX packets:0 errors:0 dropped:0 overruns:0\n"
        "          TX packets:0 errors:0 dropped:0 overruns:0\n"
        "          Interrupt:0 Base address:0x0 \n"
        "\n";
    const std::string lo =
        "lo  Link encap:ETHTITLE  HWaddr 0:0:0:0:0:0:\n"
        "          inet addr:127.0.0.1  Bcast:127.255.255.255  Mask:255.0.0.0\n"
        "          UP BROADCAST LOOPBACK RUNNING  MTU:4082  Metric:1\n"
        "          RX packets:0 errors:0 dropped:0 overruns:0\n"
        "          TX packets:0 errors:0 dropped:0 overruns:0\n"
        "\n";
    EXPECT_EQ(console(), lo + teth0) << "the newest interface first";

    // The interface list holds interfaces that are up; a named one is
    // listed whatever its state.
    clearConsole();
    ASSERT_EQ(ifc({"ifconfig", "-a"}), 0);
    EXPECT_EQ(console(), lo + teth0);
    clearConsole();
    ASSERT_EQ(ifc({"ifconfig", "teth1"}), 0);
    EXPECT_NE(console().find("teth1  Link encap:ETHTITLE"), std::string::npos) << console();
    EXPECT_NE(console().find("          [NO FLAGS]  MTU:1500"), std::string::npos) << console();
    clearConsole();
    // An unknown name is reported on the console, yet the command still returns 0.
    ASSERT_EQ(ifc({"ifconfig", "teth9"}), 0);
    EXPECT_EQ(console(), "teth9: unknown interface.\n");
}

// "HostServer" reads the interface list these commands configured.
TEST_F(Commands, HostServerKnowsTheLoopbackAddress) {
    configure();
    ASSERT_EQ(ifc({"ifconfig", "lo", "add"}), 0);
    ASSERT_EQ(ifc({"ifconfig", "lo", "127.0.0.1", "broadcast", "127.255.255.255", "netmask", "255.0.0.0"}), 0);
    KoralDriver* host = Koral_driverLookup("HostServer");
    ASSERT_NE(host, nullptr);
    for (auto [text, answer] : {std::pair<const char*, int>{"127.0.0.1", 1}, {"10.0.0.5", 1}, {"10.9.9.9", 0}}) {
        // Slot 0 selects the query, slot 1 carries the address of the text and slot 2 receives the
        // answer. It starts at -1, so an answer of 0 proves that the driver wrote it.
        int request[3] = {2, int(reinterpret_cast<intptr_t>(text)), -1};
        EXPECT_EQ(host->control(0, 0, request), 0) << text;
        EXPECT_EQ(request[2], answer) << text;
    }
}

TEST_F(Commands, IfconfigVectors) {
    EXPECT_EQ(ifc({"ifconfig", "teth2", "add"}), 1) << "no driver published under that name";
    // Two lines appear because both sides report: the stack names the missing driver, then the
    // command names the ioctl that failed.
    EXPECT_EQ(console(), "IP: could not find driver teth2\nSIOCSIFADEV: \n");
    configure();
    device* dev = dev_get("teth0");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->pa_addr, ip(10, 0, 0, 5));
    EXPECT_EQ(dev->pa_brdaddr, ip(10, 0, 0, 255));
    EXPECT_EQ(dev->pa_mask, ip(255, 255, 255, 0));
    EXPECT_EQ(dev->flags & (IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST),
              IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST);

    // One vector can carry many options, and all of them take effect, including the two that clear
    // flags.
    EXPECT_EQ(ifc({"ifconfig", "teth0", "mtu", "576", "metric", "3", "-multicast", "down"}), 0);
    EXPECT_EQ(dev->mtu, 576);
    EXPECT_EQ(dev->metric, 3);
    EXPECT_EQ(dev->flags & (IFF_UP | IFF_MULTICAST), 0);
    EXPECT_EQ(ifc({"ifconfig", "teth0", "up"}), 0);
    EXPECT_EQ(dev->flags & IFF_UP, IFF_UP);

    clearConsole();
    // Unlike the missing value below, which gives -1, this failure returns 1. Neither prints
    // anything.
    EXPECT_EQ(ifc({"ifconfig", "teth0", "irq", "5", "io_addr", "0x300"}), 1) << "the map cannot be read";
    EXPECT_EQ(console(), "");
    EXPECT_EQ(ifc({"ifconfig", "teth0", "metric"}), -1) << "a missing value ends the command";
    EXPECT_EQ(dev->metric, 3);
    EXPECT_EQ(console(), "");
}

// Bad address texts print the error line; as the interface address they
// end the command with -1 and configure nothing.
TEST_F(Commands, BadAddressTexts) {
    configure();
    device* dev = dev_get("teth0");
    // The texts cover no digits at all, a part above 255, too few parts and an empty last part.
    for (const char* text : {"abc", "10.0.0.300", "10.1", "10.0.0."}) {
        clearConsole();
        EXPECT_EQ(ifc({"ifconfig", "teth0", text}), -1) << text;
        EXPECT_EQ(console(), std::string("Internet address error: ") + text + "\n");
        EXPECT_EQ(dev->pa_addr, ip(10, 0, 0, 5)) << text;
    }
    clearConsole();
    // A bad netmask gives 1, not the -1 of a bad interface address, and the old mask stays in
    // place.
    EXPECT_EQ(ifc({"ifconfig", "teth0", "netmask", "255.255.0.256"}), 1);
    EXPECT_EQ(dev->pa_mask, ip(255, 255, 255, 0));
    clearConsole();
    EXPECT_EQ(ifc({"ifconfig", "teth0", "hw", "ether", "02:00:00:00:00:07"}), 1);
    EXPECT_EQ(console(), "Internet address error: 02:00:00:00:00:07\n") << "no request without a reader";
    // The trailing "y" does no harm either: the address becomes 10.0.0.6.
    EXPECT_EQ(ifc({"ifconfig", "teth0", "inet", "x10.0.0.6y"}), 0) << "leading non-digits are skipped";
    EXPECT_EQ(dev->pa_addr, ip(10, 0, 0, 6));
}

TEST_F(Commands, RouteVectors) {
    configure();
    EXPECT_EQ(rt({"route", "add", "default", "gw", "10.0.0.1", "metric", "1"}), 0);
    rtable* def = routeTo(0, 0);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->rt_gateway, ip(10, 0, 0, 1));
    EXPECT_EQ(def->rt_flags & RTF_GATEWAY, RTF_GATEWAY);
    EXPECT_NE(routeTo(ip(10, 0, 0, 0), ip(255, 255, 255, 0)), nullptr);

    EXPECT_EQ(rt({"route", "add", "-net", "224.0.0.0", "netmask", "240.0.0.0", "gw", "10.0.0.5"}), 0);
    rtable* mc = routeTo(ip(224, 0, 0, 0), ip(240, 0, 0, 0));
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(mc->rt_gateway, 0u) << "a gateway equal to the interface's address is direct";

    // Without -net, and with host bits set in the address, this becomes a host route with a mask
    // of all ones.
    EXPECT_EQ(rt({"route", "add", "10.0.0.7", "mss", "1460"}), 0);
    rtable* host = routeTo(ip(10, 0, 0, 7), 0xFFFFFFFF);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->rt_mss, 1460);

    struct Case {
        std::initializer_list<const char*> words;
        const char* line;
    };
    const Case failures[] = {
        {{"route", "add", "-net", "10.0.0.0", "netmask", "255.0.255.0"}, "route: bogus netmask 255.0.255.0\n"},
        {{"route", "add", "10.0.0.5", "netmask", "255.0.0.0"}, "route: netmask doesn't make sense with host route\n"},
        {{"route", "add", "-net", "10.0.0.0", "gw", "10.1.0.0"}, "10.1.0.0: cannot use a NETWORK as gateway!\n"},
        {{"route", "add", "-net", "10.0.0.0", "netmask", "255.255.0.0", "netmask", "255.255.0.0"}, ""},
        {{"route", "add", "-net", "10.1.2.0", "netmask", "255.255.0.0"},
         "route: netmask doesn't match route address\n"},
        {{"route", "add", "10.0.0.5", "mss", "40"}, "Invalid MSS.\n"},
        {{"route", "add", "10.0.0.5", "window", "100"}, "Invalid window.\n"},
        {{"route", "add", "bad"}, "route: Resolver error\n"},
        {{"route", "add", "default", "gw", "192.168.7.1"}, "SIOCADDRT: Error when adding route\n"},
        {{"route", "add", "10.0.0.9", "extra", "words"}, ""},
        {{"route", "add", "10.0.0.9", "metric"}, ""},
    };
    for (const Case& c : failures) {
        clearConsole();
        // The third word labels a failure, so every vector in the table needs at least three
        // words.
        EXPECT_EQ(rt(c.words), -1) << *(c.words.begin() + 2);
        EXPECT_EQ(console(), c.line);
    }
    EXPECT_EQ(routeTo(ip(192, 168, 7, 1), 0), nullptr);

    // Options may stand before "add", and the interface name may close the vector without a
    // keyword.
    EXPECT_EQ(rt({"route", "-nv", "add", "10.0.0.8", "metric", "5", "teth0"}), 0);
    EXPECT_NE(routeTo(ip(10, 0, 0, 8), 0xFFFFFFFF), nullptr);

    // These calls use run() directly, so the socket count is compared once after all of them.
    int before = sockets_in_use;
    EXPECT_EQ(run(route, {"route", "flush"}), -1);
    EXPECT_EQ(run(route, {"route", "del", "default"}), -1) << "deleting is not offered";
    // The default route added at the start of the test must survive both refused commands.
    EXPECT_NE(routeTo(0, 0), nullptr);
    EXPECT_EQ(run(route, {"route"}), 0);
    EXPECT_EQ(sockets_in_use, before);
}

// Base 0 lets the prefix decide: "0x" means hex and a leading 0 octal, so "017" is 1 * 8 + 7 = 15.
// Reading stops at the first character that is no digit, so "12ab" gives 12, and text without
// digits gives 0.
TEST(CommandNumbers, ReadAsTheCLibraryDoes) {
    struct {
        const char* text;
        int base;
        long value;
    } cases[] = {{"576", 10, 576}, {"0x300", 0, 0x300}, {"017", 0, 15}, {"12ab", 10, 12},
                 {"-3", 10, -3},   {"", 10, 0},          {"x", 0, 0},    {"0XfF", 0, 255}};
    for (auto& c : cases)
        EXPECT_EQ(readNumber(c.text, c.base), c.value) << c.text;
}

}  // namespace
