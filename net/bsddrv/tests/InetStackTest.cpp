// "IPv4Drv" and "InetProtos" cut, on the hosted PROM kernel with "bsdEnv",
// the socket layer and "RoutingTable": publishing, the open commands, the
// join at level 1 and the Internet routing table it brings.
#include <gtest/gtest.h>
#include <string>
#include "net/bsddrv/exports/SocketOpTable.h"
#include "net/bsddrv/exports/nf.h"
#include "net/bsddrv/tests/HostedStack.h"
#include "net/bsd/sys/radix.h"
#include "prom/driverapi/OsErrno.h"

int configIPRuns;
void configIP(void*) { ++configIPRuns; }

namespace {

class InetStack : public testing::Test {
protected:
    static void SetUpTestSuite() { HostedStack::start(); }
    static const SocketOpTable* sockets() {
        SocketOpTable* table = nullptr;
        KoralDriver* d = Koral_driverLookup("BsdSock");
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
    EXPECT_NE(reinterpret_cast<ExportingDriver*>(ipv4)->exports, nullptr);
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
    int s = ops->sock_socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_GE(s, 0) << "a UDP socket";
    EXPECT_EQ(ops->sock_close(s), 0);
    EXPECT_EQ(ops->sock_socket(AF_INET, SOCK_STREAM, 0), -osErrProtocolNotSupported);
}

TEST_F(InetStack, LevelTwoCreatesTheInternetTable) {
    auto* owner = reinterpret_cast<ExportingDriver*>(Koral_driverLookup("RoutingTable"));
    ASSERT_NE(owner, nullptr);
    auto* nf = static_cast<const struct nf*>(owner->exports);
    for (int family = 0; family <= AF_MAX; ++family)
        EXPECT_EQ(nf->rt_tables[family] != nullptr, family == AF_INET) << "family " << family;
    struct radix_node_head* inet = nf->rt_tables[AF_INET];
    ASSERT_NE(inet, nullptr);
    EXPECT_NE(inet->rnh_addaddr, nf->rn_addroute) << "the Internet hooks are in place";
    EXPECT_NE(inet->rnh_matchaddr, nf->rn_match);
    EXPECT_NE(inet->rnh_close, nullptr);
    EXPECT_EQ(HostedStack::startOutput.find("failed in"), std::string::npos) << HostedStack::startOutput;
}

}  // namespace
