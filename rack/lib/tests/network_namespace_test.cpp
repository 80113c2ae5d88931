// The interface helpers against Linux's own interfaces, in a network
// namespace of this test process with interfaces of known addresses.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <string>

#include "rack/lib/network.h"
#include "rack/lib/tests/stdout_capture.h"

namespace {

// The namespace is entered once, before the first test, and is shared by the tests of this suite,
// so each deletes the interface it added. The process does not return to its former namespace
// afterwards. Without the needed rights unshare fails and SetUp skips each test.
class NetworkNamespace : public ::testing::Test {
protected:
    static void SetUpTestSuite() { in_namespace_ = unshare(CLONE_NEWNET) == 0; }
    void SetUp() override {
        if (!in_namespace_)
            GTEST_SKIP() << "needs root for a network namespace";
    }
    // A failed assertion here leaves only this helper; the calling test runs on.
    static void ip(const std::string& arguments) {
        std::string command = "ip " + arguments + " >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
    static bool in_namespace_;
};
bool NetworkNamespace::in_namespace_ = false;

TEST_F(NetworkNamespace, MacOfEth0AndBoardVariant) {
    EXPECT_STREQ(get_mac_string(), "????????????") << "no eth0 yet";
    // A missing interface gives the same 0 as an address of the other variant.
    EXPECT_EQ(board_variant_by_mac("eth0"), 0);
    ip("link add eth0 type veth peer name peer0");
    ip("link set eth0 address 00:80:63:08:62:0c");
    EXPECT_STREQ(get_mac_string(), "00806308620c");
    EXPECT_EQ(board_variant_by_mac("eth0"), 1);
    // Only the last byte changes, from 0c to 0b, and that is enough to turn variant 1 into 0.
    ip("link set eth0 address 00:80:63:08:62:0b");
    EXPECT_EQ(board_variant_by_mac("eth0"), 0);
    ip("link del eth0");
}

TEST_F(NetworkNamespace, InterfaceReport) {
    ip("link add eth1 type veth peer name peer1");
    // A veth end has a carrier only while its peer is up too; without this the report would lack
    // RUNNING.
    ip("link set peer1 up");
    ip("addr add 10.1.2.3/16 broadcast 10.1.255.255 dev eth1");
    ip("link set eth1 up");
    std::string up = captured_stdout([] { show_interface("eth1"); });
    // 4163 is the sum of the flags up 1, broadcast 2, running 64 and multicast 4096.
    EXPECT_EQ(up, "eth1: 10.1.2.3 netmask 255.255.0.0 broadcast 10.1.255.255 UP RUNNING BROADCAST NORMAL 4163\r\n");
    ip("link del eth1");

    std::string missing = captured_stdout([] { show_interface("eth9"); });
    // Each failed query prints its error and the report goes on with zeros, so the pieces run
    // together on one line.
    EXPECT_EQ(missing,
              "Can't get eth9 address No such deviceeth9: 0.0.0.0"
              "Can't get eth9 netmask No such device netmask 0.0.0.0"
              "Can't get eth9 bc-address No such device broadcast 0.0.0.0"
              "Can't get interface flags No such device DOWN STOPPED UNICAST NORMAL 0\r\n");
}

TEST_F(NetworkNamespace, RouteDumpOfTheKernelTable) {
    ip("link add eth2 type veth peer name peer2");
    ip("link set peer2 up");
    ip("addr add 192.168.7.1/24 dev eth2");
    ip("link set eth2 up");
    std::string out = captured_stdout([] { show_route_table(); });
    EXPECT_NE(out.find("1: Iface"), std::string::npos) << out;
    EXPECT_NE(out.find("            eth2 192.168.7.0 \r\n"), std::string::npos) << out;
    ip("link del eth2");
}

}  // namespace
