// minboot's scan (the library is built as minboot; this file and the test
// kernel as netboot, whose kernel table they share): through the pcibios_*
// calls, devfn 0 to 254, trigger modes untouched.
#include <gtest/gtest.h>
#include <vector>
#include "platform/koral/TestKernel.h"
#include "prom/pcbios/PciBios.h"
#include "prom/pcbios/PciScan.h"
#include "prom/pcbios/tests/PciBoardModel.h"

namespace {

TEST(MinbootPciScan, FindsTheBiosItselfAndLeavesDevfn255AndTheLinesAlone) {
    TestKernel kernel;
    PciBoardModel board;
    board.placeHeader(0xFD7A0);
    board.addFunction(0, 3, 0, 0x1011, 0x0019, 0x020000, 11);
    board.addBridge(0, 5, 1);
    board.addFunction(1, 0, 0, 0x8086, 0x1229, 0x020000, 10);
    board.addFunction(0, 31, 0, 0x8086, 0x7000, 0x060100, 0, 0x80);
    board.addFunction(0, 31, 6, 0x8086, 0x7020, 0x0C0300, 9);
    board.addFunction(0, 31, 7, 0x8086, 0x7030, 0x0C0300, 9);
    pciBios = 0;  // minboot's publish never sets it
    std::vector<uint8_t> block(4096);
    unsigned long start = reinterpret_cast<unsigned long>(block.data());
    pci_init(start, start + block.size());

    std::vector<unsigned> seen;
    for (pci_dev* d = pci_devices; d; d = d->next)
        seen.insert(seen.begin(), d->bus->number << 8 | d->devfn);
    EXPECT_EQ(seen, (std::vector<unsigned>{0x0018, 0x0028, 0x0100, 0x00F8, 0x00FE}));
    EXPECT_EQ(board.functions[1].config[0x19], 1);
    EXPECT_EQ(board.edgeLevel[0], 0);
    EXPECT_EQ(board.edgeLevel[1], 0);
    EXPECT_EQ(kernel.printed, "");
}

TEST(MinbootPciScan, WithoutAPciBiosNothingIsScanned) {
    TestKernel kernel;
    PciBoardModel board;
    board.placeHeader(0xFD7A0);
    board.directoryCode = 0x80;
    std::vector<uint8_t> block(4096);
    unsigned long start = reinterpret_cast<unsigned long>(block.data());
    pci_init(start, start + block.size());
    EXPECT_EQ(kernel.printed, "bios32_service(1229148196) : not present\npci_init: no BIOS32 detected\n");
}

}  // namespace
