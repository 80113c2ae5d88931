// IntelPhy_MM on the chip model's PHY: reset and auto-negotiation, the modes
// taken from the partner's word, the supervision passes that take the link
// down and negotiate again, and the alarm at the fourth second without link.
#include <gtest/gtest.h>
#include <vector>
#include "prom/ether/eepro/tests/EeproBench.h"

namespace {

using namespace EeproMedia;

// SetUp gives each test a started port and its media manager. Its ASSERT lines are fatal, and
// gtest skips a test's body after a fatal failure in SetUp, so the tests use both pointers
// unchecked.
class EeproMedia : public ::testing::Test {
protected:
    EeproBench bench;
    eeproDevice* port = nullptr;
    eeproMediaManager* mm = nullptr;
    void SetUp() override {
        port = bench.startedPort();
        ASSERT_NE(port, nullptr);
        mm = port->manager();
        ASSERT_NE(mm, nullptr);
    }
};

TEST_F(EeproMedia, StartResetsThePhyAdvertisesAndNegotiates) {
    // The control register is written in this order: reset (0x8000), all bits cleared, then
    // auto-negotiation enabled and restarted (0x1000 | 0x0200).
    EXPECT_EQ(bench.chip.phy.controlWrites, (std::vector<uint16_t>{0x8000, 0x0000, 0x1200}));
    // Selector 1 plus the ability bits 0x0020, 0x0040, 0x0080 and 0x0100 offer 10 and 100 Mbit/s,
    // each in half and full duplex.
    EXPECT_EQ(bench.chip.phy.reg[4], 0x01E1);
    EXPECT_EQ(bench.periodicsAttached(), 1);
    EXPECT_EQ(mm->mode(), modeNoLink);
    // A second device start replaces the supervision timeout instead of adding one.
    port->start();
    EXPECT_EQ(bench.periodicsAttached(), 1);
    // Three writes come from the start in SetUp and three from this one, so a restart goes through
    // the whole reset again.
    EXPECT_EQ(bench.chip.phy.controlWrites.size(), 6u);
}

struct ModeCase {
    uint16_t partner;
    uint32_t mode;
    const char* line;
};

class EeproModes : public EeproMedia, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(EeproModes, PartnerWordPicksTheMode) {
    bench.linkUp(GetParam().partner);
    EXPECT_TRUE(bench.printed(std::string("eth0: link up\n") + GetParam().line)) << bench.kernel.printed;
    EXPECT_EQ(mm->mode(), GetParam().mode);
    EXPECT_EQ(port->transmitBlocked(), 0u);
}

// The highest ability that the partner shares with our 0x01E1 wins. 0x45E1 has 0x0100 and gives
// 100 full duplex, 0x40A1 stops at 0x0080, 0x4061 at 0x0040, and 0x4021 has only 0x0020 left.
INSTANTIATE_TEST_SUITE_P(Partners, EeproModes,
                         ::testing::Values(ModeCase{0x45E1, mode100TxFD, "eth0: running 100BaseTx FullDuplex\n"},
                                           ModeCase{0x40A1, mode100Tx, "eth0: running 100BaseTx Simplex\n"},
                                           ModeCase{0x4061, mode10TFD, "eth0: running 10BaseT FullDuplex\n"},
                                           ModeCase{0x4021, mode10T, "eth0: running 10BaseT Simplex\n"}));

TEST_F(EeproMedia, LinkWithoutNegotiationOrPartnerKeepsTransmissionBlocked) {
    bench.chip.phy.reg[1] |= 0x0004;  // link, negotiation not complete
    bench.firePeriodic();
    EXPECT_TRUE(bench.printed("eth0: link up\neth0: bogus link up, back to down\n")) << bench.kernel.printed;
    EXPECT_EQ(mm->mode(), modeNoLink);

    // Unlike the bogus link above, this attempt is not put back to modeNoLink: it stays in
    // modeBringingUp, and transmission stays blocked.
    bench.chip.phy.linkUp(0);  // negotiated, but no partner word
    bench.firePeriodic();
    EXPECT_TRUE(bench.printed("No MII device or no link partner report\n")) << bench.kernel.printed;
    EXPECT_EQ(mm->mode(), modeBringingUp);
    bench.firePeriodic();
    // One line comes from the bogus attempt and one from the attempt without a partner word. A
    // pass that treated modeBringingUp as no link would print a third.
    EXPECT_EQ(bench.count("eth0: link up\n"), 2u) << "no further attempt while bringing up";
    EXPECT_NE(port->transmitBlocked(), 0u);
}

TEST_F(EeproMedia, PartnerDroppingTheRunningModeTakesTheLinkDownAndNegotiatesAgain) {
    bench.linkUp(0x45E1);
    ASSERT_EQ(mm->mode(), mode100TxFD);
    bench.firePeriodic();
    EXPECT_FALSE(bench.printed("link down")) << "still advertised";
    size_t writes = bench.chip.phy.controlWrites.size();
    // Against 0x45E1 this word lacks 0x0100, the bit the running mode rests on. 0x0080 is still
    // set, which is why the last pass of this test settles on mode100Tx.
    bench.chip.phy.reg[5] = 0x40E1;  // 100BASE-TX full duplex no longer offered
    bench.firePeriodic();
    EXPECT_TRUE(bench.printed("eth0: link down\n")) << bench.kernel.printed;
    EXPECT_EQ(mm->mode(), modeNoLink);
    EXPECT_NE(port->transmitBlocked(), 0u);
    // Taking the link down repeats the three writes of a start. The count is taken just before the
    // pass, so writes made earlier do not matter.
    ASSERT_EQ(bench.chip.phy.controlWrites.size(), writes + 3);
    EXPECT_EQ(bench.chip.phy.controlWrites.back(), 0x1200);
    bench.firePeriodic();
    EXPECT_EQ(mm->mode(), mode100Tx) << "the next pass brings the link up again";
}

TEST_F(EeproMedia, LostLinkIsTakenDownAndNegotiatedAgain) {
    bench.linkUp(0x45E1);
    bench.chip.phy.linkDown();
    bench.firePeriodic();
    EXPECT_TRUE(bench.printed("eth0: link down\n"));
    EXPECT_EQ(mm->mode(), modeNoLink);
    // A signal posted by linkDown runs the same work once.
    bench.linkUp(0x45E1);
    // This is the manager's own linkDown, not the PHY model's: the PHY still has its link. The
    // count of two is one line from the supervision pass above and one from this signal, and
    // lnkDwnSent back at 0 lets a later signal be posted.
    mm->linkDown();
    EXPECT_EQ(bench.count("eth0: link down\n"), 2u);
    EXPECT_EQ(mm->lnkDwnSent, 0);
}

// The control callback is a plain function without a context argument for the test, so the codes
// are kept here. They outlive a test and must be cleared at its start.
std::vector<unsigned> alarmCalls;
int alarmControl(int, unsigned code, void*) {
    alarmCalls.push_back(code);
    return 0;
}

TEST(EeproAlarm, ReportedAtTheFourthSecondWithoutLinkAndCeasedOnTheLink) {
    EeproBench bench;
    alarmCalls.clear();
    KoralDriver alarm{};
    alarm.driverName = "KoralAlarmDriver";
    alarm.control = alarmControl;
    Koral_driverPublish(&alarm);
    ASSERT_NE(bench.startedPort(), nullptr);
    // Each pass stands for one second without link. Passes 1 to 3 raise nothing, pass 4 makes the
    // single report, and passes 5 to 10 must not repeat it.
    for (int second = 1; second <= 10; ++second) {
        bench.firePeriodic();
        EXPECT_EQ(alarmCalls.size(), second >= 4 ? 1u : 0u) << second;
    }
    bench.linkUp(0x45E1);
    ASSERT_EQ(alarmCalls.size(), 2u);
    EXPECT_EQ(alarmCalls.front(), 1u) << "report";
    EXPECT_EQ(alarmCalls.back(), 3u) << "cease";
}

}  // namespace
