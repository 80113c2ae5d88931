// "RoutingTable" with "IfNet", and "ifEthGlue", cut, on the hosted PROM kernel
// with "bsdEnv", the socket layer, "sockDrv", the test domain and two fake
// Ethernet chips: bring-up levels, the `nf` and `infcns` slots, the debugger
// names, the interfaces and what socket clients see of them.
#include <gtest/gtest.h>
#include <string>
#include "net/bsddrv/tests/HostedStack.h"
#include "net/bsd/env/bsd_kvm.h"
#include "net/bsd/sys/if.h"
#include "net/bsd/sys/if_dl.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/route.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "net/bsd/routing/infcns.h"
#include "net/bsd/routing/nf.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/driverapi/SockOps.h"
#include "net/bsddrv/tests/TwoChips.h"

int configIPRuns;
void configIP(void*) { ++configIPRuns; }

namespace {

using namespace twochips;

class RoutingTableStack : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // publishChips is passed to the start so that the Ethernet ports have chips to attach to.
        // The stack is started once, and interface state changed by one test is seen by those
        // after it.
        HostedStack::start(publishChips);
        driverSocketResetForTest();
    }
    static const struct nf* table() {
        auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("RoutingTable"));
        // A missing driver gives null here, so that the callers' ASSERT_NE reports it instead of
        // the test crashing.
        return owner ? static_cast<const struct nf*>(owner->exports) : nullptr;
    }
};

TEST_F(RoutingTableStack, PublishedAndBroughtUp) {
    EXPECT_NE(HostedStack::published.find("Driver RoutingTable published\n"), std::string::npos);
    KoralDriver* d = Koral_driverLookup("RoutingTable");
    ASSERT_NE(d, nullptr);
    // Open and control refuse with -1 while close succeeds; users reach the functions through the
    // exports pointer instead.
    EXPECT_EQ(d->open(1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(d->control(0, 1, nullptr), -1);
    EXPECT_EQ(d->close(0), 0);
    EXPECT_EQ(HostedStack::startOutput.find("rn_init"), std::string::npos) << HostedStack::startOutput;
}

TEST_F(RoutingTableStack, IfNetAndTheGlueArePublishedWithTheirEntries) {
    EXPECT_NE(HostedStack::published.find("Driver IfNet published\n"), std::string::npos);
    EXPECT_NE(HostedStack::published.find("Driver ifEthGlue published\n"), std::string::npos);
    auto* ifnet = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("IfNet"));
    ASSERT_NE(ifnet, nullptr);
    EXPECT_EQ(ifnet->driver.open(1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(ifnet->driver.control(0, 1, nullptr), -1);
    EXPECT_EQ(ifnet->driver.close(0), 0);
    // Reads the exported table as plain pointers, so each slot is checked by position and not by
    // member name.
    auto* words = static_cast<void* const*>(ifnet->exports);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_NE(words[slot], nullptr) << "infcns slot " << slot;
    KoralDriver* glue = Koral_driverLookup("ifEthGlue");
    ASSERT_NE(glue, nullptr);
    // This driver has no start entry, and unlike RoutingTable and IfNet its close fails as well.
    EXPECT_EQ(glue->start, nullptr);
    EXPECT_EQ(glue->open(0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(glue->control(0, 1, nullptr), -1);
    EXPECT_EQ(glue->close(0), -1);
}

TEST_F(RoutingTableStack, LevelThreeAttachesTheEthernetPortsThenTheLoopbackInterface) {
    const struct nf* nf = table();
    ASSERT_NE(nf, nullptr);
    const uint8_t* macs[2] = {FakeChip::defaultMac, secondMac};
    for (int unit = 0; unit < 2; ++unit) {
        std::string name = "eth" + std::to_string(unit);
        struct ifnet* eth = nf->ifunit(name.c_str());
        ASSERT_NE(eth, nullptr) << name;
        // Indexes follow the order of attachment and start at 1: eth0 gets 1, eth1 gets 2 and the
        // loopback interface, attached last, gets 3.
        EXPECT_EQ(eth->if_index, unit + 1);
        EXPECT_EQ(eth->if_type, IFT_ETHER);
        EXPECT_EQ(eth->if_mtu, 1500u);
        // The address array is zero-based while if_index starts at 1, so eth0's entry is at 0. The
        // entry is the link-level address, and LLADDR skips the interface name stored in front of
        // the MAC.
        auto* sdl = reinterpret_cast<struct sockaddr_dl*>(nf->get_ifnet_addrs()[unit]->ifa_addr);
        EXPECT_EQ(memcmp(LLADDR(sdl), macs[unit], 6), 0) << name;
        // Holds only while this test runs before the one that initialises eth0; gtest keeps the
        // order of definition unless shuffling is turned on.
        EXPECT_EQ(chips[unit]->users().find(0x0008), nullptr) << "no channel before the interface's init";
    }
    struct ifnet* lo = nf->ifunit("lo0");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo, nf->get_loif());
    EXPECT_EQ(nf->get_if_index(), 3);
    EXPECT_EQ(lo->if_index, 3);
    EXPECT_EQ(lo->if_mtu, 16384u);
    // if_flags is a signed short, in which 0x8008 reads as -32760; without the cast the comparison
    // would fail.
    EXPECT_EQ(uint16_t(lo->if_flags), 0x8008);
    EXPECT_EQ(lo->if_type, 24);
    // The first interface attached stays at the head of the list, so later ones are added behind
    // it.
    EXPECT_EQ(TAILQ_FIRST(nf->get_ifnet()), nf->ifunit("eth0"));
    EXPECT_EQ(nf->ifunit("eth2"), nullptr);
}

// The only test that initialises eth0.
TEST_F(RoutingTableStack, ClientsSeeFlagsAndMtuBeforeAndAfterTheInit) {
    int s = KoralDriverSocket_socket(2, 2, 0);
    ASSERT_GE(s, 0);
    // Starts from a zeroed request each time, so flags left from an earlier call cannot pass for
    // an answer.
    auto flagsOf = [&](const char* name) {
        ClientIfreq r = {};
        strncpy(r.name, name, sizeof r.name);
        EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8913, &r), 0) << name;
        return r.flags;
    };
    // Clients say "lo" where the stack says "lo0", and the flags are translated: the stack's
    // 0x8008 arrives as 0x1008, with the multicast bit moved from 0x8000 to 0x1000 and the
    // loopback bit 0x8 unchanged.
    EXPECT_EQ(flagsOf("lo"), 0x1008);
    EXPECT_EQ(flagsOf("eth0"), 0x1002);
    ClientIfreq mtu = {"eth0", {}};
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8921, &mtu), 0);
    EXPECT_EQ(mtu.value, 1500);
    ClientIfreq missing = {"eth9", {}};
    EXPECT_EQ(KoralDriverSocket_ioctl(s, 0x8921, &missing), -osErrNoDevice);

    struct ifnet* eth0 = table()->ifunit("eth0");
    // Calls the interface's own init entry directly, with the softc it registered; until then eth0
    // has no RUNNING bit.
    eth0->if_init(eth0->if_softc);
    EXPECT_EQ(flagsOf("eth0"), 0x1002 | 0x40) << "RUNNING once the channels are open";
    EXPECT_NE(chips[0]->users().find(0x0008), nullptr);
    EXPECT_NE(chips[0]->users().find(0x0608), nullptr);
    struct sockaddr link = {};
    link.sa_family = AF_LINK;
    struct ifaddr ifa = {};
    ifa.ifa_addr = &link;
    // The address carries nothing but its family, AF_LINK, yet the call succeeds and is enough to
    // bring the interface UP.
    EXPECT_EQ(eth0->if_ioctl(eth0, SIOCSIFADDR, reinterpret_cast<caddr_t>(&ifa)), 0);
    EXPECT_EQ(flagsOf("eth0"), 0x1002 | 0x40 | 0x1) << "UP once an address is set";
    EXPECT_EQ(KoralDriverSocket_close(s), 0);

    SocketOpTable* ops = nullptr;
    // BsdSock hands out its call table through the second argument. ops starts as null, so the
    // assertion below catches an open that stored nothing.
    Koral_driverLookup("BsdSock")->open(1, &ops, nullptr, nullptr);
    ASSERT_NE(ops, nullptr);
    int bsd = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(bsd, 0);
    struct ifreq ifr = {};
    strncpy(ifr.ifr_name, "eth0", IFNAMSIZ);
    // One byte above the Ethernet maximum of 1500; the refusal must also leave the interface's MTU
    // as it was.
    ifr.ifr_mtu = 1501;
    EXPECT_EQ(ops->sock_ioctl(bsd, SIOCSIFMTU, &ifr), -osErrInvalid);
    EXPECT_EQ(eth0->if_mtu, 1500u);
    EXPECT_EQ(ops->sock_close(bsd), 0);
}

TEST_F(RoutingTableStack, EverySlotIsFilled) {
    const struct nf* nf = table();
    ASSERT_NE(nf, nullptr);
    auto* words = reinterpret_cast<void* const*>(nf);
    // Checks the table by position, so a slot added to or removed from `nf` means changing the
    // count 37 as well.
    for (int slot = 0; slot < 37; ++slot)
        EXPECT_NE(words[slot], nullptr) << "slot " << slot;
    // AF_MAX itself is included, so the array must have AF_MAX + 1 entries. The rt_tables pointer
    // is set although each entry behind it is null.
    for (int family = 0; family <= AF_MAX; ++family)
        EXPECT_EQ(nf->rt_tables[family], nullptr) << "no domain with an attach hook, family " << family;
    EXPECT_EQ(nf->rtioctl(0, nullptr, nullptr), 4);
}

TEST_F(RoutingTableStack, LevelOneRegistersTheRouteDomain) {
    SocketOpTable* ops = nullptr;
    ASSERT_GE(Koral_driverLookup("BsdSock")->open(1, &ops, nullptr, nullptr), 0);
    // This succeeds only once the route domain is registered; without it the same call is refused
    // as an unsupported protocol.
    int s = ops->sock_socket(AF_ROUTE, SOCK_RAW, 0);
    ASSERT_GE(s, 0);
    EXPECT_EQ(ops->sock_socket(AF_ROUTE, SOCK_DGRAM, 0), -osErrProtocolNotSupported) << "only raw";
    EXPECT_EQ(ops->sock_close(s), 0);
}

TEST_F(RoutingTableStack, InterfaceListAndTablesAreNamedToBsdEnv) {
    KoralDriver* env = Koral_driverLookup("bsdEnv");
    ASSERT_NE(env, nullptr);
    bsd_kvm_open_args plain{};
    int index = env->open(100, &plain, nullptr, nullptr);
    ASSERT_GE(index, 0);
    // The entry with the null name ends the list. The control call fills in type and value in
    // place.
    bsd_kvm_nlist list[] = {{"_ifnet", 0, 0}, {"_rt_tables", 0, 0}, {"_rtstat", 0, 0}, {nullptr, 0, 0}};
    bsd_kvm_cmd_args args{};
    args.nl = list;
    EXPECT_EQ(env->control(index, 101, &args), 0);
    // The answers are already in the list, so the descriptor can go before they are compared.
    env->close(index);
    const struct nf* nf = table();
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(list[0].n_type, 2);
    // The debugger must be given the address of the very object that the `nf` table hands out, not
    // of a copy.
    EXPECT_EQ(list[0].n_value, reinterpret_cast<uintptr_t>(nf->get_ifnet()));
    EXPECT_EQ(list[1].n_type, 2);
    EXPECT_EQ(list[1].n_value, reinterpret_cast<uintptr_t>(nf->rt_tables));
    EXPECT_EQ(list[2].n_type, 2);
    // There is no second source to compare this address with here, so the check is only that it
    // was resolved.
    EXPECT_NE(list[2].n_value, 0u);
}

}  // namespace
