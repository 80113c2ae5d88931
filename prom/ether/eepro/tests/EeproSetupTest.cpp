// Finding the controllers through the PCI BIOS model: the command word and
// latency timer firmware leaves, the chip table, the EEPROM read over
// SCB_eeprom and the PHY address check.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <string.h>
#include "prom/ether/eepro/EeproSetup.h"
#include "prom/ether/eepro/tests/EeproBench.h"
#include "prom/pcbios/PciBios.h"
#include "prom/pcbios/tests/PciBoardModel.h"

namespace {

// Fills in configuration space what firmware would leave: the command word at 0x04, the latency
// timer at 0x0D and the second base address at 0x14. Bit 0 of that address marks I/O space, so
// 0xD001 means ports from 0xD000.
void placeBar1(PciFunctionModel& f, uint32_t bar, uint16_t command, uint8_t latency) {
    memcpy(&f.config[0x14], &bar, 4);
    memcpy(&f.config[0x04], &command, 2);
    f.config[0x0D] = latency;
}

// The shift binds tighter than the OR, so byte 5 becomes the high half: bytes 05 00 give 0x0005.
uint16_t commandOf(const PciFunctionModel& f) { return uint16_t(f.config[4] | f.config[5] << 8); }

void publish(EeproBench& bench) {
    __lsan::ScopedDisabler keptLikeOnTheBoard;  // the scan's heap block is never given back
    eeproSetup::publish(&bench.kernel.area);
}

TEST(EeproSetup, PublishEnablesTheDeviceRaisesTheLatencyAndReadsTheEeprom) {
    EeproBench bench;
    PciBoardModel board;
    board.placeHeader(0xFD7A0);
    pciBios = 0;
    // Command 0x0001 has I/O access but no bus mastering (0x0004), so it must become 0x0005, and a
    // latency of 31 is just under the limit of 32. The next function sits exactly on that limit
    // and must stay as it is.
    placeBar1(board.addFunction(0, 3, 0, 0x8086, 0x1229, 0x020000, 10), 0xD001, 0x0001, 31);
    placeBar1(board.addFunction(0, 4, 0, 0x8086, 0x1209, 0x020000, 11), 0xE001, 0x0007, 32);
    placeBar1(board.addFunction(0, 5, 0, 0x8086, 0x1234, 0x020000, 9), 0xE101, 0x0005, 64);
    placeBar1(board.addFunction(0, 6, 0, 0x1011, 0x0019, 0x020000, 9), 0xE201, 0x0001, 0);
    // Only the I/O flag is set here. Without it the base is 0, so a known chip is still passed
    // over.
    placeBar1(board.addFunction(0, 7, 0, 0x8086, 0x1229, 0x020000, 9), 0x00000001, 0x0001, 0);
    publish(bench);
    const std::string& out = bench.kernel.printed;
    EXPECT_NE(out.find("Found SB82557 at I/O 0xd000, IRQ 10,   The PCI BIOS has not enabled this device!  Updating "
                       "PCI command 0001->0005.\nPCI latency timer (CFLT) is unreasonably low at 31.\nSetting to 32 "
                       "clocks.\nethernetAddress = 00:a0:c9:11:22:33\nDriver eth0 published\n"),
              std::string::npos)
        << out;
    // The model's functions are indexed in the order they were added above, so 3 is the one from
    // another vendor and 4 the one without a base.
    EXPECT_EQ(commandOf(board.functions[0]), 0x0005);
    EXPECT_EQ(board.functions[0].config[0x0D], 32);
    EXPECT_NE(out.find("Found SB82559 at I/O 0xe000, IRQ 11, ethernetAddress"), std::string::npos)
        << "a latency of 32 and a full command word are left";
    EXPECT_EQ(board.functions[1].config[0x0D], 32);
    EXPECT_NE(out.find("Unknown Intel PCI ethernet chip type 1234 detected: not configured.\n"), std::string::npos);
    EXPECT_EQ(commandOf(board.functions[3]), 0x0001) << "not Intel: untouched";
    EXPECT_EQ(commandOf(board.functions[4]), 0x0001) << "no I/O base: skipped";
    ASSERT_NE(eeproKind.drvArray[0], nullptr);
    ASSERT_NE(eeproKind.drvArray[1], nullptr);
    // Five functions were placed, but only the two known chips with an I/O base take a slot.
    EXPECT_EQ(eeproKind.drvArray[2], nullptr);
    EXPECT_EQ(memcmp(eeproKind.drvArray[0]->sa(), benchMac, 6), 0);
}

TEST(EeproSetup, EepromWordsComeBackInOrder) {
    EeproBench bench;
    // Every word gets a different value, so a read from a wrong address shows. Word 1 is 0x1112
    // and word 33 is 0x3333 + 33 = 0x3354; adding i separates words 15 apart, which share the same
    // multiple.
    for (unsigned i = 0; i < 64; ++i)
        bench.chip.eeprom[i] = uint16_t(0x1111 * (i % 15) + i);
    // Addresses 1 and 6 catch an address shifted out in reverse bit order, which would read words
    // 32 and 24 instead. The others, 0, 33 and 63, read the same both ways and cover the ends and
    // the top bit.
    for (unsigned i : {0u, 1u, 6u, 33u, 63u})
        EXPECT_EQ(eeproSetup::read_eeprom(EeproChipModel::ioBase, i), bench.chip.eeprom[i]) << i;
}

TEST(EeproSetup, WrongPhyAddressIsFoundByTheScan) {
    // The EEPROM names address 1 but the PHY model answers at 0, so the first check fails and the
    // scan has to correct the manager's address.
    EeproBench bench(1);
    bench.chip.phy.address = 0;
    eeproDevice* port = bench.build();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(bench.printed("eth0: Bad phy addr in EEPROM, scanning ...\neth0: PHY found at 0\n"))
        << bench.kernel.printed;
    ASSERT_NE(port->manager(), nullptr);
    EXPECT_EQ(port->manager()->phyAddress(), 0);
}

// With no PHY at all the scan must not leave 32 as the address (its bit would
// land in the MDI opcode): the port is given up but stays published.
TEST(EeproSetup, NoPhyGivesThePortUp) {
    EeproBench bench(1);
    bench.chip.phy.address = -1;
    eeproDevice* port = bench.build();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(bench.printed("eth0: no PHY answers, port given up\n")) << bench.kernel.printed;
    EXPECT_FALSE(port->manager()->hasPhy());
    EXPECT_TRUE(port->isPublished());
    // init still succeeds on a port that was given up. start is where it is refused, and it must
    // leave no interrupt handler, transmission blocked and the chip's interrupt masked.
    EXPECT_EQ(port->init(), 0);
    EXPECT_EQ(port->start(), -1);
    EXPECT_EQ(bench.handlersOn(benchIrq), 0);
    EXPECT_NE(port->transmitBlocked(), 0u);
    EXPECT_EQ(bench.chip.interruptMask & 1, 1) << "interrupt quiet";
}

}  // namespace
