// minboot's build of the 8255x driver: the per-line C trap entry, the control
// codes up to 104 only, no statistics dump, no threshold raise, the missing
// buffer message and the PHY address taken as the EEPROM gives it.
#include <gtest/gtest.h>
#include <string.h>
#include "prom/ether/EthControl.h"
#include "prom/ether/tests/EthFrames.h"
#include "prom/ether/eepro/EeproDescriptors.h"
#include "prom/ether/eepro/tests/EeproBench.h"

namespace {

// Builds a frame whose type field, bytes 12 and 13, is written after the fill so that 0x5A does
// not cover it. The length must be at least 14, and the pool must have a free message because the
// result of allocate is not checked.
NetMsg* frameMsg(eeproDevice* port, size_t length) {
    NetMsg* msg = port->allocate(0);
    memset(msg->data, 0x5A, length);
    memcpy(msg->data + 12, &arpType, 2);
    msg->len = uint32_t(length);
    return msg;
}

TEST(EeproMinboot, PortRunsThroughTheLinesTrapEntryWithoutDumpOrThresholdRaise) {
    EeproBench bench;
    eeproDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->dumpArea(), nullptr);
    // With no handler in the IRQ list, whatever bench.interrupt does for this port below has to go
    // through the C trap entry.
    EXPECT_EQ(bench.handlersOn(benchIrq), 0);
    ASSERT_NE(bench.cTrapHandlers[benchIrq], nullptr);
    NetUser user{};
    user.proto = arpType;
    int delivered = 0;
    user.userRef = &delivered;
    // A lambda without captures converts to a plain function pointer, so the counter travels
    // through userRef. The handler owns the message and has to give it back to the pool.
    user.rxHandler = [](NetMsg* msg, void* ref) {
        ++*static_cast<int*>(ref);
        msg->deallocate(msg);
    };
    port->open(ethOpenClient, &user);
    bench.chip.phy.reg[1] |= 0x0004;  // link without negotiation: minboot does not re-check
    bench.chip.phy.reg[5] = 0x45E1;
    bench.firePeriodic();
    EXPECT_TRUE(bench.printed("eth0: link up\neth0: running 100BaseTx FullDuplex\n")) << bench.kernel.printed;
    bench.interrupt();
    EXPECT_EQ(port->inFlight(), 0u) << "the trap entry reached the port";

    bench.chip.txResults.push_back(EeproDesc::U);
    ASSERT_EQ(user.sendMsg(&user, frameMsg(port, 60)), 0);
    bench.interrupt();
    // The transmit result queued above must leave the threshold at its starting value and print
    // nothing.
    EXPECT_EQ(port->txThreshold(), 0x40);
    EXPECT_FALSE(bench.printed("TxThreshold"));

    EthDriverStatus record{};
    EXPECT_EQ(port->control(EthDriverGetInfo, &record), -1);
    EXPECT_EQ(port->control(EthDriverGetStatus, &record), -1);
    EXPECT_EQ(port->control(EthDriverGetStatistics, &record), -1);

    // Emptying the pool leaves the receive path no buffer for the next frame, which must be
    // counted in rx_dropped and not delivered.
    std::vector<NetMsg*> held;
    while (NetMsg* m = port->allocate(0))
        held.push_back(m);
    std::vector<uint8_t> frame(60, 0x11);
    memcpy(&frame[12], &arpType, 2);
    bench.chip.receive(frame);
    bench.interrupt();
    EXPECT_TRUE(bench.printed("did not get a buffer\n"));
    EXPECT_EQ(port->statistics().rx_dropped, 1);
    for (NetMsg* m : held)
        port->deallocate(m);
    bench.chip.receive(frame);
    bench.interrupt();
    // One delivery for two received frames: the first was dropped, and the second arrives once the
    // held messages are back in the pool.
    EXPECT_EQ(delivered, 1);

    // The frame is queued while the chip model holds transmission, then completed by hand without
    // an interrupt. The port has not yet been told, so stopTx has to find the finished block
    // itself to return 0.
    bench.chip.holdTransmit = true;
    ASSERT_EQ(user.sendMsg(&user, frameMsg(port, 60)), 0);
    bench.chip.holdTransmit = false;
    bench.chip.runCommandUnit();
    EXPECT_EQ(port->stopTx(), 0) << "completed blocks are taken while waiting";
    EXPECT_FALSE(bench.printed("stopTx")) << "minboot waits without printing";
}

TEST(EeproMinboot, PhyAddressIsTakenWithoutScanning) {
    // The EEPROM gives address 1 while the PHY model answers at 0. The manager must keep 1, where
    // the full driver would scan and find 0.
    EeproBench bench(1);
    bench.chip.phy.address = 0;
    eeproDevice* port = bench.build();
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(bench.printed("scanning")) << bench.kernel.printed;
    EXPECT_EQ(port->manager()->phyAddress(), 1);
}

}  // namespace
