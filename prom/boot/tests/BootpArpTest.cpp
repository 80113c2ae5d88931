// ARP answers for the addresses BOOTP gave, while the run lasts.
#include <gtest/gtest.h>
#include <string.h>
#include <functional>
#include "prom/boot/tests/BootpBench.h"
#include "prom/driverapi/NetBytes.h"

namespace {
using namespace BootpFrames;
using BootpFrames::arpRequest;
using BootpFrames::reply;


// eth0 has its address, eth1 none: the run goes on for eight periods.
struct ActiveRun {
    // Must stand before eth0, whose initializer calls bench.addPort: members are initialized in
    // the order of declaration.
    BootpBench bench;
    FakeChip& eth0;
    ActiveRun() : eth0(bench.addPort(mac0)) {
        // The reference eth0 survives this call, because the bench keeps its ports by pointer and
        // a growing vector moves only the pointers.
        bench.addPort(mac1);
        bench.startRun();
        bench.step(1);
        BootpFrames::Reply r;
        memcpy(r.chaddr, mac0, 6);
        memcpy(r.yiaddr, ip0, 4);
        eth0.receive(reply(r));
        bench.step(5);
    }
    std::vector<std::vector<uint8_t>> arpFramesSent() const {
        std::vector<std::vector<uint8_t>> out;
        // Bytes 12 and 13 hold the EtherType. 0x0806 is ARP, so the port's other frames are left
        // out.
        for (const auto& s : eth0.sent)
            if (getNet16(&s.frame[12]) == 0x0806)
                out.push_back(s.frame);
        return out;
    }
};

TEST(BootpArp, ARequestForThePortsAddressIsAnswered) {
    ActiveRun run;
    run.eth0.receive(arpRequest(ip0));
    auto answers = run.arpFramesSent();
    ASSERT_EQ(answers.size(), 1u);
    const std::vector<uint8_t>& a = answers[0];
    const uint8_t asker[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    // The answer goes back to the asker, both as Ethernet destination at byte 0 and as ARP target
    // from byte 32 on.
    EXPECT_EQ(0, memcmp(&a[0], asker, 6));
    EXPECT_EQ(0, memcmp(&a[6], mac0, 6));
    // Operation 2 is a reply, and its sender fields at 22 and 28 must carry the port's own
    // addresses.
    EXPECT_EQ(getNet16(&a[20]), 2);
    EXPECT_EQ(0, memcmp(&a[22], mac0, 6));
    EXPECT_EQ(0, memcmp(&a[28], ip0, 4));
    EXPECT_EQ(0, memcmp(&a[32], asker, 6));
    const uint8_t askerIp[4] = {10, 0, 0, 1};
    EXPECT_EQ(0, memcmp(&a[38], askerIp, 4));
}

TEST(BootpArp, OtherFramesAreFreedUnanswered) {
    const uint8_t otherIp[4] = {10, 0, 0, 3};
    // Rows after the first each spoil one property of a good request, so that property alone must
    // get it refused. 41 bytes is one short of the 14-byte Ethernet header and 28 bytes of ARP.
    struct Row {
        const char* what;
        std::function<std::vector<uint8_t>()> frame;
    } rows[] = {
        {"another address", [&] { return arpRequest(otherIp); }},
        {"a reply", [] { auto f = arpRequest(ip0); putNet16(&f[20], 2); return f; }},
        {"41 bytes", [] { auto f = arpRequest(ip0); f.resize(41); return f; }},
        {"hardware type 6", [] { auto f = arpRequest(ip0); putNet16(&f[14], 6); return f; }},
        {"protocol 0x86DD", [] { auto f = arpRequest(ip0); putNet16(&f[16], 0x86DD); return f; }},
        {"address lengths 6 and 16", [] { auto f = arpRequest(ip0); f[19] = 16; return f; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new run for each row keeps one row's frames out of the next row's count.
        ActiveRun run;
        uint32_t before = run.eth0.getBufBytesAvail();
        run.eth0.receive(row.frame());
        EXPECT_TRUE(run.arpFramesSent().empty());
        EXPECT_EQ(run.eth0.getBufBytesAvail(), before);
    }
}

TEST(BootpArp, ARefusedAnswerIsRetriedFromASignal) {
    ActiveRun run;
    run.eth0.linkDown();
    run.eth0.receive(arpRequest(ip0));
    EXPECT_TRUE(run.arpFramesSent().empty());
    // The answer has to outlast these rounds with the link down, then go out exactly once after
    // linkUp.
    run.bench.step(3);
    run.eth0.linkUp();
    run.bench.step(1);
    EXPECT_EQ(run.arpFramesSent().size(), 1u);
}

TEST(BootpArp, AnsweringStopsWithTheRunAndHeldAnswersAreFreed) {
    ActiveRun run;
    uint32_t whole = 256 * 1500;
    run.eth0.linkDown();
    run.eth0.receive(arpRequest(ip0));  // held: the port refuses
    // The test takes the appearance of this key as the end of the run.
    ASSERT_TRUE(run.bench.stepUntil([&] { return run.bench.hasKey("bp_interfaces"); }, 100000));
    run.bench.step(2);
    // The link is up before the second request, so a missing answer cannot come from a refusing
    // port.
    run.eth0.linkUp();
    run.eth0.receive(arpRequest(ip0));
    run.bench.step(5);
    EXPECT_TRUE(run.arpFramesSent().empty());
    // 256 * 1500 = 384000 bytes: the space of the held answer must have come back too.
    EXPECT_EQ(run.eth0.getBufBytesAvail(), whole);
}
}  // namespace
