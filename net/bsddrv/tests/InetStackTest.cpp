// "IPv4Drv" and "InetProtos" cut, on the hosted PROM kernel with "bsdEnv",
// the socket layer, "sockDrv", "RoutingTable", "ifEthGlue" over two fake
// Ethernet chips, and Ifconfig: publishing, the open commands, the join at
// level 1, the Internet routing table it brings, and the interface list that
// clients of "sockDrv" read once Ifconfig has set the addresses.
#include <gtest/gtest.h>
#include <string>
#include "net/bsd/socket/SocketOpTable.h"
#include "net/bsd/routing/nf.h"
#include "net/bsddrv/tests/ClientRoutes.h"
#include "net/bsddrv/tests/HostedStack.h"
#include "net/bsddrv/tests/TwoChips.h"
#include "net/bsd/sys/radix.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/driverapi/SockOps.h"

// Starts the whole stack once on the hosted kernel and then questions it from outside, through
// driver lookups, the socket call table and driver sockets. The configIP defined here takes
// BOOTP's place, so no address is set during start-up; the interface list test sets them later
// through Ifconfig. All tests share the one running stack, and whatever a test configures stays
// for those after it.
int configIPRuns;
void configIP(void*) { ++configIPRuns; }

namespace {

using namespace twochips;

// Ifconfig with `words`, as BOOTP calls it.
int ifconfig(std::vector<std::string> words) {
    // `words` is taken by value, so argv points into writable strings that live until Ifconfig
    // returns. The closing null isn't counted in argc: three words make a vector of four entries.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return Ifconfig(int(words.size()), argv.data());
}

class InetStack : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // publishChips runs after the image's drivers are published and before BootAdm::init
        // starts them, so the glue finds the chips when it looks for its ports.
        HostedStack::start(publishChips);
        driverSocketResetForTest();
    }
    static const SocketOpTable* sockets() {
        SocketOpTable* table = nullptr;
        KoralDriver* d = Koral_driverLookup("BsdSock");
        // A negative answer means no table was handed out, and the tests then get null to assert
        // on.
        if (d == nullptr || d->open(1, &table, nullptr, nullptr) < 0)
            return nullptr;
        return table;
    }
};

TEST_F(InetStack, PublishedWithTheirAnswers) {
    EXPECT_NE(HostedStack::published.find("Driver IPv4Drv published\n"), std::string::npos);
    EXPECT_NE(HostedStack::published.find("Driver InetProtos published\n"), std::string::npos);
    KoralDriver* ipv4 = Koral_driverLookup("IPv4Drv");
    ASSERT_NE(ipv4, nullptr);
    // The cast holds because the driver record is the first member of ExportingDriver; it would be
    // wrong for a driver published as a plain KoralDriver.
    EXPECT_NE(reinterpret_cast<ExportingDriver*>(ipv4)->exports, nullptr);
    // Starts at 99 so that the 0 expected below proves open wrote the count.
    int units = 99;
    EXPECT_EQ(ipv4->open(2, &units, nullptr, nullptr), 0xFFFF);
    EXPECT_EQ(units, 0);
    EXPECT_EQ(ipv4->open(3, nullptr, nullptr, nullptr), -2);
    EXPECT_EQ(ipv4->open(7, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ipv4->control(0, 1, nullptr), -1);
    EXPECT_EQ(ipv4->close(0), 0);
    KoralDriver* protos = Koral_driverLookup("InetProtos");
    ASSERT_NE(protos, nullptr);
    EXPECT_EQ(protos->open(1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(protos->control(0, 1, nullptr), -1);
    EXPECT_EQ(protos->close(0), 0);
}

TEST_F(InetStack, JoinRegistersTheInternetDomain) {
    const SocketOpTable* ops = sockets();
    ASSERT_NE(ops, nullptr);
    // The socket layer can create this only once the Internet domain has been added, so success
    // shows the join took place.
    int s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(s, 0) << "a UDP socket";
    EXPECT_EQ(ops->sock_close(s), 0);
    s = ops->sock_socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(s, 0) << "a TCP socket";
    EXPECT_EQ(ops->sock_close(s), 0);
}

TEST_F(InetStack, LevelTwoCreatesTheInternetTable) {
    auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("RoutingTable"));
    ASSERT_NE(owner, nullptr);
    auto* nf = static_cast<const struct nf*>(owner->exports);
    // AF_MAX itself is included. At this point only the Internet family may have a table; one
    // under another family fails the test.
    for (int family = 0; family <= AF_MAX; ++family)
        EXPECT_EQ(nf->rt_tables[family] != nullptr, family == AF_INET) << "family " << family;
    struct radix_node_head* inet = nf->rt_tables[AF_INET];
    ASSERT_NE(inet, nullptr);
    // A fresh radix head carries the general rn_ functions; the Internet layer must have put its
    // own in their place.
    EXPECT_NE(inet->rnh_addaddr, nf->rn_addroute) << "the Internet hooks are in place";
    EXPECT_NE(inet->rnh_matchaddr, nf->rn_match);
    EXPECT_NE(inet->rnh_close, nullptr);
    EXPECT_EQ(HostedStack::startOutput.find("failed in"), std::string::npos) << HostedStack::startOutput;
}

using clientroutes::inet_addr;
using clientroutes::interfaceList;

// The interface list of the stand-in "RoutingTable" test, on the real
// interface layer with the addresses Ifconfig set through `in_control`.
TEST_F(InetStack, InterfaceListWithRealAddresses) {
    ASSERT_EQ(ifconfig({"lo0", "inet", "127.0.0.1"}), 0);
    ASSERT_EQ(ifconfig({"eth0", "inet", "10.1.2.3", "broadcast", "10.1.2.255", "netmask", "255.255.255.0"}), 0);
    // No broadcast address is given here, unlike for eth0, whose broadcast address is read back
    // below.
    ASSERT_EQ(ifconfig({"eth1", "inet", "10.1.3.4", "netmask", "255.255.255.0"}), 0);

    int s = KoralDriverSocket_socket(2, 2, 0);
    ASSERT_GE(s, 0);
    ClientIfreq list[4] = {};
    // The answer is in bytes and a record takes 32, so a list that is too short is cut to whole
    // records without a fault.
    EXPECT_EQ(interfaceList(s, list, 1), 32) << "room for one: one record";
    EXPECT_STREQ(list[0].name, "eth0");
    EXPECT_EQ(list[0].address.family, 2);
    EXPECT_EQ(list[0].address.address, inet_addr("10.1.2.3"));
    // Room for four is 128 bytes, but three interfaces have addresses: 3 * 32 = 96.
    EXPECT_EQ(interfaceList(s, list, 4), 96);
    EXPECT_STREQ(list[1].name, "eth1");
    EXPECT_EQ(list[1].address.address, inet_addr("10.1.3.4"));
    EXPECT_STREQ(list[2].name, "lo") << "lo0 is listed as lo";
    EXPECT_EQ(list[2].address.address, inet_addr("127.0.0.1"));

    ClientIfreq flags = {"eth0", {}};
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8913, &flags), 0);
    // 0x1 is IFF_UP and 0x40 is IFF_RUNNING; both must be set, and other flags are ignored.
    EXPECT_EQ(flags.flags & (0x1 | 0x40), 0x1 | 0x40) << "up and running once addressed";
    ClientIfreq addr = {"eth1", {}};
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8915, &addr), 0);
    EXPECT_EQ(addr.address.address, inet_addr("10.1.3.4"));
    ClientIfreq broadcast = {"eth0", {}};
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8919, &broadcast), 0);
    EXPECT_EQ(broadcast.address.address, inet_addr("10.1.2.255"));
    EXPECT_EQ(KoralDriverSocket_close(s), 0);

    KoralDriver* host = Koral_driverLookup("HostServer");
    ASSERT_NE(host, nullptr);
    for (auto [address, local] : {std::pair{"127.0.0.1", 1}, {"10.1.2.3", 1}, {"10.1.3.4", 1}, {"10.9.9.9", 0}}) {
        // The text's address travels as an int, so it has to fit in 32 bits. The last entry
        // receives the answer and starts at -1, which neither expected answer equals.
        int question[3] = {2, int(reinterpret_cast<intptr_t>(address)), -1};
        EXPECT_EQ(host->control(0, 0, question), 0) << address;
        EXPECT_EQ(question[2], local) << address;
    }
}

}  // namespace
