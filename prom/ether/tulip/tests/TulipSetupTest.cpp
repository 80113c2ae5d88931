// Finding the controllers through the PCI BIOS model: vendors, the command
// word firmware leaves, the latency timer, and the ROM read over CSR9.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <string.h>
#include "prom/ether/tulip/TulipSetup.h"
#include "prom/ether/tulip/tests/TulipBench.h"
#include "prom/pcbios/PciBios.h"
#include "prom/pcbios/tests/PciBoardModel.h"

namespace {

void placeBar(PciFunctionModel& f, uint32_t bar, uint16_t command, uint8_t latency) {
    memcpy(&f.config[0x10], &bar, 4);
    memcpy(&f.config[0x04], &command, 2);
    f.config[0x0D] = latency;
}

uint16_t commandOf(const PciFunctionModel& f) { return uint16_t(f.config[4] | f.config[5] << 8); }

TEST(TulipSetup, PublishFindsTheChipsEnablesBusMasteringAndReadsTheRom) {
    TulipBench bench(SromImage::fromFile("qemu_21143.srom"));
    PciBoardModel board;
    board.placeHeader(0xFD7A0);
    pciBios = 0;
    // SeaBIOS leaves I/O decoding on and bus mastering off.
    placeBar(board.addFunction(0, 3, 0, 0x1011, 0x0019, 0x020000, 11), 0xC001, 0x0001, 0);
    placeBar(board.addFunction(0, 4, 0, 0x8086, 0x1229, 0x020000, 10), 0xD001, 0x0007, 64);
    placeBar(board.addFunction(0, 5, 0, 0x1011, 0x0009, 0x020000, 9), 0x00000001, 0x0005, 64);
    placeBar(board.addFunction(0, 6, 0, 0x1011, 0x0777, 0x020000, 9), 0xE001, 0x0005, 10);
    {
        __lsan::ScopedDisabler keptLikeOnTheBoard;  // the scan's heap block is never given back
        TulipSetup::publish(&bench.kernel.area);
    }
    const std::string& out = bench.kernel.printed;
    EXPECT_NE(out.find("Found DEC21142 at I/O 0xc000, IRQ 11, Enable device as bus-master and to decode i/o "
                       "addresses\nPCI latency timer is too low; 0.\nSet to 100 clocks.\n"
                       "ethernetAddress = 52:54:00:12:34:56\nDriver eth0 published\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(commandOf(board.functions[0]), 0x0005);
    EXPECT_EQ(board.functions[0].config[0x0D], 100);
    EXPECT_EQ(commandOf(board.functions[1]), 0x0007) << "not a Tulip: untouched";
    EXPECT_NE(out.find("Unknown Digital PCI ethernet chip type 0777 detected: not configured.\n"), std::string::npos);
    EXPECT_EQ(board.functions[3].config[0x0D], 10) << "a latency of 10 is left";
    EXPECT_EQ(out.find("Found DEC21140"), std::string::npos) << "a base address of 1 is skipped";
    ASSERT_NE(tulipKind.drvArray[0], nullptr);
    EXPECT_EQ(tulipKind.drvArray[1], nullptr);

    // The console's set-up clears the trigger modes the scan set; the port's start sets its line back.
    EXPECT_EQ(board.edgeLevel[1] & 0x08, 0x08) << "line 11 level after the scan";
    board.edgeLevel[0] = board.edgeLevel[1] = 0;
    EXPECT_EQ(tulipKind.drvArray[0]->init(), 0);
    EXPECT_EQ(tulipKind.drvArray[0]->start(), 0);
    EXPECT_EQ(board.edgeLevel[1], 0x08);
    EXPECT_EQ(board.edgeLevel[0], 0);
}

TEST(TulipSetup, CloneVendorsMapToTheirChipRows) {
    EXPECT_STREQ(TulipSetup::chip_name(0x0168), "Lite-On 82c168 PNIC");
    EXPECT_STREQ(TulipSetup::chip_name(0x0200), "Macronix 98713 PMAC");
    EXPECT_EQ(TulipSetup::chip_name(0x1234), nullptr);

    TulipBench bench(std::vector<uint8_t>(128, 0xFF));
    PciBoardModel board;
    board.placeHeader(0xFD7A0);
    pciBios = 0;
    placeBar(board.addFunction(0, 3, 0, 0x11AD, 0xC115, 0x020000, 11), 0xC001, 0x0005, 64);
    {
        __lsan::ScopedDisabler keptLikeOnTheBoard;
        TulipSetup::publish(&bench.kernel.area);
    }
    EXPECT_NE(bench.kernel.printed.find("Found Lite-On 82c168 PNIC at I/O 0xc000, IRQ 11, "), std::string::npos)
        << bench.kernel.printed;
    ASSERT_NE(tulipKind.drvArray[0], nullptr);
    // No media manager for the PNIC: started as set up, without touching a null manager.
    EXPECT_EQ(tulipKind.drvArray[0]->init(), 0);
    EXPECT_EQ(tulipKind.drvArray[0]->start(), 0);
    EXPECT_NE(bench.kernel.printed.find("eth0: no media manager, running as set up\n"), std::string::npos);
}

}  // namespace
