// How a run ends: one port, a silent second port, relaying, the port scan,
// a second run from PromDb, and what the run leaves behind.
#include <gtest/gtest.h>
#include <string.h>
#include "prom/boot/tests/BootpBench.h"
#include "prom/driverapi/NetBytes.h"

namespace {
using namespace BootpFrames;
using BootpFrames::option;
using BootpFrames::reply;
using BootpFrames::vendor;

// Limit for runs that have to wait out a silent port. Such a run takes between 24 and 27 s of
// virtual time, so reaching this bound means that it hangs.
constexpr unsigned runBound = 200000;


// Lets a byte list stand inside EXPECT_EQ: the preprocessor splits macro arguments at commas
// within bare braces, but not within a call's parentheses.
std::vector<uint8_t> bytesOf(std::initializer_list<uint8_t> b) { return b; }

TEST(BootpRun, OnePortEndsOnThePassAfterItsReply) {
    BootpBench bench;
    FakeChip& port = bench.addPort(mac0);
    uint32_t whole = port.getBufBytesAvail();
    bench.startRun();
    bench.step(1);
    BootpFrames::Reply r = replyFor(mac0, ip0);
    r.sname = "bootsrv";
    r.file = "/tftpboot/koral.img";
    r.vendor = vendor({option(1, {255, 255, 255, 0}), option(28, {10, 0, 0, 255}), option(3, {10, 0, 0, 254})});
    port.receive(reply(r));
    ASSERT_TRUE(bench.stepUntil([&] { return bench.idle(); }, 10));

    // The run ended before the next 3 s period, so the first request remained the only one.
    EXPECT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(bench.text("bp_interfaces"), "eth0");
    EXPECT_EQ(bench.bytes("bp_eth0_address"), bytesOf({10, 0, 0, 2}));
    EXPECT_EQ(bench.bytes("bp_eth0_serveraddress"), bytesOf({10, 0, 0, 1}));
    // A four-byte integer 1, low byte first.
    EXPECT_EQ(bench.bytes("bp_eth0_primary"), bytesOf({1, 0, 0, 0}));
    EXPECT_EQ(bench.text("bp_eth0_serverName"), "bootsrv");
    EXPECT_EQ(bench.text("bp_eth0_fileName"), "/tftpboot/koral.img");
    EXPECT_EQ(bench.bytes("bp_eth0_1"), bytesOf({4, 255, 255, 255, 0}));
    EXPECT_EQ(bench.bytes("Bp_defaultRouter"), bytesOf({10, 0, 0, 254}));
    EXPECT_EQ(bench.commandLines(),
              (std::vector<std::string>{"Ifconfig lo0 inet 127.0.0.1 netmask 255.0.0.0",
                                        "Ifconfig eth0 inet 10.0.0.2 broadcast 10.0.0.255 netmask 255.255.255.0",
                                        "Route add default 10.0.0.254"}));
    EXPECT_TRUE(bench.printed("ifconfig eth0 add \neth0 inet 10.0.0.2 broadcast 10.0.0.255 netmask 255.255.255.0 \n"));

    // The channel is closed and every buffer is back in the port's pool.
    EXPECT_EQ(port.users().first(), nullptr);
    EXPECT_EQ(port.getBufBytesAvail(), whole);
}

// The first reply starts a limited wait for the other port. eth1 is still listed in bp_interfaces,
// but it gets no keys of its own and no stack command, only the printed "add" line.
TEST(BootpRun, ASilentSecondPortEndsTheRunEightPeriodsAfterTheFirstReply) {
    BootpBench bench;
    FakeChip& eth0 = bench.addPort(mac0);
    FakeChip& eth1 = bench.addPort(mac1);
    bench.startRun();
    bench.step(1);
    unsigned firstRequest = bench.nowMs();
    eth0.receive(reply(replyFor(mac0, ip0)));
    ASSERT_TRUE(bench.stepUntil([&] { return bench.idle(); }, runBound));
    // Periods of 3 s; the reply came in the first, so the run ends at the start of the ninth.
    EXPECT_GE(bench.nowMs() - firstRequest, 8u * 3000);
    EXPECT_LT(bench.nowMs() - firstRequest, 9u * 3000);

    EXPECT_EQ(bench.text("bp_interfaces"), "eth0:eth1");
    EXPECT_TRUE(bench.hasKey("bp_eth0_address"));
    EXPECT_FALSE(bench.anyKeyStartingWith("bp_eth1_"));
    EXPECT_TRUE(bench.printed("ifconfig eth1 add \n"));
    for (const auto& line : bench.commandLines())
        EXPECT_EQ(line.find("eth1"), std::string::npos) << line;

    // After its reply, eth0 asks for eth1 too: gateway address and one hop.
    ASSERT_GE(eth0.sent.size(), 2u);
    const std::vector<uint8_t>& relayed = eth0.sent[1].frame;
    EXPECT_EQ(std::vector<uint8_t>(relayed.begin() + 6, relayed.begin() + 12), std::vector<uint8_t>(mac0, mac0 + 6));
    // Bytes of the relayed request: 45 is the hop count, 66 to 69 the gateway address, 70 to 75
    // the client's hardware address. The Ethernet source stays eth0's, while the client named is
    // eth1.
    EXPECT_EQ(relayed[45], 1);
    EXPECT_EQ(std::vector<uint8_t>(relayed.begin() + 66, relayed.begin() + 70), std::vector<uint8_t>(ip0, ip0 + 4));
    EXPECT_EQ(std::vector<uint8_t>(relayed.begin() + 70, relayed.begin() + 76), std::vector<uint8_t>(mac1, mac1 + 6));
    EXPECT_GE(eth1.sent.size(), 2u);  // eth1 keeps asking for itself
}

// The reply for eth1 arrives on eth0, so it has to be matched to its port by the client hardware
// address and not by the port that received it.
TEST(BootpRun, ARelayedReplyMakesTheSecondPortSecondary) {
    BootpBench bench;
    FakeChip& eth0 = bench.addPort(mac0);
    bench.addPort(mac1);
    bench.startRun();
    bench.step(1);
    eth0.receive(reply(replyFor(mac0, ip0)));
    bench.step(3000);  // the next sending relays eth1's request
    ASSERT_GE(eth0.sent.size(), 2u);

    BootpFrames::Reply relayed = replyFor(mac1, ip1);
    memcpy(relayed.destination, mac0, 6);  // to the relay agent's port
    // Replies to a relay agent go to the server port 67, not to the client port 68.
    relayed.destinationPort = 67;
    eth0.receive(reply(relayed));
    ASSERT_TRUE(bench.stepUntil([&] { return bench.idle(); }, 10));
    EXPECT_EQ(bench.bytes("bp_eth0_primary"), bytesOf({1, 0, 0, 0}));
    EXPECT_EQ(bench.bytes("bp_eth1_primary"), bytesOf({0, 0, 0, 0}));
    EXPECT_EQ(bench.bytes("bp_eth1_address"), bytesOf({10, 1, 0, 3}));
}

TEST(BootpRun, TheScanStopsAtTheFirstMissingPort) {
    BootpBench bench;
    FakeChip& eth0 = bench.addPort(mac0);
    char two[] = "2";
    // Moves the counter on so that the next port is named eth2 and eth1 does not exist. The text
    // is an array because PromDb_putStr takes a non-const pointer.
    bench.kernel.table.PromDb_putStr("ethDevs", two);
    FakeChip& eth2 = bench.addPort(mac1);
    ASSERT_STREQ(eth2.name(), "eth2");
    bench.startRun();
    bench.step(1);
    // The scan ended at eth1, so eth2 never got a channel, although it is present with its link
    // up.
    EXPECT_EQ(eth2.users().first(), nullptr);
    EXPECT_TRUE(eth2.sent.empty());
    eth0.receive(reply(replyFor(mac0, ip0)));
    ASSERT_TRUE(bench.stepUntil([&] { return bench.idle(); }, 10));
    // The run does not wait for eth2 either: eth0's reply alone ends it within the bound of 10.
    EXPECT_EQ(bench.text("bp_interfaces"), "eth0");
}

TEST(BootpRun, NoPortAtAllResetsTheBoard) {
    BootpBench bench;
    // startRun runs a round itself, so the exception that stands for the reset comes out of this
    // call.
    EXPECT_THROW(bench.startRun(), KernelReset);
    EXPECT_TRUE(bench.printed("BOOTP: No Ethernet Interfaces!!!!, rebooting!!!\n"));
    EXPECT_EQ(bench.reloads, std::vector<unsigned>{1});
}

// A stored bp_interfaces marks the configuration as done, so no channel is opened and no request
// sent. Only an address is stored, so the ifconfig command has no broadcast or netmask, and no
// default route is added.
TEST(BootpRun, ASecondRunOnlyConfiguresTheStackFromPromDb) {
    BootpBench bench;
    FakeChip& port = bench.addPort(mac0);
    char eth0[] = "eth0";
    bench.kernel.table.PromDb_putStr("bp_interfaces", eth0);
    bench.kernel.table.PromDb_put("bp_eth0_address", ip0, 4);
    bench.startRun();
    EXPECT_TRUE(bench.idle());
    EXPECT_TRUE(port.sent.empty());
    EXPECT_EQ(port.users().first(), nullptr);
    EXPECT_EQ(bench.commandLines(), (std::vector<std::string>{"Ifconfig lo0 inet 127.0.0.1 netmask 255.0.0.0",
                                                              "Ifconfig eth0 inet 10.0.0.2"}));
}

// Signals run in the order they were posted, so the finishing signal is handled before the
// dispatcher's. The dispatcher then finds the run over and must still free the late reply's
// buffer, which the last check confirms.
TEST(BootpRun, SignalsPendingWhenTheRunEndsFindItOver) {
    BootpBench bench;
    FakeChip& port = bench.addPort(mac0);
    uint32_t whole = port.getBufBytesAvail();
    bench.startRun();
    bench.step(1);
    port.receive(reply(replyFor(mac0, ip0)));
    // Run until the replies are stored and only the finishing signal waits,
    // then let a late reply post the dispatcher's signal behind it.
    ASSERT_TRUE(bench.stepUntil([&] { return bench.hasKey("bp_interfaces"); }, 10));
    ASSERT_EQ(bench.signals.size(), 1u);
    port.receive(reply(replyFor(mac0, ip0)));
    EXPECT_EQ(bench.signals.size(), 2u);
    bench.runRound();  // the run ends
    bench.runRound();  // the dispatcher's signal comes too late
    EXPECT_TRUE(bench.idle());
    EXPECT_EQ(port.getBufBytesAvail(), whole);
}
}  // namespace
