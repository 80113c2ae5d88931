// The media managers on ROMs QEMU does not have: a 21140 with an MII PHY,
// a 21142 without one (internal NWay over CSR12), a 21041 without a manager.
#include <gtest/gtest.h>
#include <string.h>
#include "prom/ether/EthControl.h"
#include "prom/ether/tulip/TulipRegisters.h"
#include "prom/ether/tulip/tests/TulipBench.h"

namespace {

// 21140 leaf: connection type, GP mask, one type-1 block (PHY, one GP byte, no reset bytes).
const std::vector<uint8_t> leaf21140Mii = {0x00, 0x08, 0x1F, 1, 0x8D, 0x01, 0x00, 1, 0x09, 0,
                                           0x00, 0x78, 0xE1, 0x01, 0x00, 0x50, 0x00, 0x18};

// Makes a zeroed 60-byte frame from the port's pool. The buffer passes to the port when sendMsg
// returns 0.
NetMsg* frame(TulipDevice* port) {
    NetMsg* msg = port->allocate(0);
    memset(msg->data, 0, 60);
    msg->len = 60;
    return msg;
}

TEST(Tulip21140, MiiAutoNegotiationDecidesWithoutTheLooserWay) {
    TulipBench bench(SromImage::with(leaf21140Mii).bytes, Tulip::id21140);
    // Moves the PHY away from the model's usual address 1, so the test does not pass by a fixed
    // address.
    bench.chip.phy.address = 3;
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(bench.printed("LooserWay"));
    bench.phyLinkUp(0x41E1);
    EXPECT_TRUE(bench.printed("eth0: link up\neth0: running 100BaseTx, FullDuplex\n")) << bench.kernel.printed;
    // Bits 14 and 15, the transmit threshold, are left out of the comparison.
    EXPECT_EQ(bench.chip.csr[6] & 0xFFFF3FFF, 0x020C0200u | Tulip::ST | Tulip::SR);
    EthDriverStatus status{};
    EXPECT_EQ(port->control(EthDriverGetStatus, &status), 0);
    EXPECT_STREQ(status.chipName, "DEC21140");
    // One bit for each PHY register that was read: 0x3F covers registers 0 to 5, so the partner's
    // word in register 5 is valid.
    EXPECT_EQ(status.mii.validMap[0], 0x3F);
    EXPECT_EQ(status.mii.reg[5], 0x41E1);
    EXPECT_EQ(status.pairCount, 6u);
    EXPECT_STREQ(status.pairs[4].name, "tulip CSR6");
}

// A partner word with the selector only: the speed comes from the chip's timer.
struct MeasureCase {
    bool timerCounts;
    // The model's timer drops by one on each CSR11 read, so the time a read takes sets the
    // apparent tick rate. A count every 100 microseconds is taken as 100BASE-TX, one every 1000 as
    // 10BASE-T.
    unsigned microsecondsPerRead;
    const char* running;
    bool givenUp;
};
class Tulip21140Speed : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(Tulip21140Speed, UnknownPartnerSpeedIsMeasured) {
    TulipBench bench(SromImage::with(leaf21140Mii).bytes, Tulip::id21140);
    bench.chip.timerCounts = GetParam().timerCounts;
    bench.microsecondsPerRead = GetParam().microsecondsPerRead;
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    bench.phyLinkUp(0x0001);
    EXPECT_TRUE(bench.printed(GetParam().running)) << bench.kernel.printed;
    // With a timer that never moves the measurement cannot finish, so the bounded wait has to end
    // it and name the timer.
    EXPECT_EQ(bench.printed("general-purpose timer"), GetParam().givenUp);
}

INSTANTIATE_TEST_SUITE_P(Cases, Tulip21140Speed,
                         ::testing::Values(MeasureCase{true, 100, "eth0: running 100BaseTx\n", false},
                                           MeasureCase{true, 1000, "eth0: running 10BaseT\n", false},
                                           MeasureCase{false, 100, "port given up", true}));

TEST(Tulip21140, SixLateCollisionsAskForFullDuplexOnce) {
    TulipBench bench(SromImage::with(leaf21140Mii).bytes, Tulip::id21140);
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    bench.phyLinkUp(0x4081);  // 100BASE-TX half duplex
    ASSERT_EQ(port->transmitBlocked(), 0u);
    // This channel sets no handlers; the test judges by the statistics and the printed messages.
    NetUser user{};
    user.proto = 0x0008;
    port->open(ethOpenClient, &user);
    for (int i = 1; i <= 7; ++i) {
        // Queued before the send because the chip model completes the frame during sendMsg.
        bench.chip.txResults.push_back(0x8200);  // ES, LC
        ASSERT_EQ(user.sendMsg(&user, frame(port)), 0);
        bench.interrupt();
        // The request appears at the sixth late collision and is not repeated at the seventh,
        // although every collision is still counted and printed.
        EXPECT_EQ(bench.count("eth0:switch up to FullDuplex\n"), i >= 6 ? 1u : 0u) << i;
    }
    EXPECT_EQ(port->statistics().tx_window_errors, 7);
    EXPECT_EQ(bench.count("eth0: tx late collision\n"), 7u);
}

// 21142 leaf without MII: type 2 10BASE-T, type 4 100BASE-TX and 100BASE-TX full duplex.
const std::vector<uint8_t> leaf21142Nway = {0x00, 0x08, 3,
                                            0x86, 0x02, 0x00, 0x00, 0x08, 0x00, 0x00,
                                            0x88, 0x04, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                                            0x88, 0x04, 0x05, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};

TEST(Tulip21142Nway, PartnerCodeWordPicksTheFastestCommonMedium) {
    TulipBench bench(SromImage::with(leaf21142Nway).bytes, Tulip::id21142);
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    TulipMediaManager* m = port->manager();
    // This ROM describes no PHY, so the link has to come from the chip's own negotiation in CSR12
    // and its link events.
    EXPECT_EQ(m->mii, nullptr);
    EXPECT_EQ(m->eventBits, 0x08001010u);
    // 1 | 10 | 20 as a mask would also answer to 40 (100BASE-T4), which no block offers.
    EXPECT_EQ(bench.chip.csr14Writes.back(), 0x17FBFu | 0x20000u | 0x40u);
    EXPECT_EQ(bench.chip.csr13Writes.back(), 1u);
    // Partner offers 100BASE-TX, 10BASE-T FD and 10BASE-T: half-duplex 100 wins.
    bench.chip.csr[12] = 0x00E0u << 16 | Tulip::partnerNegotiable | Tulip::link10Fail;
    // CSR12 has to be filled in before the event, since the handler reads the partner's word from
    // it.
    bench.chip.raise(Tulip::LNP);
    bench.interrupt();
    EXPECT_TRUE(bench.printed("eth0: running 100BaseTx\n")) << bench.kernel.printed;
    EXPECT_FALSE(bench.printed("FullDuplex"));
    EXPECT_EQ(port->transmitBlocked(), 0u);
    // The mode is the medium's bit in the partner's word: 0x00E0 holds 0x80, 0x40 and 0x20, and
    // 0x80 is half-duplex 100BASE-TX.
    EXPECT_EQ(m->currentMode, 0x80u);
    // Link fail takes it down again.
    bench.chip.raise(Tulip::LNF);
    bench.interrupt();
    EXPECT_TRUE(bench.printed("eth0: link down\n"));
    EXPECT_NE(port->transmitBlocked(), 0u);
    EthDriverStatus status{};
    port->control(EthDriverGetStatus, &status);
    // With no PHY to read, registers 0, 1 and 4 are made up by the manager, which gives 0x13.
    // Register 1 has its link bit, 0x04, clear because the link has just failed.
    EXPECT_EQ(status.mii.validMap[0], 0x13);
    EXPECT_EQ(status.mii.reg[1], 0x7808);
}

TEST(Tulip21142Nway, LinkTimeoutSensesThe10MbLinkWithoutNegotiation) {
    TulipBench bench(SromImage::with(leaf21142Nway).bytes, Tulip::id21142);
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    // Only the 100 Mb link is marked as failed and the partner is not marked as negotiating, so
    // the 10 Mb link counts as up. No event is raised; the timeout has to find this out.
    bench.chip.csr[12] = Tulip::link100Fail;
    EXPECT_EQ(bench.fireLinkTimeouts(), 1);
    EXPECT_TRUE(bench.printed("eth0: link up\neth0: running 10BaseT\n")) << bench.kernel.printed;
    EXPECT_EQ(port->transmitBlocked(), 0u);
    // Once the link is found the timeout must not be armed again.
    EXPECT_EQ(bench.oneShotsArmed(), 0);
}

TEST(Tulip21142Nway, WithoutA10BaseTBlockTheStartStillRuns) {
    // One block, 100BASE-TX, so the manager's 10BASE-T pointer stays null and the start must get
    // by without it.
    const std::vector<uint8_t> only100 = {0x00, 0x08, 1, 0x88, 0x04, 0x03, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00};
    TulipBench bench(SromImage::with(only100).bytes, Tulip::id21142);
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->manager()->f10BaseT, nullptr);
    EXPECT_EQ(bench.chip.csr13Writes.back(), 1u);
}

TEST(Tulip21041, AuiBlockWithoutExtensionGetsTheDefaultsAndThePortRunsWithoutAManager) {
    // 21041 leaf: connection type, one compact block: AUI (code 2), no extension.
    TulipBench bench(SromImage::with({0x00, 0x08, 1, 0x02}).bytes, Tulip::id21041);
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    // With no manager nothing watches the link, so transmission has to be open right after the
    // start.
    EXPECT_EQ(port->manager(), nullptr);
    EXPECT_TRUE(bench.printed("eth0: no media manager, running as set up\n"));
    // The block carries no values for CSR13 to CSR15, so these come from the driver's defaults for
    // AUI.
    EXPECT_EQ(bench.chip.csr14Writes.back(), 0x0705u);
    EXPECT_EQ(bench.chip.csr15Writes.back(), 0x000Eu);
    EXPECT_EQ(bench.chip.csr13Writes.back(), 0xEF09u);
    EXPECT_EQ(bench.chip.csr[6] & ~(Tulip::ST | Tulip::SR), 0x80020000u) << "half duplex";
    EXPECT_EQ(port->transmitBlocked(), 0u);
}

}  // namespace

namespace {

TEST(Tulip21140, APlainMediumWithoutLinkIndicationIsTakenAsUpAfterTheFirstTimeout) {
    // Compact block: media code 3 (100BASE-TX), GP data 0x09, command SCR; no PHY answers.
    TulipBench bench(SromImage::with({0x00, 0x08, 0x1F, 1, 0x03, 0x09, 0x40, 0x00}).bytes, Tulip::id21140);
    // PHY addresses in MII frames have five bits, 0 to 31, so 40 never matches and every PHY read
    // returns all ones.
    bench.chip.phy.address = 40;  // none
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(bench.printed("Tulip21140_MediaManager::start:LooserWay\nstarting 100BTx\n")) << bench.kernel.printed;
    // The general-purpose byte of the ROM block is the last value written to CSR12.
    EXPECT_EQ(bench.chip.csr12Writes.back(), 0x09u);
    // Nothing can report a link on this medium, so the port stays closed until the first timeout
    // and then takes the link as up.
    EXPECT_NE(port->transmitBlocked(), 0u);
    EXPECT_EQ(bench.fireLinkTimeouts(), 1);
    EXPECT_TRUE(bench.printed("eth0: running 100BaseTx\n"));
    EXPECT_EQ(port->transmitBlocked(), 0u);
    EXPECT_EQ(bench.chip.csr[6] & ~(Tulip::ST | Tulip::SR), Tulip::MBO | Tulip::SCR);
}

}  // namespace
