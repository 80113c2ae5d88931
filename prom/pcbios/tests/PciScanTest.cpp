/*
 * Runs the BIOS32 directory lookup, the pcibios_* calls and the bus scan against a modelled board,
 * then checks both what the code reports and what it did to the board's registers. In the PciScan
 * tests publish() hands the test kernel's table to pciPublishSteps; the outcome is read from the
 * globals pci_devices and pci_root, from the model's config bytes, trigger registers and read
 * counts, and from the kernel's printed text. Those globals outlive a test, so each one has to set
 * up its own starting state.
 */
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <string.h>
#include <string>
#include <vector>
#include "platform/koral/TestKernel.h"
#include "prom/pcbios/Bios32.h"
#include "prom/pcbios/PciBios.h"
#include "prom/pcbios/PciPublish.h"
#include "prom/pcbios/PciScan.h"
#include "prom/pcbios/tests/PciBoardModel.h"

namespace {

// The fields of a pci_dev that the tests compare, copied out so that a later scan cannot change
// them.
struct Found {
    int bus;
    unsigned devfn;
    uint16_t vendor, device;
    uint32_t pciclass;
    int irq;
    bool operator==(const Found& o) const {
        return bus == o.bus && devfn == o.devfn && vendor == o.vendor && device == o.device &&
               pciclass == o.pciclass && irq == o.irq;
    }
};

std::vector<Found> scanned() {
    std::vector<Found> out;
    // The list has the device found last at its head. Inserting each at the front turns it round,
    // so the result is in the order of discovery.
    for (pci_dev* d = pci_devices; d; d = d->next)
        out.insert(out.begin(), {d->bus->number, d->devfn, d->vendor, d->device, d->pciclass, d->irq});
    return out;
}

class PciScan : public ::testing::Test {
protected:
    TestKernel kernel;
    PciBoardModel board;
    PromInterface area{};
    void SetUp() override {
        // A global that an earlier test may have left at 1; PublishStopsWithoutThePciService
        // relies on it starting at 0.
        pciBios = 0;
        board.placeHeader(0xFD7A0);
    }
    int publish() {
        area.osCalls = &kernel.table;
        area.execution = &kernel.execution;
        __lsan::ScopedDisabler keptLikeOnTheBoard;  // the scan's heap block is never given back
        return pciPublishSteps(&area);
    }
};

TEST(Bios32Directory, HeaderChecks) {
    struct Case {
        const char* what;
        // Each spoiler breaks one rule only. The revision and length cases add 1 to their byte and
        // take 1 from byte 10, so the sum stays right and the checksum message cannot hide the one
        // expected.
        void (*spoil)(uint8_t* header);
        int result;
        const char* printed;
    } cases[] = {
        {"valid", [](uint8_t*) {}, 0, ""},
        {"last byte 0, sum not 0", [](uint8_t* h) { h[15] = 0; h[14] = 1; }, 1,
         "Erroneous checksum for BIOS32 service\n"},
        {"revision 1", [](uint8_t* h) { h[8] = 1; h[10] = uint8_t(h[10] - 1); }, 1,
         "Erroneous revision for BIOS32 service\nRevision is: 1\n"},
        {"length 2", [](uint8_t* h) { h[9] = 2; h[10] = uint8_t(h[10] - 1); }, 1,
         "Erroneous data structure length for BIOS32 service\nData structure length is: 2\n"},
    };
    for (const Case& c : cases) {
        TestKernel kernel;
        PciBoardModel board;
        board.placeHeader(0xE0010);
        c.spoil(board.at(0xE0010));
        EXPECT_EQ(bios32ServiceDirLookUp(), c.result) << c.what;
        EXPECT_EQ(kernel.printed, c.printed) << c.what;
        // The entry offset means something only after a successful lookup, which answers 0.
        if (c.result == 0) {
            EXPECT_EQ(bios32Entry.offset, PciBoardModel::directoryEntry);
        }
    }
    // A fresh board without placeHeader, and a fresh kernel so that its text starts empty.
    TestKernel kernel;
    PciBoardModel empty;
    EXPECT_EQ(bios32ServiceDirLookUp(), 1);
    EXPECT_EQ(kernel.printed, "BIOS32 service NOT present\n");
}

TEST(Bios32Directory, HeaderSummingTo0x100IsAccepted) {
    TestKernel kernel;
    PciBoardModel board;
    board.placeHeader(0xE0000);
    uint8_t* h = board.at(0xE0000);
    // Wider than a byte on purpose: a valid header's bytes add up to a nonzero multiple of 256,
    // and only the low byte of the sum may decide.
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        sum += h[i];
    ASSERT_EQ(sum % 256, 0u);
    EXPECT_EQ(checkServiceDirStructure(reinterpret_cast<const Bios32Header*>(h)), 0);
}

TEST_F(PciScan, FindsCardsOnTheRootBusAndBehindNestedBridges) {
    board.addFunction(0, 0, 0, 0x8086, 0x1237, 0x060000, 0);
    board.addFunction(0, 2, 0, 0x1234, 0x1111, 0x030000, 11);  // VGA: left edge-triggered
    board.addFunction(0, 3, 0, 0x1011, 0x0019, 0x020000, 11);
    board.addFunction(0, 4, 0, 0x8086, 0x1229, 0x020000, 10);
    // A device's devfn is slot << 3 | function, so this bridge in slot 5 appears below as 0x28.
    board.addBridge(0, 5, 1);
    board.addFunction(1, 1, 0, 0x1011, 0x0019, 0x020000, 9);
    board.addBridge(1, 2, 2);
    board.addFunction(2, 0, 0, 0x8086, 0x1229, 0x020000, 5);
    board.addBridge(0, 6, 3);  // an empty bus after the nested pair
    ASSERT_EQ(publish(), 0);
    EXPECT_EQ(pciBios, 1);

    // Depth first: a bridge is followed by everything behind it before its own bus goes on. Hence
    // 0x28 on bus 0, then buses 1 and 2, and only then 0x30 on bus 0.
    std::vector<Found> expected = {
        {0, 0x00, 0x8086, 0x1237, 0x060000, 0}, {0, 0x10, 0x1234, 0x1111, 0x030000, 11},
        {0, 0x18, 0x1011, 0x0019, 0x020000, 11}, {0, 0x20, 0x8086, 0x1229, 0x020000, 10},
        {0, 0x28, 0x1B36, 0x0001, 0x060400, 0},  {1, 0x08, 0x1011, 0x0019, 0x020000, 9},
        {1, 0x10, 0x1B36, 0x0001, 0x060400, 0},  {2, 0x00, 0x8086, 0x1229, 0x020000, 5},
        {0, 0x30, 0x1B36, 0x0001, 0x060400, 0},
    };
    EXPECT_EQ(scanned(), expected);
    // Indexes count the add calls above from 0. Config bytes 0x18 to 0x1A are the bridge's
    // primary, secondary and subordinate bus; the outer bridge's subordinate is 2, since bus 2
    // lies behind the nested one.
    const PciFunctionModel& outer = board.functions[4];
    EXPECT_EQ((std::vector<int>{outer.config[0x18], outer.config[0x19], outer.config[0x1A]}),
              (std::vector<int>{0, 1, 2}));
    const PciFunctionModel& inner = board.functions[6];
    EXPECT_EQ((std::vector<int>{inner.config[0x18], inner.config[0x19], inner.config[0x1A]}),
              (std::vector<int>{1, 2, 2}));
    const PciFunctionModel& last = board.functions[8];
    EXPECT_EQ((std::vector<int>{last.config[0x18], last.config[0x19], last.config[0x1A]}),
              (std::vector<int>{0, 3, 3}));
    EXPECT_EQ(pci_root.subordinate, 3);
    EXPECT_EQ(kernel.printed, "irq 11 is edge triggered, switch to level\n"
                              "irq 10 is edge triggered, switch to level\n"
                              "irq 9 is edge triggered, switch to level\n"
                              "irq 5 is edge triggered, switch to level\n");
    EXPECT_EQ(board.edgeLevel[0], 0x20);
    EXPECT_EQ(board.edgeLevel[1], 0x0E);

    // The second driver's scan: the same numbers, no trigger messages.
    kernel.printed.clear();
    ASSERT_EQ(publish(), 0);
    EXPECT_EQ(scanned(), expected);
    // Numbering has to restart with each scan; counting on from 3 would give the bridges new
    // buses.
    EXPECT_EQ(inner.config[0x19], 2);
    EXPECT_EQ(last.config[0x19], 3);
    EXPECT_EQ(kernel.printed, "");
}

TEST_F(PciScan, SingleFunctionDevicesAreLookedAtOnceMultiFunctionOnesEightTimes) {
    board.addFunction(0, 3, 0, 0x1011, 0x0009, 0x020000, 0);
    board.addFunction(0, 7, 0, 0x8086, 0x7000, 0x060100, 0, 0x80);
    board.addFunction(0, 7, 1, 0x8086, 0x7010, 0x010180, 0);
    ASSERT_EQ(publish(), 0);
    // The extra parentheses keep the macro from splitting its arguments at the comma in the
    // braces. Slot 7 is asked for all 8 functions although only two answer, because its header
    // type has bit 0x80 set.
    EXPECT_EQ((board.vendorReads[{0, 3}]), 1);
    EXPECT_EQ((board.vendorReads[{0, 7}]), 8);
    EXPECT_EQ(scanned().size(), 3u);
}

TEST_F(PciScan, BusMasterProbeRestoresTheCommandByte) {
    PciFunctionModel& capable = board.addFunction(0, 1, 0, 0x1011, 0x0009, 0x020000, 0);
    // Not 0, so that a probe that cleared the byte instead of putting the old value back would
    // show.
    capable.config[0x04] = 0x01;
    board.addFunction(0, 2, 0, 0x1011, 0x0009, 0x020000, 0).masterCapable = false;
    ASSERT_EQ(publish(), 0);
    // The head is slot 2, found last; the next entry is slot 1, the capable one.
    EXPECT_EQ(pci_devices->next->master, 1u);
    EXPECT_EQ(pci_devices->master, 0u);
    EXPECT_EQ(board.functions[0].config[0x04], 0x01);
}

TEST_F(PciScan, LinesZeroAndAbove15LeaveTheTriggerRegistersAlone) {
    board.addFunction(0, 1, 0, 0x1011, 0x0009, 0x020000, 0);
    board.addFunction(0, 2, 0, 0x1011, 0x0009, 0x020000, 255);
    // 16 is the first line without a bit in the two trigger registers; 255 is how a PC marks a
    // device with no line.
    board.addFunction(0, 3, 0, 0x1011, 0x0009, 0x020000, 16);
    ASSERT_EQ(publish(), 0);
    EXPECT_EQ(board.edgeLevel[0], 0);
    EXPECT_EQ(board.edgeLevel[1], 0);
    EXPECT_EQ(kernel.printed, "");
}

TEST_F(PciScan, ConfigurationErrorsAndExhaustedMemoryStopTheScan) {
    board.addFunction(0, 1, 0, 0x1011, 0x0009, 0x020000, 0);
    board.addFunction(0, 2, 0, 0x1011, 0x0009, 0x020000, 0);
    board.addFunction(0, 3, 0, 0x1011, 0x0009, 0x020000, 0);
    // pci_init is called directly here, so the test sets the flag that a successful publish()
    // leaves at 1.
    pciBios = 1;
    // Room for two devices; the 8 bytes left over cannot hold a third. The list points into this
    // block, so it may be read only while the block lives.
    std::vector<uint8_t> block(2 * sizeof(pci_dev) + 8);
    unsigned long start = reinterpret_cast<unsigned long>(block.data());
    Bios32::area = board.area.data();
    pci_init(start, start + block.size());
    EXPECT_EQ(scanned().size(), 2u);  // what was found before memory ran out stays
    // 0xFF marks a scan that was cut short, in place of the highest bus number.
    EXPECT_EQ(pci_root.subordinate, 0xFF);

    board.failConfigAccess = true;
    std::vector<uint8_t> roomy(4096);
    start = reinterpret_cast<unsigned long>(roomy.data());
    pci_init(start, start + roomy.size());
    EXPECT_EQ(pci_root.subordinate, 0xFF);
    // The two devices of the scan before must be gone as well: a new scan starts with an empty
    // list.
    EXPECT_TRUE(scanned().empty());
}

TEST_F(PciScan, PublishStopsWithoutThePciService) {
    board.directoryCode = 0x80;
    EXPECT_EQ(publish(), -1);
    EXPECT_EQ(kernel.printed, "PCI BIOS service not found \n");
    EXPECT_EQ(pciBios, 0);
    EXPECT_EQ(kernel.allocations, 0);  // the scan's block was given back
}

TEST_F(PciScan, IndirectCallsAnswerTheBiosStatus) {
    board.addFunction(0, 9, 0, 0x1011, 0x0019, 0x020000, 11);
    pcibios_init(0, 0);
    EXPECT_EQ(pci_indirect.offset, PciBoardModel::pciBase + PciBoardModel::pciOffset);
    // 0xEE is no bus of this board, so the 0 expected below proves that the call wrote it.
    unsigned char bus = 0xEE, devfn = 0;
    EXPECT_EQ(pcibios_find_class(0x020000, 0, &bus, &devfn), 0);
    EXPECT_EQ(bus, 0);
    EXPECT_EQ(devfn, 9 << 3);
    // Index 1 asks for a second match, and there is one card only. devfn has to survive the
    // failure, as the calls below still use it.
    EXPECT_EQ(pcibios_find_class(0x020000, 1, &bus, &devfn), PciBios::deviceNotFound);
    unsigned short vendor = 0;
    EXPECT_EQ(pcibios_read_config_word(0, devfn, 0, &vendor), 0);
    EXPECT_EQ(vendor, 0x1011);
    EXPECT_EQ(pcibios_write_config_byte(0, devfn, 0x0D, 100), 0);
    EXPECT_EQ(board.functions[0].config[0x0D], 100);

    board.directoryCode = 0x80;
    pcibios_init(0, 0);
    // A failed second init must also drop the entry point found by the first.
    EXPECT_EQ(pci_indirect.offset, 0u);
    EXPECT_EQ(kernel.printed, "bios32_service(1229148196) : not present\n");
}

TEST(PciBiosText, StatusCodes) {
    EXPECT_STREQ(pcibios_strerror(0x00), "SUCCESSFUL");
    EXPECT_STREQ(pcibios_strerror(0x81), "FUNC_NOT_SUPPORTED");
    EXPECT_STREQ(pcibios_strerror(0x86), "DEVICE_NOT_FOUND");
    EXPECT_STREQ(pcibios_strerror(0x87), "BAD_REGISTER_NUMBER");
    EXPECT_STREQ(pcibios_strerror(0x88), "SET_FAILED");
    EXPECT_STREQ(pcibios_strerror(0x89), "BUFFER_TOO_SMALL");
    // A code outside the table is shown by its number in hex.
    EXPECT_STREQ(pcibios_strerror(0x42), "UNKNOWN RETURN 0x42");
}

}  // namespace
