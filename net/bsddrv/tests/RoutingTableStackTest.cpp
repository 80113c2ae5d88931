// "RoutingTable" cut, on the hosted PROM kernel with "bsdEnv" and the socket
// layer: its bring-up levels, its `nf` slots and its debugger names.
#include <gtest/gtest.h>
#include <string>
#include "net/bsddrv/tests/HostedStack.h"
#include "net/bsd/env/bsd_kvm.h"
#include "net/bsd/sys/if.h"
#include "prom/driverapi/OsErrno.h"
#include "net/bsd/sys/route.h"
#include "net/bsddrv/exports/SocketOpTable.h"
#include "net/bsddrv/exports/nf.h"

int configIPRuns;
void configIP(void*) { ++configIPRuns; }

namespace {

class RoutingTableStack : public testing::Test {
protected:
    static void SetUpTestSuite() { HostedStack::start(); }
    static const struct nf* table() {
        auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("RoutingTable"));
        return owner ? static_cast<const struct nf*>(owner->exports) : nullptr;
    }
};

TEST_F(RoutingTableStack, PublishedAndBroughtUp) {
    EXPECT_NE(HostedStack::published.find("Driver RoutingTable published\n"), std::string::npos);
    KoralDriver* d = Koral_driverLookup("RoutingTable");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->open(1, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(d->control(0, 1, nullptr), -1);
    EXPECT_EQ(d->close(0), 0);
    EXPECT_EQ(HostedStack::startOutput.find("rn_init"), std::string::npos) << HostedStack::startOutput;
}

TEST_F(RoutingTableStack, LevelThreeAttachesTheLoopbackInterface) {
    const struct nf* nf = table();
    ASSERT_NE(nf, nullptr);
    struct ifnet* lo = nf->ifunit("lo0");
    ASSERT_NE(lo, nullptr);
    EXPECT_EQ(lo, nf->get_loif());
    EXPECT_EQ(nf->get_if_index(), 1);
    EXPECT_EQ(lo->if_index, 1);
    EXPECT_EQ(lo->if_mtu, 16384u);
    EXPECT_EQ(uint16_t(lo->if_flags), 0x8008);
    EXPECT_EQ(lo->if_type, 24);
    EXPECT_EQ(TAILQ_FIRST(nf->get_ifnet()), lo);
    ASSERT_NE(nf->get_ifnet_addrs(), nullptr);
    EXPECT_NE(nf->get_ifnet_addrs()[0], nullptr) << "the link-level address of index 1";
    EXPECT_EQ(nf->ifunit("eth0"), nullptr);
}

TEST_F(RoutingTableStack, EverySlotIsFilled) {
    const struct nf* nf = table();
    ASSERT_NE(nf, nullptr);
    auto* words = reinterpret_cast<void* const*>(nf);
    for (int slot = 0; slot < 37; ++slot)
        EXPECT_NE(words[slot], nullptr) << "slot " << slot;
    for (int family = 0; family <= AF_MAX; ++family)
        EXPECT_EQ(nf->rt_tables[family], nullptr) << "no domain with an attach hook, family " << family;
    EXPECT_EQ(nf->rtioctl(0, nullptr, nullptr), 4);
}

TEST_F(RoutingTableStack, LevelOneRegistersTheRouteDomain) {
    SocketOpTable* ops = nullptr;
    ASSERT_GE(Koral_driverLookup("BsdSock")->open(1, &ops, nullptr, nullptr), 0);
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
    bsd_kvm_nlist list[] = {{"_ifnet", 0, 0}, {"_rt_tables", 0, 0}, {"_rtstat", 0, 0}, {nullptr, 0, 0}};
    bsd_kvm_cmd_args args{};
    args.nl = list;
    EXPECT_EQ(env->control(index, 101, &args), 0);
    env->close(index);
    const struct nf* nf = table();
    ASSERT_NE(nf, nullptr);
    EXPECT_EQ(list[0].n_type, 2);
    EXPECT_EQ(list[0].n_value, reinterpret_cast<uintptr_t>(nf->get_ifnet()));
    EXPECT_EQ(list[1].n_type, 2);
    EXPECT_EQ(list[1].n_value, reinterpret_cast<uintptr_t>(nf->rt_tables));
    EXPECT_EQ(list[2].n_type, 2);
    EXPECT_NE(list[2].n_value, 0u);
}

}  // namespace
