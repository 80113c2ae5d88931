// What a reply must look like to be taken, and what its options become.
#include <gtest/gtest.h>
#include <string.h>
#include <functional>
#include "prom/boot/tests/BootpBench.h"
#include "prom/driverapi/InternetChecksum.h"
#include "prom/driverapi/NetBytes.h"

namespace {
using namespace BootpFrames;
using BootpFrames::option;
using BootpFrames::reply;
using BootpFrames::vendor;


BootpFrames::Reply replyToEth0() { return replyFor(mac0, ip0); }

std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + strlen(t)); }

// One port, one reply with the given frame; the run ends.
struct OneReplyRun {
    // Must be declared before port: members are initialized in this order, and port refers to a
    // chip that the bench owns.
    BootpBench bench;
    FakeChip& port;
    explicit OneReplyRun(const std::vector<uint8_t>& frame, uint32_t promDbSize = 4096)
        : bench(promDbSize), port(bench.addPort(mac0)) {
        bench.startRun();
        bench.step(1);
        port.receive(frame);
        // An EXPECT and not an ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor. A run that does not end is reported, and the test then
        // goes on to its own checks.
        EXPECT_TRUE(bench.stepUntil([&] { return bench.idle(); }, 10));
    }
};

TEST(BootpOptions, AreStoredAsRecordsAndBecomeTheBoardsValues) {
    BootpFrames::Reply r = replyToEth0();
    r.vendor = vendor({option(3, {10, 0, 0, 9}), option(150, text("10.1.1.1")), option(151, text("10.2.2.2")),
                       option(3, {10, 0, 0, 254}), std::vector<uint8_t>{0},  // a pad byte
                       option(4, {10, 0, 0, 5, 10, 0, 0, 6}), option(2, {0, 0, 0x0E, 0x10}), option(156, {5, 0, 0, 0})});
    OneReplyRun run(reply(r));
    BootpBench& bench = run.bench;
    EXPECT_EQ(bench.bytes("bp_eth0_152"), (std::vector<uint8_t>{4, 10, 1, 1, 1}));
    EXPECT_EQ(bench.bytes("bp_eth0_153"), (std::vector<uint8_t>{4, 10, 2, 2, 2}));
    EXPECT_FALSE(bench.hasKey("bp_eth0_150"));
    EXPECT_EQ(bench.bytes("bp_eth0_3"), (std::vector<uint8_t>{4, 10, 0, 0, 254}));  // the later record wins
    EXPECT_EQ(bench.text("TftpServer"), "10.1.1.1");
    EXPECT_EQ(bench.text("dumpServers"), "10.2.2.2");
    EXPECT_EQ(bench.text("ntpServers"), "10.0.0.5:10.0.0.6");
    // The option's four bytes are in network order: 0x00000E10 is 3600.
    EXPECT_EQ(bench.text("ntpOffset"), "3600");
    EXPECT_EQ(bench.bytes("Ipc_eth0_Priority"), (std::vector<uint8_t>{5, 0, 0, 0}));
    EXPECT_EQ(bench.text("internalCommunicationDevices"), "eth0");
    for (const char* line : {"TFTP koral loaders, 10.1.1.1\n", "NTP servers, 10.0.0.5:10.0.0.6\n", "NTP Offset, 3600\n",
                             "Dump Server addresses, 10.2.2.2\n", "IPC priority, eth0, priority: 5\n",
                             "Internal Communication Devices, eth0\n"})
        EXPECT_TRUE(bench.printed(line)) << line;
    EXPECT_EQ(bench.commandLines().back(), "Route add default 10.0.0.254");
}

// A first byte of zero means no priority, whatever follows it. The data 0, 7, 7, 7 would be
// nonzero if read as one 32-bit word, so that row catches a change from reading a byte to reading
// a word. The one- to three-byte rows catch a demand for a full four bytes.
TEST(BootpOptions, TheIpcPriorityIsTheFirstByteOfARecordOfAnyLength) {
    struct Case {
        std::vector<uint8_t> data;
        bool ipc;
    };
    for (const Case& c : {Case{{5}, true}, Case{{5, 0}, true}, Case{{5, 0, 0}, true}, Case{{5, 0, 0, 0}, true},
                          Case{{0}, false}, Case{{0, 7}, false}, Case{{0, 7, 7}, false}, Case{{0, 7, 7, 7}, false}}) {
        SCOPED_TRACE(testing::Message() << "length " << c.data.size() << ", first byte " << int(c.data[0]));
        BootpFrames::Reply r = replyToEth0();
        r.vendor = vendor({option(156, c.data)});
        OneReplyRun run(reply(r));
        BootpBench& bench = run.bench;
        if (c.ipc) {
            // The priority is stored as a four-byte integer, low byte first, even when the record
            // held a single byte.
            EXPECT_EQ(bench.bytes("Ipc_eth0_Priority"), (std::vector<uint8_t>{5, 0, 0, 0}));
            EXPECT_EQ(bench.text("internalCommunicationDevices"), "eth0");
            EXPECT_TRUE(bench.printed("IPC priority, eth0, priority: 5\n"));
        } else {
            EXPECT_FALSE(bench.hasKey("Ipc_eth0_Priority"));
            EXPECT_FALSE(bench.hasKey("internalCommunicationDevices"));
            EXPECT_FALSE(bench.printed("IPC priority"));
        }
    }
}

// After the wrong cookie comes a well-formed router record (3, 4, 10, 0, 0, 254), so the missing
// bp_eth0_3 shows that parsing stopped at the cookie. The client and server addresses come from
// the fixed part of the reply and do not depend on it.
TEST(BootpOptions, WithoutTheCookieOnlyTheAddressesAreKept) {
    BootpFrames::Reply r = replyToEth0();
    r.vendor = {1, 2, 3, 4, 3, 4, 10, 0, 0, 254, 255};
    OneReplyRun run(reply(r));
    EXPECT_TRUE(run.bench.printed("BOOTP: Unknown Cookie in option field:1.2.3.4\n"));
    EXPECT_EQ(run.bench.bytes("bp_eth0_address"), (std::vector<uint8_t>{10, 0, 0, 2}));
    EXPECT_EQ(run.bench.bytes("bp_eth0_serveraddress"), (std::vector<uint8_t>{10, 0, 0, 1}));
    EXPECT_FALSE(run.bench.hasKey("bp_eth0_3"));
}

TEST(BootpOptions, ARecordCrossingTheEndOfTheDatagramIsNotStored) {
    BootpFrames::Reply r = replyToEth0();
    // The vendor area is 64 bytes: the cookie, a 4-byte router, then a record
    // that claims 60 bytes where 54 remain.
    r.vendor = {99, 130, 83, 99};
    auto router = option(3, {10, 0, 0, 254});
    r.vendor.insert(r.vendor.end(), router.begin(), router.end());
    r.vendor.push_back(42);
    r.vendor.push_back(60);
    // The filler is neither a pad nor an end tag, so nothing but the record's own length can stop
    // the parser here.
    r.vendor.resize(64, 0xEE);
    OneReplyRun run(reply(r));
    EXPECT_EQ(run.bench.bytes("bp_eth0_3"), (std::vector<uint8_t>{4, 10, 0, 0, 254}));
    EXPECT_FALSE(run.bench.hasKey("bp_eth0_42"));
}

// The 64 bytes of sname run straight into file, and the 128 bytes of file straight into the vendor
// area. Without a cut at the field's size the server name would go on into the F's.
TEST(BootpOptions, NamesAreCutToTheirFields) {
    BootpFrames::Reply r = replyToEth0();
    std::vector<uint8_t> frame = reply(r);
    memset(&frame[42 + 44], 'S', 64);   // sname without its zero
    memset(&frame[42 + 108], 'F', 128);  // file without its zero
    uint8_t* udp = &frame[34];
    // The names were written after reply() had summed the datagram, so its checksum no longer
    // fits. Zero means that none was computed, and the client takes such a reply.
    putNet16(udp + 6, 0);  // no UDP checksum
    OneReplyRun run(frame);
    EXPECT_EQ(run.bench.text("bp_eth0_serverName"), std::string(64, 'S'));
    EXPECT_EQ(run.bench.text("bp_eth0_fileName"), std::string(128, 'F'));
}

// Each record needs 251 bytes for its value, the length byte included. The filler leaves at most
// 2048 - 1400 = 648 bytes, so two values (502 bytes) can fit but three (753) cannot.
TEST(BootpOptions, AFullPromDbLeavesNoKeyWithoutItsValue) {
    BootpFrames::Reply r = replyToEth0();
    std::vector<std::vector<uint8_t>> records;
    for (uint8_t tag = 60; tag < 64; ++tag)
        records.push_back(option(tag, std::vector<uint8_t>(250, tag)));
    r.vendor = vendor(records);
    BootpBench bench(2048);
    std::vector<uint8_t> filler(1400, 0);
    ASSERT_EQ(bench.kernel.table.PromDb_put("filler", filler.data(), int(filler.size())), 0);
    FakeChip& port = bench.addPort(mac0);
    bench.startRun();
    bench.step(1);
    port.receive(reply(r));
    ASSERT_TRUE(bench.stepUntil([&] { return bench.idle(); }, 10));
    EXPECT_EQ(bench.bytes("bp_eth0_60").size(), 251u);
    for (uint8_t tag = 60; tag < 64; ++tag) {
        std::string key = "bp_eth0_" + std::to_string(tag);
        // A key must exist exactly when its whole value does. This holds for both outcomes, so the
        // test need not know at which tag the area fills up.
        EXPECT_EQ(bench.hasKey(key), bench.bytes(key).size() == 251u) << key;
    }
    EXPECT_FALSE(bench.hasKey("bp_eth0_63"));
}

// Each row spoils one thing in an otherwise good reply.
struct SpoilRow {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> spoil;
    // Set for rows that change the IP header, so that the row is refused for the field it spoils
    // and not for a stale header checksum.
    bool fixIpChecksum;
    // Whether the client should accept the reply in spite of the change.
    bool taken;
};

// Sums the UDP datagram again after a row has changed it, so that the checksum is not what gets
// the reply refused. The sum covers the pseudo header too: the two IP addresses (8 bytes from ip +
// 12), protocol 17 and the UDP length.
void fixUdpChecksum(std::vector<uint8_t>& f) {
    uint8_t* ip = &f[14];
    uint32_t headerLength = (ip[0] & 15) * 4u;
    uint8_t* udp = ip + headerLength;
    uint16_t length = getNet16(udp + 4);
    // The field lies inside the summed range, so it has to be zero while the sum is taken.
    putNet16(udp + 6, 0);
    // With a length that runs past the frame there is nothing valid to sum, and the field stays
    // zero.
    if (udp + length > f.data() + f.size())
        return;
    uint16_t check = internetChecksum(udp, length, internetSum(ip + 12, 8) + 17 + length);
    // A computed zero is sent as 0xFFFF, since zero in this field says that there is no checksum.
    putNet16(udp + 6, check ? check : 0xFFFF);
}

TEST(BootpReplies, ThePrefilterTakesOnlyWellFormedReplies) {
    // The offsets count from the start of the frame: IP header at 14, UDP at 34, BOOTP at 42,
    // client hardware address at 70. The length limits follow from the headers: 328 is 20 bytes of
    // IP, 8 of UDP and 300 of BOOTP, and 308 is the same without the IP header. A row that changes
    // a UDP length clears the checksum instead of computing it again.
    const SpoilRow rows[] = {
        {"good", [](std::vector<uint8_t>&) {}, false, true},
        {"no UDP checksum", [](std::vector<uint8_t>& f) { putNet16(&f[40], 0); }, false, true},
        {"to the server port", [](std::vector<uint8_t>& f) { putNet16(&f[36], 67); fixUdpChecksum(f); }, false, true},
        {"IP version 6", [](std::vector<uint8_t>& f) { f[14] = 0x65; }, true, false},
        {"IP header of 16 bytes", [](std::vector<uint8_t>& f) { f[14] = 0x44; }, true, false},
        {"fragment offset", [](std::vector<uint8_t>& f) { putNet16(&f[20], 1); }, true, false},
        {"TCP", [](std::vector<uint8_t>& f) { f[23] = 6; }, true, false},
        {"bad IP checksum", [](std::vector<uint8_t>& f) { f[24] ^= 1; }, false, false},
        {"IP length past the frame", [](std::vector<uint8_t>& f) { putNet16(&f[16], uint16_t(f.size())); }, true, false},
        {"IP length under 328", [](std::vector<uint8_t>& f) { putNet16(&f[16], 327); }, true, false},
        {"from port 68", [](std::vector<uint8_t>& f) { putNet16(&f[34], 68); fixUdpChecksum(f); }, false, false},
        {"to port 69", [](std::vector<uint8_t>& f) { putNet16(&f[36], 69); fixUdpChecksum(f); }, false, false},
        {"UDP length under 308", [](std::vector<uint8_t>& f) { putNet16(&f[38], 307); putNet16(&f[40], 0); }, false, false},
        {"UDP length past the IP datagram",
         [](std::vector<uint8_t>& f) { putNet16(&f[38], uint16_t(getNet16(&f[16]) - 20 + 1)); putNet16(&f[40], 0); }, false, false},
        {"bad UDP checksum", [](std::vector<uint8_t>& f) { f[40] ^= 0x10; }, false, false},
        {"a request", [](std::vector<uint8_t>& f) { f[42] = 1; fixUdpChecksum(f); }, false, false},
        {"hardware length 16", [](std::vector<uint8_t>& f) { f[44] = 16; fixUdpChecksum(f); }, false, false},
        {"hardware type 6", [](std::vector<uint8_t>& f) { f[43] = 6; fixUdpChecksum(f); }, false, false},
        {"another client", [](std::vector<uint8_t>& f) { f[70 + 5] ^= 1; fixUdpChecksum(f); }, false, false},
    };
    for (const SpoilRow& row : rows) {
        SCOPED_TRACE(row.what);
        BootpBench bench;
        FakeChip& port = bench.addPort(mac0);
        uint32_t whole = port.getBufBytesAvail();
        bench.startRun();
        bench.step(1);
        std::vector<uint8_t> frame = reply(replyToEth0());
        row.spoil(frame);
        if (row.fixIpChecksum) {
            putNet16(&frame[24], 0);
            // The length is taken from the spoiled header itself: for 0x44 the sum covers 16
            // bytes, which makes the checksum right for the header as it claims to be.
            putNet16(&frame[24], internetChecksum(&frame[14], (frame[14] & 15) * 4u));
        }
        port.receive(frame);
        bench.step(10);
        // With a single port, one accepted reply ends the run, and bp_interfaces is written at its
        // end. Ten milliseconds are too short for a second request, so the key depends on this
        // frame alone.
        EXPECT_EQ(bench.hasKey("bp_interfaces"), row.taken);
        // The receive buffer must go back to the pool whether the reply was taken or refused.
        EXPECT_EQ(port.getBufBytesAvail(), whole);
    }
}

TEST(BootpReplies, AtMostAHundredRepliesWait) {
    BootpBench bench;
    FakeChip& port = bench.addPort(mac0);
    uint32_t whole = port.getBufBytesAvail();
    bench.startRun();
    BootpFrames::Reply r = replyToEth0();
    r.chaddr[5] ^= 1;  // for no port: held until the dispatcher runs
    // No round runs inside this loop, so the queue can only grow: the 101st reply meets a full
    // queue and its buffer is given back at once.
    for (int i = 0; i < 101; ++i)
        port.receive(reply(r));
    uint32_t held = whole - port.getBufBytesAvail();
    // One waiting reply holds a 256th of the port's pool.
    EXPECT_EQ(held, 100 * (whole / 256));
    // At ten replies a signal the queue needs ten signals, so twenty rounds leave room to spare.
    bench.step(20);  // ten per signal
    EXPECT_EQ(port.getBufBytesAvail(), whole);
}
}  // namespace
