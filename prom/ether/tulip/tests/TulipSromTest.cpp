// Serial ROM parsing: QEMU's own ROM, the media blocks of both chip kinds,
// and ROMs whose offsets, counts and lengths point past the image.
#include <gtest/gtest.h>
#include "prom/ether/tulip/TulipMem.h"
#include "prom/ether/tulip/TulipSrom.h"
#include "prom/ether/tulip/tests/TulipBench.h"

namespace {

TEST(TulipSrom, QemusRomGivesEth0ItsAddressAndThePhyBehindTheMiiBlock) {
    std::vector<uint8_t> qemu = SromImage::fromFile("qemu_21143.srom");
    ASSERT_EQ(qemu.size(), 128u);
    TulipBench bench(qemu);
    TulipDevice* port = bench.build();
    ASSERT_NE(port, nullptr);
    EXPECT_STREQ(port->name(), "eth0");
    const uint8_t mac[6] = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    EXPECT_EQ(memcmp(port->sa(), mac, 6), 0);
    EXPECT_TRUE(bench.printed("ethernetAddress = 52:54:00:12:34:56\n"));
    EXPECT_FALSE(bench.printed("checksum")) << "QEMU's ROM carries a good CRC";
    TulipMediaManager* manager = port->manager();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(manager->mii, nullptr);
    EXPECT_EQ(manager->mii->getPhysIx(), 1u);
    EXPECT_EQ(manager->transceivers, unsigned(TulipMedia::miiPhy));
    EXPECT_EQ(manager->eventBits, 0u);
    EXPECT_EQ(port->mdRst(), nullptr) << "the MII block has no reset words";
    EXPECT_EQ(TulipSROM::crc(qemu.data()), qemu[126] | qemu[127] << 8);
}

TEST(TulipSrom, ABadCrcIsOnlyAWarning) {
    SromImage rom = SromImage::with({0x00, 0x08, 0x01, 0x8d, 0x03, 0x00, 0x00, 0x00, 0x78, 0xe0, 0x01, 0x00, 0x50,
                                     0x00, 0x18, 0x00, 0x00});
    rom.bytes[127] ^= 0xFF;
    TulipBench bench(rom.bytes);
    ASSERT_NE(bench.build(), nullptr);
    EXPECT_TRUE(bench.printed("does not match"));
    EXPECT_NE(bench.port->manager()->mii, nullptr);
}

// An extended block is as long as its length byte says plus one: a block that
// follows a type-1 or type-3 block is parsed, not the MII block's last byte.
TEST(TulipSrom, ExtendedBlocksAdvanceByTheirLengthAndCompactBlocksByFour) {
    // 21140 leaf: connection type, GP mask 0x1F, 4 blocks.
    std::vector<uint8_t> leaf = {0x00, 0x08, 0x1F, 4,
                                 // type 1: PHY 0, two GP bytes, one reset byte, capabilities
                                 0x8E, 0x01, 0x00, 2, 0x09, 0x0A, 1, 0x0B, 0x00, 0x78, 0xE1, 0x01, 0x00, 0x50, 0x00,
                                 // compact: media code 0 (10BASE-T), GP 0x08, command 0x0000
                                 0x00, 0x08, 0x00, 0x00,
                                 // type 0: media code 3 (100BASE-TX), GP 0x09, command PS|SCR
                                 0x85, 0x00, 0x03, 0x09, 0x41, 0x00,
                                 // type 5: reset bytes 0x0C 0x0D
                                 0x84, 0x05, 2, 0x0C, 0x0D};
    TulipBench bench(SromImage::with(leaf).bytes, 0x0009);
    bench.chip.phy.address = 0;
    ASSERT_NE(bench.build(), nullptr);
    TulipMediaManager* m = bench.port->manager();
    // The compact block finds the PHY too and serves as an MII medium; the 21140 keeps the first.
    EXPECT_EQ(m->mediaCap, unsigned(TulipMedia::cap100BaseTx));
    EXPECT_EQ(m->transceivers, unsigned(TulipMedia::miiPhy | TulipMedia::symbolInterface));
    std::vector<TulipMediaDescriptor*> media;
    for (TulipMediaDescriptor* d = bench.port->firstMedia(); d; d = d->next())
        media.push_back(d);
    ASSERT_EQ(media.size(), 3u);
    EXPECT_EQ(m->mii, media[0]->getMII_ptr());
    EXPECT_NE(media[1]->getMII_ptr(), nullptr);
    EXPECT_EQ(m->f100BaseTx, media[2]);
    EXPECT_FALSE(bench.printed("Unhandled"));
    // The reset sequence: direction mask, then the type-5 bytes that replaced the type-1 ones.
    ASSERT_NE(bench.port->mdRst(), nullptr);
    bench.chip.csr12Writes.clear();
    bench.port->mdRst()->reset();
    EXPECT_EQ(bench.chip.csr12Writes, (std::vector<uint32_t>{0x11F, 0x0C, 0x0D}));
}

TEST(TulipSrom, TwoControllersGiveTwoPortsTheSecondWithTheNextAddressAndNoLine) {
    SromImage rom = SromImage::with({0x00, 0x08, 0x01, 0x8d, 0x03, 0x00, 0x00, 0x00, 0x78, 0xe0, 0x01, 0x00, 0x50,
                                     0x00, 0x18, 0x00, 0x00},
                                    2);
    TulipBench bench(rom.bytes);
    ASSERT_NE(bench.build(), nullptr);
    TulipDevice* second = static_cast<TulipDevice*>(tulipKind.drvArray[1]);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->name(), "eth1");
    EXPECT_EQ(second->sa()[5], 0x31);
    EXPECT_EQ(bench.port->sa()[5], 0x30);
    EXPECT_EQ(second->irqLine(), -1);
    EXPECT_EQ(second->manager(), nullptr);
    EXPECT_EQ(second->base(), bench.port);
    // The second port shares the first one's chip: starting it leaves the chip alone.
    bench.port->init();
    bench.port->start();
    bench.phyLinkUp();
    int resets = bench.chip.resets;
    EXPECT_EQ(second->init(), 0);
    EXPECT_NE(second->start(), 0);
    EXPECT_EQ(bench.chip.resets, resets);
    EXPECT_TRUE(bench.printed("eth1: shares the chip of eth0, not started\n"));
    EXPECT_EQ(bench.port->transmitBlocked(), 0u);
    EXPECT_NE(bench.chip.csr[7], 0u);
}

// ROMs that point outside themselves: every case must end with a message and
// without a read past the 128 bytes (the sanitizer watches the image's copy).
struct BadRom {
    const char* what;
    uint16_t deviceId;
    std::vector<uint8_t> leaf;
    int leafOffset;  // -1: the usual 42
    int controllers;
    const char* message;
};

class TulipSromBounds : public ::testing::TestWithParam<BadRom> {};

TEST_P(TulipSromBounds, StopsWithAMessage) {
    const BadRom& c = GetParam();
    SromImage rom = SromImage::with(c.leaf, c.controllers);
    if (c.leafOffset >= 0) {
        rom.bytes[27] = uint8_t(c.leafOffset);
        rom.bytes[28] = uint8_t(c.leafOffset >> 8);
    }
    rom.fixCrc();
    TulipBench bench(rom.bytes, c.deviceId);
    ASSERT_NE(bench.build(), nullptr) << c.what;
    EXPECT_TRUE(bench.printed(c.message)) << c.what << "\n" << bench.kernel.printed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TulipSromBounds,
    ::testing::Values(
        BadRom{"leaf offset at the last byte", 0x0019, {}, 127, 1, "lies outside the ROM"},
        BadRom{"leaf offset beyond the image", 0x0019, {}, 0x4000, 1, "lies outside the ROM"},
        BadRom{"block count larger than the blocks", 0x0019, {0x00, 0x08, 200, 0x84, 0x05, 0x01, 0x00, 0x00},
               -1, 1, "run past the ROM"},
        BadRom{"extended length past the end", 0x0019, {0x00, 0x08, 1, 0xFF, 0x03}, -1, 1, "run past the ROM"},
        BadRom{"MII block with GP words beyond its length", 0x0019,
               {0x00, 0x08, 1, 0x8d, 0x03, 0x00, 40, 0x00, 0x78, 0xe0, 0x01, 0x00, 0x50, 0x00, 0x18, 0x00, 0x00}, -1,
               1, "MII block longer than its length"},
        BadRom{"21140 MII block with reset bytes beyond its length", 0x0009,
               {0x00, 0x08, 0x1F, 1, 0x86, 0x01, 0x00, 0x00, 30, 0x00, 0x00}, -1, 1,
               "MII block longer than its length"},
        BadRom{"type-4 block shorter than its fields", 0x0019, {0x00, 0x08, 1, 0x83, 0x04, 0x03, 0x00}, -1, 1,
               "does not fit its length"},
        BadRom{"more controllers than entries", 0x0019, {0x00, 0x08, 0}, -1, 200, "room for 34"},
        BadRom{"unknown block type", 0x0019, {0x00, 0x08, 1, 0x82, 0x09, 0x00}, -1, 1,
               "TulipMdEf_21142::create: Unhandled mediaBlock, format=9\n"}),
    [](const ::testing::TestParamInfo<BadRom>& param) { return "case" + std::to_string(param.index); });

}  // namespace
