// minboot's build of the driver (the driver and the device base are built as
// minboot; this file, the bench and the test kernel as netboot, whose kernel
// table they share): the per-line interrupt entry, the underflow report, the
// missing-buffer message and the pcibios_* setup.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>
#include <string.h>
#include "prom/ether/EthControl.h"
#include "prom/ether/tulip/TulipRegisters.h"
#include "prom/ether/tulip/TulipSetup.h"
#include "prom/ether/tulip/tests/TulipBench.h"
#include "prom/pcbios/PciBios.h"
#include "prom/pcbios/tests/PciBoardModel.h"

namespace {

// Builds the shortest Ethernet frame, 60 bytes before the checksum, in a buffer from the user's
// own pool. Bytes 12 and 13 hold the ARP type 0x0806 in wire order; the others stay zero.
NetMsg* arpFrame(NetUser& user) {
    NetMsg* msg = user.allocate(0);
    memset(msg->data, 0, 60);
    msg->data[12] = 0x08;
    msg->data[13] = 0x06;
    msg->len = 60;
    return msg;
}

TEST(TulipMinboot, InterruptsComeThroughTheLinesEntryAndAnUnderflowIsOnlyReported) {
    TulipBench bench(SromImage::fromFile("qemu_21143.srom"));
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(bench.handlersOn(11), 0);
    ASSERT_NE(bench.cTrapHandlers[11], nullptr);
    bench.phyLinkUp();
    ASSERT_EQ(port->transmitBlocked(), 0u) << bench.kernel.printed;
    NetUser user{};
    // The wire bytes 08 06 read as a little-endian 16-bit word give 0x0608.
    user.proto = 0x0608;
    port->open(ethOpenClient, &user);
    // Taken before the underflow, so that the comparison further down shows the driver left the
    // threshold as it was.
    uint32_t threshold = bench.chip.csr[6] & Tulip::TR;
    bench.chip.txResults.push_back(0x8002);  // ES, UF
    ASSERT_EQ(user.sendMsg(&user, arpFrame(user)), 0);
    bench.interrupt();
    // The low digits 3c are the 60 bytes of the ARP frame.
    EXPECT_TRUE(bench.printed("eth0: tx underflow\nlen = e100003c\n")) << bench.kernel.printed;
    EXPECT_TRUE(bench.printed("free slots in send queue = 1\n"));
    EXPECT_FALSE(bench.printed("raisin"));
    EXPECT_EQ(bench.chip.csr[6] & Tulip::TR, threshold);
    EXPECT_EQ(port->statistics().tx_fifo_errors, 1);
    EXPECT_EQ(port->control(EthDriverGetStatus, nullptr), -1) << "codes up to 104 only";

    std::vector<NetMsg*> taken;
    // Empties the pool until allocate returns null, so the frame received next finds no buffer and
    // has to be dropped.
    while (NetMsg* m = user.allocate(0))
        taken.push_back(m);
    bench.chip.receive(std::vector<uint8_t>(60, 0));
    bench.interrupt();
    EXPECT_TRUE(bench.printed("did not get a buffer\n"));
    EXPECT_EQ(port->statistics().rx_dropped, 1);
    for (NetMsg* m : taken)
        user.deallocate(m);
}

TEST(TulipMinboot, SetupGoesThroughThePcibiosCallsWithItsOwnMessages) {
    TulipBench bench(SromImage::fromFile("qemu_21143.srom"));
    PciBoardModel board;
    board.placeHeader(0xFD7A0);
    pciBios = 0;
    PciFunctionModel& f = board.addFunction(0, 3, 0, 0x1011, 0x0019, 0x020000, 11);
    // Bit 0 marks the address as I/O space, so 0xC001 has to be reported as 0xc000.
    uint32_t bar = 0xC001;
    memcpy(&f.config[0x10], &bar, 4);
    // I/O decoding is on (bit 0) and bus mastering off (bit 2): the scan has to add 0x04, hence
    // 0001->0005 in the message.
    f.config[0x04] = 0x01;
    f.config[0x0D] = 5;
    {
        // What publish allocates outlives the test, so leak checking is off for this block.
        __lsan::ScopedDisabler keptLikeOnTheBoard;
        TulipSetup::publish(&bench.kernel.area);
    }
    EXPECT_NE(bench.kernel.printed.find("Found DEC21142 at I/O 0xc000, IRQ 11,   The PCI BIOS has not enabled this "
                                        "device!  Updating PCI command 0001->0005.\nPCI latency timer (CFLT) is "
                                        "unreasonably low at 5.\nSetting to 100 clocks.\n"),
              std::string::npos)
        << bench.kernel.printed;
    EXPECT_EQ(board.functions[0].config[0x04], 0x05);
    EXPECT_EQ(board.functions[0].config[0x0D], 100);
    EXPECT_NE(tulipKind.drvArray[0], nullptr);
}

}  // namespace
