// The request frame, byte for byte, and when requests go out.
#include <gtest/gtest.h>
#include <string.h>
#include "prom/boot/tests/BootpBench.h"
#include "prom/driverapi/NetBytes.h"

namespace {
using namespace BootpFrames;

// The request as the frame table lays it out; every byte not set is 0.
std::vector<uint8_t> expectedRequest(const uint8_t source[6]) {
    // 720 bytes in all: 14 of Ethernet header and an IP datagram of 0x02C2 = 706, in which the UDP
    // length is 0x02AE = 686.
    std::vector<uint8_t> f(720, 0);
    auto put = [&f](size_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            f[at++] = b;
    };
    put(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    memcpy(&f[6], source, 6);
    put(12, {0x08, 0x00});
    put(14, {0x45, 0x00, 0x02, 0xC2, 0x47, 0x47, 0x00, 0x00, 64, 17});
    put(24, {0x30, 0xE5});  // header checksum of these fields, worked out by hand
    put(30, {0xFF, 0xFF, 0xFF, 0xFF});
    put(34, {0x00, 68, 0x00, 67, 0x02, 0xAE, 0x00, 0x00});
    // A BOOTP request on Ethernet with 6-byte addresses and no hops, then the transaction id.
    put(42, {1, 1, 6, 0, 0x49, 0x49, 0x49, 0x49});
    memcpy(&f[70], source, 6);
    put(278, {99, 130, 83, 99, 255});
    return f;
}

TEST(BootpRequest, MatchesTheFrameTableByteForByte) {
    BootpBench bench;
    FakeChip& port = bench.addPort(mac0);
    bench.startRun();
    bench.step(1);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0].frame, expectedRequest(mac0));
}

TEST(BootpRequest, GoOutAtOnceThenTenEvery3sTenEvery6sThenEvery10s) {
    BootpBench bench;
    FakeChip& port = bench.addPort(mac0);
    bench.startRun();
    std::vector<unsigned> sentAt;
    for (unsigned ms = 0; ms < 125000; ++ms) {
        // The count is compared around each single millisecond, so sentAt holds the exact time of
        // every sending.
        size_t before = port.sent.size();
        bench.step(1);
        if (port.sent.size() > before)
            sentAt.push_back(bench.nowMs());
    }
    // Counted from the first request, ten steps of 3 s reach 30 s, ten of 6 s reach 90 s, and the
    // 10 s steps add 100, 110 and 120 s: 24 requests in the 125 s watched.
    std::vector<unsigned> expected;
    unsigned t = sentAt.empty() ? 0 : sentAt[0];
    expected.push_back(t);
    for (int i = 0; i < 10; ++i)
        expected.push_back(t += 3000);
    for (int i = 0; i < 10; ++i)
        expected.push_back(t += 6000);
    while (t + 10000 <= sentAt[0] + 125000 - 1)
        expected.push_back(t += 10000);
    EXPECT_EQ(sentAt, expected);
    EXPECT_FALSE(bench.hasKey("bp_interfaces"));
}

TEST(BootpRequest, APortThatRefusesIsClosedAndReopenedByTheNextSending) {
    BootpBench bench;
    FakeChip& port = bench.addPort(mac0);
    uint32_t whole = port.getBufBytesAvail();
    port.linkDown();
    bench.startRun();
    bench.step(1);
    EXPECT_TRUE(port.sent.empty());
    // The ARP channel may stay open; only the IPv4 one has to be gone. Protocols are kept in
    // network order, hence netOrder16.
    for (NetUser* user = port.users().first(); user; user = user->next)
        EXPECT_EQ(user->proto, netOrder16(0x0806));  // the IPv4 channel closed after the refusal
    // The refused frame's buffer must be back in the pool, or each failed sending would use up one
    // more.
    EXPECT_EQ(port.getBufBytesAvail(), whole);
    port.linkUp();
    // Restoring the link sends nothing by itself. The request goes out with the next 3 s period,
    // which opens the channel again.
    bench.step(3000);
    EXPECT_EQ(port.sent.size(), 1u);
    bool ipChannel = false;
    for (NetUser* user = port.users().first(); user; user = user->next)
        ipChannel = ipChannel || user->proto == netOrder16(0x0800);
    EXPECT_TRUE(ipChannel);
}
}  // namespace
