// The Tulip port on the chip model with QEMU's ROM (a 21143 with one MII PHY):
// filter, link, sending and receiving, the error paths QEMU never takes, and
// the bounded waits.
#include <gtest/gtest.h>
#include <string.h>
#include <set>
#include "prom/ether/EthControl.h"
#include "prom/ether/tests/EthFrames.h"
#include "prom/ether/tulip/TulipMem.h"
#include "prom/ether/tulip/TulipRegisters.h"
#include "prom/ether/tulip/tests/TulipBench.h"

namespace {

// A client of the port that records what the driver hands back. The callbacks find it through
// userRef, so it must stay at the same address while the port knows it. Buffers in got and
// sentBack are not freed here; a test that counts free buffers has to return them itself.
struct Channel {
    NetUser user{};
    std::vector<NetMsg*> got;
    std::vector<NetMsg*> sentBack;
    int wakeUps = 0;
    explicit Channel(uint16_t proto) {
        user.proto = proto;
        user.userRef = this;
        user.rxHandler = [](NetMsg* msg, void* ref) { static_cast<Channel*>(ref)->got.push_back(msg); };
        user.txHandler = [](void* ref, NetMsg* msg) { static_cast<Channel*>(ref)->sentBack.push_back(msg); };
        user.wakeUpFunc = [](void* ref) { ++static_cast<Channel*>(ref)->wakeUps; };
    }
    // Once sendMsg returns 0 the port holds the buffer until txHandler gives it back. A refused
    // buffer remains the caller's and is freed here, so refused sends do not drain the pool.
    int send(size_t length = 60) {
        NetMsg* msg = user.allocate(0);
        std::vector<uint8_t> f = frameOfType(user.proto, length);
        memcpy(msg->data, f.data(), f.size());
        msg->len = uint32_t(length);
        int result = user.sendMsg(&user, msg);
        if (result != 0)
            user.deallocate(msg);
        return result;
    }
};

// Each test starts with the port started and an ARP channel open, but with the link still down and
// transmission closed. Tests that send call linkUp first.
class TulipPort : public ::testing::Test {
protected:
    TulipBench bench{SromImage::fromFile("qemu_21143.srom")};
    TulipDevice* port = nullptr;
    Channel arp{arpType};

    void SetUp() override {
        port = bench.startedPort();
        ASSERT_NE(port, nullptr);
        // The handle open returns is the channel's own address, cut to an int.
        ASSERT_EQ(port->open(ethOpenClient, &arp.user), int(reinterpret_cast<intptr_t>(&arp.user)));
    }
    void linkUp() {
        bench.phyLinkUp(0x41E1);
        ASSERT_EQ(port->transmitBlocked(), 0u) << bench.kernel.printed;
    }
    // Sends one frame that the chip completes with `status`, and takes the interrupt.
    void sendCompletedWith(uint32_t status) {
        // The result has to be queued before the send, because the model completes the frame
        // inside sendMsg. The interrupt then lets the port see that status and return the buffer.
        bench.chip.txResults.push_back(status);
        ASSERT_EQ(arp.send(), 0);
        bench.interrupt();
    }
};

TEST_F(TulipPort, StartLoadsThePerfectFilterAndThePhysLinkOpensTransmission) {
    // The setup frame is 16 entries of three 32-bit words, 192 bytes, with two address bytes in
    // the low half of each word. Entry 0 is broadcast and the other 15 repeat the port's own
    // address. Bytes 52:54 read as 0x5452 because the first byte is the low one.
    ASSERT_EQ(bench.chip.setupFrames.size(), 1u);
    const std::vector<uint8_t>& setup = bench.chip.setupFrames[0];
    ASSERT_EQ(setup.size(), 192u);
    uint32_t words[48];
    memcpy(words, setup.data(), sizeof words);
    EXPECT_EQ(words[0], 0xFFFFu);
    EXPECT_EQ(words[2], 0xFFFFu);
    for (unsigned entry = 1; entry < 16; ++entry)
        EXPECT_EQ(words[entry * 3], 0x5452u) << entry;  // 52:54 of QEMU's address
    EXPECT_EQ(words[47], 0x5634u);
    EXPECT_EQ(bench.handlersOn(11), 1) << "the placeholder handler is gone";
    EXPECT_NE(port->transmitBlocked(), 0u);
    // Before the link is seen a send is refused, not queued. The refused channel gets its wake-up
    // when transmission opens, which is the count of 1 checked below.
    EXPECT_EQ(arp.send(), -1);

    linkUp();
    EXPECT_TRUE(bench.printed("eth0: link up\neth0: running 100BaseTx, FullDuplex\n")) << bench.kernel.printed;
    // The mask leaves out bits 14 and 15, the transmit threshold, so the check covers the mode and
    // the two running processes.
    EXPECT_EQ(bench.chip.csr[6] & 0xFFFF3FFF, 0x820E0200u | Tulip::ST | Tulip::SR);
    EXPECT_EQ(bench.oneShotsArmed(), 0) << "the link timeout ended";
    EXPECT_EQ(arp.wakeUps, 1);

    // A 42-byte frame reaches the chip as 42 bytes; the driver adds no padding.
    ASSERT_EQ(arp.send(42), 0);
    ASSERT_EQ(bench.chip.sent.size(), 1u);
    EXPECT_EQ(bench.chip.sent[0], frameOfType(arpType, 42));
    bench.interrupt();
    EXPECT_EQ(arp.sentBack.size(), 1u);
    EXPECT_EQ(port->statistics().tx_packets, 1);
}

// Each received descriptor: what reaches the channel, what is counted, and
// whether the slot keeps its buffer.
struct RxCase {
    const char* what;
    size_t frameBytes;
    int lengthField;  // -1: the frame's length with FCS
    uint32_t firstLast;
    // Receive status bits added to the descriptor, such as the error summary together with its
    // cause.
    uint32_t extra;
    int deliveredLen;  // -1: not delivered
    bool slotKeepsBuffer;
    const char* message;
    // Null when no particular counter is expected to move. If the frame is not delivered either,
    // the test requires the whole statistics block to be unchanged.
    int32_t enet_statistics::*counter;
};

class TulipReceive : public TulipPort, public ::testing::WithParamInterface<RxCase> {};

TEST_P(TulipReceive, Descriptor) {
    const RxCase& c = GetParam();
    linkUp();
    // A delivered frame takes its buffer along and the slot gets a new one, while a dropped frame
    // leaves the old buffer in place. Comparing the address before and after tells the two apart.
    // The first frame after the start lands in descriptor 0.
    uint32_t before = port->rxDescriptor(0)->buffer1;
    enet_statistics stats = port->statistics();
    ASSERT_TRUE(bench.chip.receive(frameOfType(arpType, c.frameBytes), c.extra, c.lengthField, c.firstLast));
    bench.interrupt();
    if (c.deliveredLen < 0) {
        EXPECT_TRUE(arp.got.empty()) << c.what;
    } else {
        ASSERT_EQ(arp.got.size(), 1u) << c.what;
        EXPECT_EQ(arp.got[0]->len, uint32_t(c.deliveredLen));
        // The user data length leaves out the 14-byte Ethernet header.
        EXPECT_EQ(arp.got[0]->userDataLen, uint32_t(c.deliveredLen - 14));
        EXPECT_EQ(port->statistics().rx_packets, stats.rx_packets + 1);
    }
    EXPECT_EQ(port->rxDescriptor(0)->buffer1 == before, c.slotKeepsBuffer) << c.what;
    // The whole word is compared, so the length and error bits of the last frame must be gone as
    // well.
    EXPECT_EQ(port->rxDescriptor(0)->status, 0x80000000u) << "back to the chip";
    if (c.message) {
        EXPECT_TRUE(bench.printed(c.message)) << c.what << "\n" << bench.kernel.printed;
    }
    if (c.counter) {
        EXPECT_EQ(port->statistics().*c.counter, stats.*c.counter + 1) << c.what;
    }
    if (c.deliveredLen < 0 && !c.counter) {
        EXPECT_EQ(memcmp(&port->statistics(), &stats, sizeof stats), 0) << c.what << ": no counter changes";
    }
}

// The driver takes 4 FCS bytes off the length field. A field of 60 gives 56, which is reported but
// still delivered; 17 gives 13, less than a 14-byte header, and 1530 gives 1526, more than the
// buffer holds, so both are dropped. An error bit or a missing first-segment bit drops the frame
// whatever its length.
INSTANTIATE_TEST_SUITE_P(
    Cases, TulipReceive,
    ::testing::Values(
        RxCase{"good frame", 100, -1, 0x300, 0, 100, false, nullptr, nullptr},
        RxCase{"60-byte length field", 60, 60, 0x300, 0, 56, false, "eth0, weird rx pktLen = 56\n", nullptr},
        RxCase{"shorter than a header", 60, 17, 0x300, 0, -1, true, "eth0, weird rx pktLen = 13\n",
               &enet_statistics::rx_length_errors},
        RxCase{"longer than the buffer", 1514, 1530, 0x300, 0, -1, true, "eth0, weird rx pktLen = 1526\n",
               &enet_statistics::rx_length_errors},
        RxCase{"buffer split", 100, -1, 0x200, 0, -1, true, "eth0: rx message caused buffer split\n", nullptr},
        RxCase{"CRC error", 100, -1, 0x300, 0x8002, -1, true, "eth0: crc err\n", &enet_statistics::rx_crc_errors},
        RxCase{"frame too long", 100, -1, 0x300, 0x8080, -1, true, "eth0: rx length err\n",
               &enet_statistics::rx_length_errors}),
    [](const ::testing::TestParamInfo<RxCase>& param) { return "case" + std::to_string(param.index); });

TEST_F(TulipPort, WithThePoolEmptyAFrameIsDroppedAndTheSlotKeepsItsBuffer) {
    linkUp();
    std::vector<NetMsg*> taken;
    // Takes buffers until allocate returns null, so the port finds no replacement for the slot. It
    // must then give up the frame rather than the buffer, or the ring would lose a slot.
    while (NetMsg* m = arp.user.allocate(0))
        taken.push_back(m);
    uint32_t before = port->rxDescriptor(0)->buffer1;
    bench.chip.receive(frameOfType(arpType, 100));
    bench.interrupt();
    EXPECT_EQ(port->statistics().rx_dropped, 1);
    EXPECT_TRUE(arp.got.empty());
    EXPECT_EQ(port->rxDescriptor(0)->buffer1, before);
    for (NetMsg* m : taken)
        arp.user.deallocate(m);
}

TEST_F(TulipPort, NinthSendWithoutCompletionsIsRefused) {
    linkUp();
    // The model leaves the descriptors owned by the chip, so no send completes and no slot is
    // freed. Eight sends fill what the port allows, and the ninth gets -1 without disturbing the
    // others.
    bench.chip.holdTransmit = true;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(arp.send(), 0) << i;
    EXPECT_EQ(arp.send(), -1);
}

TEST_F(TulipPort, UnderflowsRaiseTheThresholdThenSwitchToStoreAndForward) {
    linkUp();
    // The threshold lives in CSR6 bits 14 and 15, so each underflow raises it by 0x4000. At 0xC000
    // the field is full, and the fourth underflow can only switch to store and forward.
    const char* expected[] = {"raisin TxTreshold to 4000", "raisin TxTreshold to 8000", "raisin TxTreshold to c000",
                              "switching to store and forward"};
    for (const char* text : expected) {
        sendCompletedWith(0x8002);  // ES, UF
        EXPECT_TRUE(bench.printed(std::string("eth0: ") + text + "\n")) << bench.kernel.printed;
    }
    // ST is part of the check because the transmitter must be running again after the change.
    EXPECT_EQ(bench.chip.csr[6] & (Tulip::TR | Tulip::SF | Tulip::ST), Tulip::TR | Tulip::SF | Tulip::ST);
    EXPECT_EQ(port->statistics().tx_fifo_errors, 4);
    // A frame that failed with an underflow still goes back to its channel, once per send.
    EXPECT_EQ(arp.sentBack.size(), 4u);
}

TEST_F(TulipPort, FatalBusErrorReturnsEachPendingBufferOnceAndRestartsThePort) {
    linkUp();
    bench.chip.holdTransmit = true;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(arp.send(), 0);
    // Taken after the link came up, so that the resets of the first start are not counted.
    int resets = bench.chip.resets;
    // This must come before the interrupt, because the restart sends a setup frame that the chip
    // has to complete. Clearing the flag does not walk the ring, so the three frames are still
    // pending when the error is raised.
    bench.chip.holdTransmit = false;  // the restarted chip works again
    bench.chip.raise(Tulip::FBE);
    bench.interrupt();
    ASSERT_EQ(arp.sentBack.size(), 3u);
    // The set exposes a buffer returned twice: three entries with a repeat would leave fewer than
    // three distinct pointers.
    EXPECT_EQ(std::set<NetMsg*>(arp.sentBack.begin(), arp.sentBack.end()).size(), 3u);
    EXPECT_EQ(bench.count("Got a request for a recover job\n"), 1u);
    EXPECT_TRUE(bench.printed("eth0:: busRecover: restarting ether chip\n"));
    EXPECT_GE(bench.chip.resets, resets + 2) << "reset at the error and at the restart";
    EXPECT_FALSE(bench.printed("rxBusRecover"));
    // The channel owns the returned buffers, so they go back before the free bytes are compared:
    // 240 buffers of 1500 bytes, 360000 in all.
    for (NetMsg* m : arp.sentBack)
        arp.user.deallocate(m);
    // All but the 16 receive buffers (and the restart's setup frame, done) are free again.
    EXPECT_EQ(port->getBufBytesAvail(), (256u - 16u) * 1500u);
    EXPECT_NE(port->transmitBlocked(), 0u) << "closed until the link is seen again";
    // The PHY model kept its link through the restart, so one poll is enough to open transmission
    // again.
    bench.firePeriodic();
    EXPECT_EQ(port->transmitBlocked(), 0u) << bench.kernel.printed;
    EXPECT_EQ(arp.send(), 0);
}

TEST_F(TulipPort, LinkLossClosesTransmissionAndTheReturnWakesTheRefusedChannel) {
    linkUp();
    bench.chip.phy.linkDown();
    // linkDown changes the PHY registers alone; the port learns of it at this poll.
    bench.firePeriodic();
    EXPECT_TRUE(bench.printed("eth0: link down\n"));
    EXPECT_NE(port->transmitBlocked(), 0u);
    EXPECT_EQ(bench.chip.csr[6] & (Tulip::ST | Tulip::SR), 0u);
    // Saved before the refused send, so that the one wake-up expected later can be told from those
    // of the first link.
    int wakeUps = arp.wakeUps;
    EXPECT_EQ(arp.send(), -1);
    // A poll that finds the link still down must not wake the channel, or it would try again just
    // to be refused.
    bench.firePeriodic();  // still down
    EXPECT_EQ(arp.wakeUps, wakeUps);
    bench.phyLinkUp(0x4081);  // 100BASE-TX half duplex this time
    EXPECT_TRUE(bench.printed("eth0: running 100BaseTx\n"));
    EXPECT_EQ(port->transmitBlocked(), 0u);
    EXPECT_EQ(arp.wakeUps, wakeUps + 1);
    // The first link was full duplex, so this shows that the bit is cleared again and not just set
    // when needed.
    EXPECT_EQ(bench.chip.csr[6] & Tulip::FD, 0u);
}

TEST_F(TulipPort, PolledModeSendsAndReadsThroughCallerBuffersWithTheInterruptSilenced) {
    linkUp();
    // Saved because leaving polled mode has to bring back exactly this interrupt mask.
    uint32_t enabled = bench.chip.csr[7];
    ASSERT_NE(enabled, 0u);
    EXPECT_EQ(port->control(EthDriverOpenPolled, nullptr), 1);
    EXPECT_EQ(bench.chip.csr[7], 0u);
    std::vector<uint8_t> out = frameOfType(arpType, 64);
    EthPMBuf write = {out.data(), 64};
    // The return value is the number of bytes sent. The frame comes from the caller's own memory,
    // so no channel gets a buffer back.
    EXPECT_EQ(port->control(EthDriverWrite, &write), 64);
    EXPECT_EQ(bench.chip.sent.back(), out);
    EXPECT_EQ(arp.sentBack.size(), 0u) << "the caller keeps its frame";
    std::vector<uint8_t> in(32, 0);
    EthPMBuf read = {in.data(), 32};
    // Zero means that no frame is waiting; the call returns instead of blocking.
    EXPECT_EQ(port->control(EthDriverRead, &read), 0);
    bench.chip.receive(frameOfType(arpType, 80));
    // An 80-byte frame is cut to the 32 bytes the caller has room for. No interrupt is taken in
    // this test: the read itself collects the frame from the ring, and the open channel does not
    // see it.
    EXPECT_EQ(port->control(EthDriverRead, &read), 32);
    EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.end()), std::vector<uint8_t>(frameOfType(arpType, 32)));
    EXPECT_TRUE(arp.got.empty());
    EXPECT_EQ(port->control(EthDriverClosePolled, nullptr), 0);
    EXPECT_EQ(bench.chip.csr[7], enabled);
}

TEST_F(TulipPort, MulticastAddressesFollowTheBroadcastEntryInTheSetupFrame) {
    linkUp();
    // Two groups, 01:00:5E:00:00:01 and 01:00:5E:00:00:FB. They fill entries 1 and 2, words 3 to
    // 8, and the last pair 00:FB reads as 0xFB00.
    uint8_t groups[12] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01, 0x01, 0x00, 0x5E, 0x00, 0x00, 0xFB};
    arp.user.updateMC_filter(&arp.user, 2, groups);
    ASSERT_EQ(bench.chip.setupFrames.size(), 2u);
    uint32_t words[48];
    memcpy(words, bench.chip.setupFrames[1].data(), sizeof words);
    EXPECT_EQ(words[3], 0x0001u);
    EXPECT_EQ(words[4], 0x005Eu);
    EXPECT_EQ(words[5], 0x0100u);
    EXPECT_EQ(words[8], 0xFB00u);
    EXPECT_EQ(words[9], 0x5452u) << "the rest hold the port's own address";
    // Loading a new filter must leave transmission open; the link is not negotiated again for it.
    EXPECT_EQ(port->transmitBlocked(), 0u);
    EXPECT_EQ(arp.send(), 0);
}

// A link that never comes up: one alarm at the fourth timeout; the first link
// after a start always sends one cease.
struct AlarmCase {
    int timeoutsBeforeLink;
    int reports;
};

class TulipAlarm : public ::testing::TestWithParam<AlarmCase> {};

// The driver's control entry is a plain function pointer with no state of its own, so the calls
// are collected here and cleared at the start of each case.
std::vector<unsigned> alarmCalls;
int alarmControl(int, unsigned code, void*) {
    alarmCalls.push_back(code);
    return 0;
}

TEST_P(TulipAlarm, ReportsOnceAndCeasesOnTheLink) {
    TulipBench bench(SromImage::fromFile("qemu_21143.srom"));
    alarmCalls.clear();
    KoralDriver alarm{};
    alarm.driverName = "KoralAlarmDriver";
    alarm.control = alarmControl;
    // Published before the port is started, so the alarm driver is already there when the first
    // report or cease is sent.
    Koral_driverPublish(&alarm);
    ASSERT_NE(bench.startedPort(), nullptr);
    for (int i = 0; i < GetParam().timeoutsBeforeLink; ++i) {
        // Each call fires exactly one timeout, which shows that the port arms it again every time.
        // The alarm comes at i = 3, the fourth timeout, and the count stays at 1 through the
        // twelfth.
        EXPECT_EQ(bench.fireLinkTimeouts(), 1);
        EXPECT_EQ(alarmCalls.size(), i >= 3 ? 1u : 0u) << i;
    }
    bench.phyLinkUp(0x41E1);
    // One more call than reports, for the cease: with no timeouts the list is just 3, with twelve
    // it is 1 and then 3.
    ASSERT_EQ(alarmCalls.size(), size_t(GetParam().reports + 1)) << bench.kernel.printed;
    EXPECT_EQ(alarmCalls.back(), 3u) << "cease";
    if (GetParam().reports) {
        EXPECT_EQ(alarmCalls.front(), 1u) << "report";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TulipAlarm, ::testing::Values(AlarmCase{0, 0}, AlarmCase{12, 1}));

// Every wait on the chip is bounded: a chip that never answers gives the port up.
TEST(TulipWaits, TransmitProcessThatNeverStartsGivesThePortUp) {
    TulipBench bench(SromImage::fromFile("qemu_21143.srom"));
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    // Set after the start, so that the start itself succeeds and the wait fails when the link
    // brings the transmitter up.
    bench.chip.txStateStuck = true;
    bench.phyLinkUp();
    EXPECT_TRUE(bench.printed("eth0: chip did not answer: transmit process start\n")) << bench.kernel.printed;
    EXPECT_TRUE(bench.printed("port given up"));
    // Giving up leaves the port published, but it refuses to send and its interrupts are masked.
    EXPECT_TRUE(port->isPublished());
    EXPECT_NE(port->transmitBlocked(), 0u);
    EXPECT_EQ(bench.chip.csr[7], 0u) << "interrupt quiet";
}

TEST(TulipWaits, PhyStuckInResetGivesThePortUp) {
    TulipBench bench(SromImage::fromFile("qemu_21143.srom"));
    // Must be set before the start, which is when the PHY is reset. The start still returns a
    // port, closed and quiet.
    bench.chip.phy.stuckInReset = true;
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(bench.printed("eth0: chip did not answer: PHY reset\n")) << bench.kernel.printed;
    EXPECT_NE(port->transmitBlocked(), 0u);
    EXPECT_EQ(bench.chip.csr[7], 0u);
}

TEST(TulipWaits, ARealChipsStopBitsAreAcceptedToo) {
    TulipBench bench(SromImage::fromFile("qemu_21143.srom"));
    // Stopping a process now sets a status bit in CSR5, one of them counted as abnormal by the
    // model. The port must not take these for errors while it changes mode.
    bench.chip.reportStopBits = true;
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    bench.phyLinkUp();
    EXPECT_EQ(port->transmitBlocked(), 0u);
    EXPECT_FALSE(bench.printed("given up"));
}

}  // namespace

namespace {

TEST(TulipStorm, AStatusThatWillNotClearEndsAfter21PassesWithEverythingAcknowledged) {
    TulipBench bench(SromImage::fromFile("qemu_21143.srom"));
    TulipDevice* port = bench.startedPort();
    ASSERT_NE(port, nullptr);
    // An acknowledge no longer clears this bit, so every pass of the handler finds work. The pass
    // limit ends the loop and prints one message.
    bench.chip.unclearable = Tulip::TU;
    bench.chip.raise(Tulip::TU);
    bench.interrupt();
    EXPECT_EQ(bench.count("eth0: current ints "), 1u) << bench.kernel.printed;
    // The bit is still set, but this time an acknowledge clears it. The handler finishes normally
    // and the message count stays at 1.
    bench.chip.unclearable = 0;
    bench.interrupt();
    EXPECT_EQ(bench.count("eth0: current ints "), 1u);
}

// The 8 KB object pool runs out: the port is made without what no longer fits, or not at all.
TEST(TulipPool, ExhaustionIsReportedAndNothingIsDereferenced) {
    // The first size leaves no room at all. The second fits the port object, rounded up to 8
    // bytes, plus 8 more, which is too little for the media manager.
    for (uint32_t room : {0u, uint32_t((sizeof(TulipDevice) + 7) / 8 * 8 + 8)}) {
        TulipBench bench(SromImage::fromFile("qemu_21143.srom"));
        // Uses up the pool except for room bytes. The amount already used is rounded up to a
        // multiple of 8 first, so 100 would count as 104.
        TulipMem::allocate(TulipMem::poolSize - (TulipMem::used() + 7) / 8 * 8 - room);
        TulipDevice* port = bench.build();
        EXPECT_TRUE(bench.printed("TulipMem::allocate:outOf memory when allocating\n")) << room;
        if (!room) {
            EXPECT_EQ(port, nullptr);
            continue;
        }
        ASSERT_NE(port, nullptr);
        // Without a manager the port must still initialise and start, so neither path may rely on
        // the pointer.
        EXPECT_EQ(port->manager(), nullptr);
        EXPECT_EQ(port->init(), 0);
        EXPECT_EQ(port->start(), 0);
        EXPECT_TRUE(bench.printed("eth0: no media manager, running as set up\n"));
    }
}

}  // namespace
