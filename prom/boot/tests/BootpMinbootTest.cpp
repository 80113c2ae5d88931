// minboot's BOOTP: the small stack's command vectors, no ARP answers, no
// internal-communication option.
#include <gtest/gtest.h>
#include <string.h>
#include "prom/boot/tests/BootpBench.h"
#include "prom/driverapi/NetBytes.h"

namespace {
using namespace BootpFrames;
using BootpFrames::option;
using BootpFrames::reply;
using BootpFrames::vendor;



TEST(MinbootBootp, CommandVectorsOfTheSmallStack) {
    BootpBench bench(2048);
    FakeChip& eth0 = bench.addPort(mac0);
    FakeChip& eth1 = bench.addPort(mac1);
    bench.startRun();
    bench.step(1);
    eth0.receive(reply(replyFor(mac0, ip0,
                                vendor({option(1, {255, 255, 255, 0}), option(28, {10, 0, 0, 255}),
                                        option(3, {10, 0, 0, 254}), option(156, {5, 0, 0, 0})}))));
    eth1.receive(reply(replyFor(mac1, ip1, vendor({}))));
    ASSERT_TRUE(bench.stepUntil([&] { return bench.idle(); }, 10));
    EXPECT_EQ(bench.commandLines(),
              (std::vector<std::string>{
                  "ifconfig ifconfig lo add",
                  "ifconfig ifconfig lo 127.0.0.1 broadcast 127.255.255.255 netmask 255.0.0.0",
                  "route route add -net 127.0.0.0 netmask 255.0.0.0",
                  "ifconfig ifconfig eth0 add",
                  "ifconfig ifconfig eth0 10.0.0.2 broadcast 10.0.0.255 netmask 255.255.255.0 multicast",
                  "route route add -net 10.0.0.0 netmask 255.255.255.0",
                  "route route add -net 224.0.0.0 netmask 240.0.0.0 gw 10.0.0.2",
                  "ifconfig ifconfig eth1 add",
                  "ifconfig ifconfig eth1 10.1.0.3 multicast",
                  "route route add -net 10.1.0.0 netmask 255.255.255.0",
                  "route route add -net 224.0.0.0 netmask 240.0.0.0 gw 10.1.0.3",
                  "route route add default gw 10.0.0.254 metric 1",
              }));
    // Option 156 was in eth0's reply, so the missing key shows that the option was passed over and
    // not merely absent.
    EXPECT_FALSE(bench.hasKey("Ipc_eth0_Priority"));
    EXPECT_FALSE(bench.printed("No IP Gateway address found!!\n"));
    EXPECT_EQ(bench.bytes("Bp_defaultRouter"), (std::vector<uint8_t>{10, 0, 0, 254}));
}

TEST(MinbootBootp, WithoutARouterThereIsNoDefaultRoute) {
    BootpBench bench(2048);
    FakeChip& eth0 = bench.addPort(mac0);
    bench.startRun();
    bench.step(1);
    eth0.receive(reply(replyFor(mac0, ip0, vendor({}))));
    ASSERT_TRUE(bench.stepUntil([&] { return bench.idle(); }, 10));
    EXPECT_TRUE(bench.printed("No IP Gateway address found!!\n"));
    // The multicast routes also name a gateway, so the search is for the word "default" and not
    // for "gw".
    for (const auto& line : bench.commandLines())
        EXPECT_EQ(line.find("default"), std::string::npos) << line;
}

TEST(MinbootBootp, APortWithoutAnAddressIsOnlyAdded) {
    BootpBench bench(2048);
    FakeChip& eth0 = bench.addPort(mac0);
    bench.addPort(mac1);
    bench.startRun();
    bench.step(1);
    eth0.receive(reply(replyFor(mac0, ip0, vendor({}))));
    // eth1 gets no reply, so the run lasts until the client gives up on it, which needs a far
    // larger bound than the 10 used when each port is answered.
    ASSERT_TRUE(bench.stepUntil([&] { return bench.idle(); }, 100000));
    std::vector<std::string> eth1Lines;
    for (const auto& line : bench.commandLines())
        if (line.find("eth1") != std::string::npos)
            eth1Lines.push_back(line);
    EXPECT_EQ(eth1Lines, std::vector<std::string>{"ifconfig ifconfig eth1 add"});
}

TEST(MinbootBootp, ArpRequestsAreNotAnswered) {
    BootpBench bench(2048);
    FakeChip& eth0 = bench.addPort(mac0);
    bench.addPort(mac1);
    bench.startRun();
    bench.step(1);
    eth0.receive(reply(replyFor(mac0, ip0, vendor({}))));
    bench.step(5);
    eth0.receive(BootpFrames::arpRequest(ip0));
    bench.step(5);
    // Bytes 12 and 13 of a frame hold the Ethernet type, and 0x0806 is ARP.
    for (const auto& s : eth0.sent)
        EXPECT_NE(getNet16(&s.frame[12]), 0x0806);
}
}  // namespace
