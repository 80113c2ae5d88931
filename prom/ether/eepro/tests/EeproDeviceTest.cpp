// The 8255x port on the chip model: configuration and address setup, the
// transmit blocks with suspend and resume, the receive unit's descriptors
// (QEMU's frame-descriptor-only completion among them), the threshold, the
// statistics dump and its mapping, polled mode and the bounded waits.
#include <gtest/gtest.h>
#include <string.h>
#include "prom/ether/EthControl.h"
#include "prom/ether/tests/EthFrames.h"
#include "prom/ether/McAddr.h"
#include "prom/ether/eepro/EeproDescriptors.h"
#include "prom/ether/eepro/tests/EeproBench.h"

namespace {

// One protocol user of the port. The handlers find it through userRef, so a Channel has to stay at
// its address while it is open. The constructor sets neither allocate nor sendMsg: the channel
// must be opened before it can send.
struct Channel {
    NetUser user{};
    std::vector<std::vector<uint8_t>> got;
    std::vector<NetMsg*> sentBack;
    int wakeUps = 0;
    explicit Channel(uint16_t proto) {
        user.proto = proto;
        user.userRef = this;
        user.rxHandler = [](NetMsg* msg, void* ref) {
            auto* c = static_cast<Channel*>(ref);
            // Copied before the message is freed, so got stays valid when the buffer is used
            // again.
            c->got.emplace_back(msg->data, msg->data + msg->len);
            c->user.deallocate(msg);
        };
        user.txHandler = [](void* ref, NetMsg* msg) {
            auto* c = static_cast<Channel*>(ref);
            // The message is freed right after, so these pointers serve for counting and must not
            // be followed.
            c->sentBack.push_back(msg);
            c->user.deallocate(msg);
        };
        user.wakeUpFunc = [](void* ref) { ++static_cast<Channel*>(ref)->wakeUps; };
    }
    // Gives back the driver's answer. On 0 the message belongs to the driver until txHandler
    // returns it; after a refusal it is still ours and is freed here, or refused sends would drain
    // the pool.
    int send(size_t length = 60, uint8_t fill = 0x5A) {
        NetMsg* msg = user.allocate(0);
        std::vector<uint8_t> f = frameOfType(user.proto, length, fill);
        memcpy(msg->data, f.data(), f.size());
        msg->len = uint32_t(length);
        int result = user.sendMsg(&user, msg);
        if (result != 0)
            user.deallocate(msg);
        return result;
    }
};

// A started port with one open ARP channel and no link yet. Tests that need traffic call linkUp()
// first.
class EeproPort : public ::testing::Test {
protected:
    EeproBench bench;
    eeproDevice* port = nullptr;
    Channel arp{arpType};

    void SetUp() override {
        port = bench.startedPort();
        ASSERT_NE(port, nullptr);
        // open() answers with the user's address as an int, so the expected value is cut to int in
        // the same way.
        ASSERT_EQ(port->open(ethOpenClient, &arp.user), int(reinterpret_cast<intptr_t>(&arp.user)));
    }
    // Leaves the transmit ring empty with slot 0 used up, so a test's first frame goes into slot
    // 1. A failing ASSERT here leaves only this helper; the calling test runs on.
    void linkUp() {
        bench.linkUp();
        ASSERT_EQ(port->transmitBlocked(), 0u) << bench.kernel.printed;
        bench.interrupt();  // the NOP block's completion
        ASSERT_EQ(port->inFlight(), 0u);
    }
};

TEST_F(EeproPort, StartConfiguresTheChipAndTheLinkOpensTransmission) {
    // The model copies as many bytes as the first configuration byte says, so this checks the
    // length the driver sent as well.
    ASSERT_EQ(bench.chip.config.size(), 22u);
    EXPECT_EQ(bench.chip.config, std::vector<uint8_t>(EeproDesc::configuration, EeproDesc::configuration + 22));
    EXPECT_EQ(bench.chip.individualAddress, std::vector<uint8_t>(benchMac, benchMac + 6));
    EXPECT_NE(bench.chip.dumpAddress, 0u);
    EXPECT_EQ(bench.chip.dumpAddress & 7, 0u);
    EXPECT_EQ(bench.handlersOn(benchIrq), 1) << "the placeholder handler is gone";
    EXPECT_TRUE(bench.printed("eth0: SB82557 at I/O 0xd000, IRQ 10\n")) << bench.kernel.printed;
    EXPECT_NE(port->transmitBlocked(), 0u);
    // This refusal is needed further down: it makes the channel one that waits, and the link up
    // then has to wake it exactly once.
    EXPECT_EQ(arp.send(), -1) << "blocked until the link is up";

    linkUp();
    EXPECT_TRUE(bench.printed("eth0: link up\neth0: running 100BaseTx FullDuplex\n")) << bench.kernel.printed;
    EXPECT_EQ(bench.chip.ruState, 0x10) << "receive unit ready";
    EXPECT_EQ(arp.wakeUps, 1) << "the refused channel is woken";
    EXPECT_EQ(arp.send(60, 0x11), 0);
    ASSERT_EQ(bench.chip.sent.size(), 1u);
    EXPECT_EQ(bench.chip.sent[0], frameOfType(arpType, 60, 0x11));
}

// The ring has eight blocks but takes seven frames. Holding the command unit keeps the blocks
// uncompleted, so the limit is reached without any timing.
TEST_F(EeproPort, SevenFramesInFlightTheEighthIsRefusedUntilCompletions) {
    linkUp();
    bench.chip.holdTransmit = true;
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(arp.send(60, uint8_t(i)), 0) << i;
    EXPECT_EQ(arp.send(), -1);
    EXPECT_EQ(arp.wakeUps, 0);
    bench.chip.holdTransmit = false;
    // Clearing the switch writes no command to the chip, so the model is run on by hand. It
    // completes all seven blocks, and a single interrupt takes them back.
    bench.chip.runCommandUnit();
    bench.interrupt();
    ASSERT_EQ(bench.chip.sent.size(), 7u);
    // Byte 20 lies behind the 14-byte header, in the fill that numbers the frames, so this checks
    // their order too.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(bench.chip.sent[size_t(i)][20], i);
    EXPECT_EQ(arp.sentBack.size(), 7u);
    EXPECT_EQ(arp.wakeUps, 1) << "the refused channel is woken by the completions";
    // Round the ring a few times: suspend and resume keep the chain going.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(arp.send(), 0) << i;
        bench.interrupt();
    }
    // The 7 held frames and the 20 sent one by one.
    EXPECT_EQ(bench.chip.sent.size(), 27u);
}

// The threshold starts at 0x40 and rises by 0x40 for each underrun, to 0x80 and 0xC0; from there
// on an underrun is only reported.
TEST_F(EeproPort, UnderrunsRaiseTheThresholdUpToItsMaximum) {
    linkUp();
    const struct {
        uint8_t after;
        const char* message;
    } steps[] = {{0x80, "eth0: raisin TxThreshold to 80\n"},
                 {0xC0, "eth0: raisin TxThreshold to c0\n"},
                 {0xC0, "eth0: tx error, TxThreshold is max\n"},
                 {0xC0, "eth0: tx error, TxThreshold is max\n"}};
    EXPECT_EQ(port->txThreshold(), 0x40);
    int maxReports = 0;
    for (auto& s : steps) {
        // One queued result is used up by one transmit, so each step has exactly one underrun.
        bench.chip.txResults.push_back(EeproDesc::U);
        ASSERT_EQ(arp.send(), 0);
        bench.interrupt();
        EXPECT_EQ(port->txThreshold(), s.after);
        EXPECT_TRUE(bench.printed(s.message)) << bench.kernel.printed;
        maxReports += strstr(s.message, "max") != nullptr;
    }
    // The last two steps print the same text, which printed() cannot tell apart; the count shows
    // that each of them reported.
    EXPECT_EQ(bench.count("TxThreshold is max"), size_t(maxReports));
    // The four frames went into slots 1 to 4. The second underrun had already raised the threshold
    // to 0xC0 when slot 4 was filled.
    EXPECT_EQ(port->txBlock(4)->thresh, 0xC0) << "later blocks carry the raised threshold";
}

// Forty frames go two and a half times round the sixteen descriptors. The lengths grow from 60 to
// 99, so a length left over from an earlier turn would show up in the last comparison.
TEST_F(EeproPort, ReceivedFramesAreDeliveredWithoutTheirFcsAcrossManyRingTurns) {
    linkUp();
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(bench.chip.receive(frameOfType(arpType, 60 + i, uint8_t(i)))) << i;
        bench.interrupt();
    }
    ASSERT_EQ(arp.got.size(), 40u);
    EXPECT_EQ(arp.got[39], frameOfType(arpType, 99, 39)) << "length without the FCS the chip transferred";
    EXPECT_EQ(bench.chip.ruState, 0x10) << "the descriptors are handed back: the unit never ran out";
    EXPECT_EQ(port->statistics().rx_errors, 0);
}

// QEMU completes frame descriptors without filling buffer descriptors: only
// the frame descriptor is recycled and the buffers stay where they are.
TEST_F(EeproPort, FrameDescriptorCompletedWithoutBufferIsRecycledAlone) {
    linkUp();
    bench.chip.qemuDescriptorsOnly = true;
    ASSERT_TRUE(bench.chip.receive(frameOfType(arpType, 60)));
    bench.interrupt();
    EXPECT_TRUE(arp.got.empty());
    EXPECT_FALSE(bench.printed("unwritten")) << bench.kernel.printed;
    // A cleared status means the descriptor was handed back although no frame was delivered from
    // it.
    EXPECT_EQ(port->rfd(0)->status, 0);
    bench.chip.qemuDescriptorsOnly = false;
    // The frame ring is now one step ahead of the buffer ring. This frame arrives whole only if
    // the driver follows the two positions separately.
    ASSERT_TRUE(bench.chip.receive(frameOfType(arpType, 64, 0x77)));
    bench.interrupt();
    ASSERT_EQ(arp.got.size(), 1u);
    EXPECT_EQ(arp.got[0], frameOfType(arpType, 64, 0x77));
}

TEST_F(EeproPort, QemuDropsEveryFrameWhileCrcTransferIsOn) {
    linkUp();
    bench.chip.qemuDropsWithCrc = true;
    // Being refused with the receive unit ready also shows that the driver's configuration turns
    // CRC transfer on, as the model drops frames here only in that case.
    EXPECT_FALSE(bench.chip.receive(frameOfType(arpType, 60)));
    bench.interrupt();
    EXPECT_TRUE(arp.got.empty());
}

TEST_F(EeproPort, FrameOverTwoBuffersIsNotDeliveredAndCountsTwoErrors) {
    linkUp();
    // With the FCS the chip stores 1604 bytes, 1520 in the first buffer and 84 in the second. Each
    // of the two buffers is reported and counted as an error.
    ASSERT_TRUE(bench.chip.receive(frameOfType(arpType, 1600)));  // more than one 1520-byte buffer
    bench.interrupt();
    EXPECT_TRUE(arp.got.empty());
    EXPECT_EQ(bench.count("rxIrq:: bad bad, multibuffer message\n"), 2u);
    EXPECT_EQ(port->statistics().rx_errors, 2);
    ASSERT_TRUE(bench.chip.receive(frameOfType(arpType, 60)));
    bench.interrupt();
    EXPECT_EQ(arp.got.size(), 1u) << "the ring goes on after the split frame";
}

// Frames too short to carry a header are dropped; the buffer stays in the ring.
TEST_F(EeproPort, ShortFramesAreDroppedAndTheRingGoesOn) {
    linkUp();
    // The length in the message below is the one after the FCS was taken off: 14 - 4 = 10.
    bench.chip.receive(std::vector<uint8_t>(10, 0x01));  // 14 bytes with the FCS
    bench.interrupt();
    EXPECT_TRUE(arp.got.empty());
    EXPECT_TRUE(bench.printed("eth0, weird rx pktLen = 10\n")) << bench.kernel.printed;
    EXPECT_EQ(port->statistics().rx_length_errors, 1);
    bench.chip.receive(frameOfType(arpType, 60));
    bench.interrupt();
    EXPECT_EQ(arp.got.size(), 1u);
}

TEST_F(EeproPort, WithoutReplacementBuffersFramesAreDroppedAndCounted) {
    linkUp();
    std::vector<NetMsg*> held;
    // Empties the pool, so the driver finds no new buffer to put in place of a filled one.
    while (NetMsg* m = port->allocate(0))
        held.push_back(m);
    bench.chip.receive(frameOfType(arpType, 60));
    bench.interrupt();
    EXPECT_TRUE(arp.got.empty());
    EXPECT_EQ(port->statistics().rx_dropped, 1);
    for (NetMsg* m : held)
        port->deallocate(m);
    // The dropped frame must not have cost the ring its buffer: with the pool filled again,
    // reception goes on.
    bench.chip.receive(frameOfType(arpType, 60, 0x42));
    bench.interrupt();
    ASSERT_EQ(arp.got.size(), 1u);
    EXPECT_EQ(arp.got[0][20], 0x42);
}

TEST_F(EeproPort, ReceiveUnitOutOfBuffersIsRestarted) {
    linkUp();
    // Sixteen frames with no interrupt in between: the last buffer descriptor is used up.
    for (int i = 0; i < 16; ++i)
        bench.chip.receive(frameOfType(arpType, 60, uint8_t(i)));
    // Both rings end with the sixteenth frame. The model reports the missing buffers (0x28) ahead
    // of the missing frame descriptors (0x08).
    EXPECT_EQ(bench.chip.ruState, 0x28);
    EXPECT_FALSE(bench.chip.receive(frameOfType(arpType, 60)));
    bench.interrupt();
    // One interrupt has to deliver all sixteen frames before the restart; frames that were already
    // complete must not get lost in it.
    EXPECT_EQ(arp.got.size(), 16u);
    EXPECT_EQ(bench.chip.ruState, 0x10) << "restarted";
    ASSERT_TRUE(bench.chip.receive(frameOfType(arpType, 60, 0x99)));
    bench.interrupt();
    EXPECT_EQ(arp.got.back()[20], 0x99);
}

// Frame descriptors completed without buffers run out before the buffer
// descriptors do: the unit is restarted in that state too.
TEST_F(EeproPort, ReceiveUnitOutOfFrameDescriptorsIsRestarted) {
    linkUp();
    bench.chip.qemuDescriptorsOnly = true;
    for (int i = 0; i < 16; ++i)
        bench.chip.receive(frameOfType(arpType, 60));
    // No buffer descriptor was used, so here it is the end mark of the last frame descriptor that
    // stops the unit.
    EXPECT_EQ(bench.chip.ruState, 0x08);
    bench.interrupt();
    EXPECT_EQ(bench.chip.ruState, 0x10);
    bench.chip.qemuDescriptorsOnly = false;
    // A frame with data after the restart shows that the unit was given a usable buffer along with
    // the frame descriptors.
    ASSERT_TRUE(bench.chip.receive(frameOfType(arpType, 60, 0x66)));
    bench.interrupt();
    ASSERT_EQ(arp.got.size(), 1u);
    EXPECT_EQ(arp.got[0][20], 0x66);
}

TEST_F(EeproPort, StatisticsDumpIsAddedOnceAfterControl105) {
    linkUp();
    EthDriverStatus record;
    // The pattern makes any write to the record visible when the call says that there is nothing
    // to add.
    memset(&record, 0xEE, sizeof record);
    EthDriverStatus untouched = record;
    EXPECT_EQ(port->control(EthDriverGetStatistics, &record), 0) << "no dump asked for";
    EXPECT_EQ(memcmp(&record, &untouched, sizeof record), 0);

    // Each counter gets a bit of its own, so a sum tells which counters went into it: collisions
    // must be 256 + 16384 = 16640, from counters 8 and 14.
    for (unsigned i = 0; i < 16; ++i)
        bench.chip.counters[i] = 1u << i;
    EthDriverInfo info;
    // Asking for the driver info starts the dump. The model completes it at once and clears its
    // counters, so the values wait in host memory for the next statistics call.
    ASSERT_EQ(port->control(EthDriverGetInfo, &info), 0);
    EXPECT_EQ(info.vendor, 0x8086);
    EXPECT_EQ(info.deviceObject, port);
    ASSERT_EQ(port->control(EthDriverGetStatistics, &record), 1);
    const enet_statistics& s = record.stats;
    const struct {
        int32_t got, want;
        const char* name;
    } mapping[] = {
        {s.rx_packets, 1 << 9, "rx_packets"},
        {s.rx_errors, (1 << 10) + (1 << 11) + (1 << 12) + (1 << 13) + (1 << 14) + (1 << 15), "rx_errors"},
        {s.rx_length_errors, 1 << 15, "rx_length_errors"},
        {s.rx_over_errors, 1 << 12, "rx_over_errors"},
        {s.rx_crc_errors, 1 << 10, "rx_crc_errors"},
        {s.rx_frame_errors, 1 << 11, "rx_frame_errors"},
        {s.rx_fifo_errors, 1 << 13, "rx_fifo_errors"},
        {s.tx_packets, 1 << 0, "tx_packets"},
        {s.tx_aborted_errors, (1 << 1) + (1 << 5), "tx_aborted_errors"},
        {s.tx_carrier_errors, 1 << 4, "tx_carrier_errors"},
        {s.tx_fifo_errors, 1 << 3, "tx_fifo_errors"},
        {s.tx_window_errors, 1 << 2, "tx_window_errors"},
        {s.tx_errors, (1 << 1) + (1 << 2) + (1 << 3) + (1 << 4) + (1 << 5) + (1 << 8), "tx_errors"},
        {s.collisions, (1 << 8) + (1 << 14), "collisions"},
    };
    for (auto& m : mapping)
        EXPECT_EQ(m.got, m.want) << m.name;
    EXPECT_EQ(port->control(EthDriverGetStatistics, &record), 0) << "a dump is added once";

    // A sent frame is counted by the next dump, which 106 starts too.
    ASSERT_EQ(arp.send(), 0);
    bench.interrupt();
    ASSERT_EQ(port->control(EthDriverGetStatus, &record), 0);
    ASSERT_EQ(port->control(EthDriverGetStatistics, &record), 1);
    // 1 from the first dump and 1 for the frame just sent: dumps add up in the driver's statistics
    // and do not replace them.
    EXPECT_EQ(record.stats.tx_packets, 2);
}

TEST_F(EeproPort, StatusRecordListsTheBlocksInFlight) {
    linkUp();
    // Keeps both frames in flight, so the record has seven fixed pairs and one more for each of
    // the two blocks.
    bench.chip.holdTransmit = true;
    ASSERT_EQ(arp.send(), 0);
    ASSERT_EQ(arp.send(), 0);
    EthDriverStatus record{};
    ASSERT_EQ(port->control(EthDriverGetStatus, &record), 0);
    EXPECT_STREQ(record.chipName, "SB82557");
    ASSERT_EQ(record.pairCount, 9u);
    // Slot 0 held the start's NOP block.
    const char* names[] = {"TX_RING_SIZE", "txIn", "txOut", "txBlocked", "txStopped", "bufbytesAvail", "ScbStat",
                           "cmdstat1", "cmdstat2"};
    for (unsigned i = 0; i < 9; ++i)
        EXPECT_STREQ(record.pairs[i].name, names[i]);
    EXPECT_EQ(record.pairs[0].value, 8u);
    // The command word is the upper half and the status word the lower. 0x4000 in the upper half
    // is S, which only the newest block still has; a completed block would show 0x8000 in the
    // lower half.
    EXPECT_EQ(record.pairs[7].value, 0x000C0000u) << "S cleared by the next send, not yet complete";
    EXPECT_EQ(record.pairs[8].value, 0x400C0000u);
    EXPECT_EQ(record.stats.tx_packets, 0) << "106 leaves the statistics part alone";
    EXPECT_EQ(record.mii.reg[1] & 0x24, 0x24);
    // Bits 0 to 6 stand for MII registers 0 to 6, which were all read.
    EXPECT_EQ(record.mii.validMap[0], 0x7F);
}

TEST_F(EeproPort, MulticastListIsLoadedWithTransmissionStoppedAndRestarted) {
    linkUp();
    // Two group addresses of six bytes each, passed as one run of 12 bytes. The model cuts the
    // list by the byte count in the block, so a wrong count fails the comparison below.
    const uint8_t groups[12] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01, 0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFA};
    port->set_multicast_list(&arp.user, 2, groups);
    ASSERT_EQ(bench.chip.multicastLists.size(), 1u);
    EXPECT_EQ(bench.chip.multicastLists[0], std::vector<uint8_t>(groups, groups + 12));
    EXPECT_EQ(port->transmitBlocked(), 0u);
    // Takes in the completions left by the reload before the next frame is sent.
    bench.interrupt();
    EXPECT_EQ(arp.send(), 0);
    EXPECT_EQ(bench.chip.sent.size(), 1u);
}

TEST_F(EeproPort, PolledModeSendsAndCopiesAndSkipsFramesWithoutData) {
    linkUp();
    ASSERT_EQ(port->control(EthDriverOpenPolled, nullptr), 1);
    std::vector<uint8_t> out = frameOfType(arpType, 60, 0x31);
    EthPMBuf buf{out.data(), 60};
    // In polled mode a write answers with the number of bytes sent, and no interrupt is raised for
    // it.
    EXPECT_EQ(port->control(EthDriverWrite, &buf), 60);
    ASSERT_EQ(bench.chip.sent.size(), 1u);
    EXPECT_EQ(bench.chip.sent[0], out);

    // A descriptor completed without data (QEMU) and a runt are not copied.
    bench.chip.qemuDescriptorsOnly = true;
    bench.chip.receive(frameOfType(arpType, 60));
    bench.chip.qemuDescriptorsOnly = false;
    // Eight bytes, twelve with the FCS, are too few for an Ethernet header.
    bench.chip.receive(std::vector<uint8_t>(8, 0));
    std::vector<uint8_t> in(100, 0);
    EthPMBuf into{in.data(), 100};
    // Both frames above must be passed over: the read gives 0, and the next one has to return the
    // 70-byte frame and neither of these.
    EXPECT_EQ(port->control(EthDriverRead, &into), 0);
    bench.chip.receive(frameOfType(arpType, 70, 0x44));
    into.len = 100;
    EXPECT_EQ(port->control(EthDriverRead, &into), 70);
    EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 70), frameOfType(arpType, 70, 0x44));
    bench.chip.receive(frameOfType(arpType, 70, 0x45));
    into.len = 20;
    // The limit is the caller's len, not the frame's: 20 of the 70 bytes are handed over.
    EXPECT_EQ(port->control(EthDriverRead, &into), 20) << "cut to the caller's length";
    EXPECT_EQ(port->control(EthDriverClosePolled, nullptr), 0);
    // The polled sends and receives left causes pending in the model. They must be gone once the
    // interrupt handler is back, which the count below checks.
    EXPECT_EQ(bench.chip.causes, 0) << "leaving acknowledges everything";
    EXPECT_EQ(bench.handlersOn(benchIrq), 1);
}

TEST_F(EeproPort, InterruptStormEndsAfterTwentyOnePasses) {
    linkUp();
    bench.chip.unclearable = true;
    // With unclearable set, an acknowledge leaves this cause pending, so the handler sees work on
    // each pass and only its own limit ends the loop. The message shows the upper byte of the
    // status: 0x0400 is printed as 4.
    bench.chip.causes = 0x0400;
    bench.interrupt();
    EXPECT_EQ(bench.count("eth0: spending to much time in irq loop, leaving\neth0: current ints 4"), 1u)
        << bench.kernel.printed;
    bench.chip.unclearable = false;
}

// Every wait on the chip is bounded and reported.
TEST(EeproWaits, CommandsThatNeverCompleteAreReported) {
    EeproBench bench;
    // Set before the port is started, because the configure command is already part of the start.
    // The model leaves the block's status word unwritten, so the driver's wait has to run out.
    bench.chip.ignoreCommands = true;
    eeproDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(bench.printed("eth0: configure command did not complete\n")) << bench.kernel.printed;
    EXPECT_TRUE(bench.printed("eth0: chip start failed, port given up\n"));
    // startedPort() returns the port without looking at the result of start(), so the failure is
    // seen in the messages and in transmission staying blocked.
    EXPECT_NE(port->transmitBlocked(), 0u);
}

TEST(EeproWaits, CommandByteThatNeverClearsIsReportedAndTheCommandStillWritten) {
    EeproBench bench;
    // The command byte now always reads 0x10, while the model still carries out what is written to
    // it. That lets the test tell a reported wait from a command that was withheld.
    bench.chip.commandStuck = true;
    eeproDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(bench.printed("eth0: chip did not take its last command\n")) << bench.kernel.printed;
    EXPECT_EQ(bench.chip.config.size(), 22u) << "written all the same";
}

TEST(EeproWaits, LinkDownWithAStuckChipEnds) {
    EeproBench bench;
    eeproDevice* port = bench.startedPort();
    Channel arp{arpType};
    port->open(ethOpenClient, &arp.user);
    bench.linkUp();
    bench.interrupt();
    // Set after the link is up, so that only the frame gets stuck and the start's own blocks
    // complete.
    bench.chip.holdTransmit = true;
    bench.chip.ruNeverIdle = true;
    ASSERT_EQ(arp.send(), 0);
    EXPECT_EQ(port->stopTx(), -1);
    // Slot 0 was the NOP block and the frame sits in slot 1, so txIn is 2 and txOut 1: one frame
    // is outstanding, as the next message says.
    EXPECT_TRUE(bench.printed("eth0: stopTx, txIn,txOut(2,1)\nELRC1=")) << bench.kernel.printed;
    EXPECT_TRUE(bench.printed("eth0: stopTx: 1 frames not sent\n"));
    // The abort command is accepted, but the model's receive unit stays ready, so the wait for
    // idle has to run out and return -1.
    EXPECT_EQ(port->stopRx(), -1);
    EXPECT_TRUE(bench.printed("eth0: receive unit did not stop\n"));
    // The next link up hands the stuck frame back.
    bench.chip.holdTransmit = false;
    EXPECT_EQ(port->startTx(), 0);
    // The frame was accepted by send(), so its message has to come back through txHandler exactly
    // once, although it was never transmitted.
    EXPECT_EQ(arp.sentBack.size(), 1u);
}

}  // namespace
