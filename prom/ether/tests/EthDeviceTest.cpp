/*
 * Exercises the Ethernet device base through FakeChip, with TestKernel supplying the kernel calls
 * and collecting the printed text. A test starts a port, opens Channel objects on it and feeds
 * frames or completions; receive() and complete() run irq() themselves, so the effects can be
 * checked as soon as they return. Channels keep the buffers they are given, which is why the free
 * byte counts drop with delivered frames. The chip kind is global and numbers ports across
 * instances, so the fixture resets it around each test. Tests that compare kernel.printed exactly
 * must clear it first, since starting a port may print too.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "platform/koral/TestKernel.h"
#include "prom/ether/EthAlarm.h"
#include "prom/ether/KoralDriverAlarm.h"
#include "prom/ether/tests/FakeChip.h"

namespace {

constexpr uint16_t ipType = 0x0008;   // 0x0800 as the frame's bytes read on a little-endian host
constexpr uint16_t arpType = 0x0608;

// The type is copied as it stands, so it must be given in the frame's byte order: ipType puts 08
// 00 at bytes 12 and 13. A length below 14 would write past the vector. The default of 60 is the
// smallest Ethernet frame without its 4-byte FCS.
std::vector<uint8_t> frameOfType(uint16_t proto, size_t length = 60) {
    std::vector<uint8_t> f(length, 0x11);
    memcpy(&f[12], &proto, 2);
    return f;
}

// A client channel that records what the port gives it.
struct Channel {
    // The port links this very record into its list, so a Channel must not move while it is open.
    NetUser user{};
    std::vector<NetMsg*> got;
    std::vector<NetMsg*> sentBack;
    int wakeUps = 0;
    void* wakeArgument = nullptr;
    std::vector<std::string>* order = nullptr;
    std::string label;

    explicit Channel(uint16_t proto, std::string name = "") : label(std::move(name)) {
        user.proto = proto;
        // The callbacks capture nothing, so that they convert to plain function pointers; they
        // find their Channel again through this reference.
        user.userRef = this;
        // The buffer is not given back here, so a delivered frame keeps 1500 bytes out of the pool
        // for the rest of the test.
        user.rxHandler = [](NetMsg* msg, void* ref) { static_cast<Channel*>(ref)->got.push_back(msg); };
        user.txHandler = [](void* ref, NetMsg* msg) { static_cast<Channel*>(ref)->sentBack.push_back(msg); };
    }
    // Without this call wakeUpFunc stays null, and a refused send leaves the channel unmarked. The
    // cast relies on a mode-0 open, where the port passes userRef; a mode-1 channel is woken with
    // its vexSendMsg pointer instead, so this helper does not fit there.
    void wantWakeUps(std::vector<std::string>* log = nullptr) {
        order = log;
        user.wakeUpFunc = [](void* data) {
            auto* c = static_cast<Channel*>(data);
            ++c->wakeUps;
            c->wakeArgument = data;
            if (c->order)
                c->order->push_back(c->label);
        };
    }
};

// Members are destroyed in reverse order, so the port goes before the kernel it calls.
class EthBase : public ::testing::Test {
protected:
    TestKernel kernel;
    void SetUp() override { resetFakeKind(); }
    void TearDown() override { resetFakeKind(); }

    // The port comes back with transmission still blocked; sends are refused until linkUp(). A
    // second call destroys the previous port, which ends the use of any reference obtained
    // earlier.
    FakeChip& startedPort() {
        port = std::make_unique<FakeChip>();
        EXPECT_EQ(port->init(), 0);
        EXPECT_EQ(port->start(), 0);
        return *port;
    }
    int open(unsigned mode, Channel& c) { return port->open(mode, &c.user); }
    std::unique_ptr<FakeChip> port;
};

// Five ports are built but four are published. The shared counter still reaches 5, because the
// overflowing port counts itself before it is turned away.
TEST_F(EthBase, PortsAreNumberedFromTheSharedCounterAndAFifthOverflows) {
    std::vector<std::unique_ptr<FakeChip>> ports;
    for (int i = 0; i < 5; ++i)
        ports.push_back(std::make_unique<FakeChip>());
    for (int i = 0; i < 4; ++i) {
        std::string name = "eth" + std::to_string(i);
        EXPECT_EQ(ports[i]->name(), name);
        ASSERT_NE(Koral_driverLookup(name.c_str()), nullptr);
        // The record carries no pointer to its port, so its entry functions must know their unit
        // by themselves. The init call through eth2's record below checks that they do.
        EXPECT_EQ(Koral_driverLookup(name.c_str())->driverData, nullptr);
    }
    EXPECT_FALSE(ports[4]->isPublished());
    EXPECT_EQ(Koral_driverLookup("eth4"), nullptr);
    char* counter;
    ASSERT_EQ(Koral_driverPromDb_getStr("ethDevs", &counter), 0);
    EXPECT_STREQ(counter, "5");
    EXPECT_NE(kernel.printed.find("device overflow\n"), std::string::npos);

    // The published record's entries reach the port of its unit.
    KoralDriver* eth2 = Koral_driverLookup("eth2");
    // The printed 0xc000 and 11 are the I/O base and interrupt line that FakeChip's constructor
    // passes on.
    EXPECT_EQ(eth2->init(), 0);
    EXPECT_NE(kernel.printed.find("eth2: FAKE21140 at I/O 0xc000, IRQ 11\n"), std::string::npos);
}

TEST_F(EthBase, NumberingContinuesAnEarlierCountAndSkipsAPortWithoutMemory) {
    char two[] = "2";
    Koral_driverPromDb_putStr("ethDevs", two);
    // The buffers are taken in the constructor, so the shortage has to be set up before the port
    // is built.
    fakeOutOfMemory = true;
    FakeChip without;
    EXPECT_FALSE(without.isPublished());
    fakeOutOfMemory = false;
    FakeChip with;
    // The failed port used up no number: the count starts at 2, this port becomes eth2, and the
    // counter moves on to 3.
    EXPECT_STREQ(with.name(), "eth2");
    char* counter;
    Koral_driverPromDb_getStr("ethDevs", &counter);
    EXPECT_STREQ(counter, "3");
}

TEST_F(EthBase, OpenModesRegistrationAndReplacementByType) {
    FakeChip& p = startedPort();
    Channel ipFirst(ipType), arp(arpType), ipSecond(ipType), untyped(0);
    // Mode 2 is accepted without a channel and answers 1, while the unknown mode 3 answers -2 and
    // links nothing.
    EXPECT_EQ(p.open(2, nullptr), 1);
    EXPECT_EQ(open(3, ipFirst), -2);
    EXPECT_EQ(p.users().first(), nullptr);

    // A successful open answers the channel's own address cut to an int, so callers compare
    // against that and not against zero.
    EXPECT_EQ(open(0, ipFirst), int(reinterpret_cast<intptr_t>(&ipFirst.user)));
    EXPECT_EQ(open(1, arp), int(reinterpret_cast<intptr_t>(&arp.user)));
    EXPECT_EQ(ipFirst.user.mtu, 1500u);
    EXPECT_EQ(ipFirst.user.arp_hwid, 1u);
    EXPECT_EQ(ipFirst.user.netAddrLen, 6u);
    EXPECT_EQ(memcmp(ipFirst.user.ownNetAddr, FakeChip::defaultMac, 6), 0);
    EXPECT_EQ(arp.user.arp_hwid, 0u);  // not a mode-0 field

    // A second channel of a type takes the first one's place in the list instead of joining the
    // end: the order was ip, arp and is now ipSecond, arp.
    open(0, ipSecond);
    EXPECT_EQ(p.users().first(), &ipSecond.user);
    EXPECT_EQ(ipSecond.user.next, &arp.user);
    open(0, untyped);  // type 0 is served like any other, never matched to the sentinel
    EXPECT_EQ(arp.user.next, &untyped.user);

    p.receive(frameOfType(ipType));
    p.receive(frameOfType(0));
    // No channel has this type, so the port must return the buffer itself.
    p.receive(frameOfType(0x3412));
    EXPECT_TRUE(ipFirst.got.empty());
    ASSERT_EQ(ipSecond.got.size(), 1u);
    EXPECT_EQ(ipSecond.got[0]->len, 60u);
    // 60 bytes less the 14-byte header leave 46.
    EXPECT_EQ(ipSecond.got[0]->userDataLen, 46u);
    EXPECT_EQ(untyped.got.size(), 1u);
    // Three frames arrived and two are held by their channels, so 384000 - 3000 = 381000 bytes
    // remain.
    EXPECT_EQ(p.getBufBytesAvail(), 384000u - 2 * 1500);  // the unclaimed frame went back

    // Closing the middle channel must join its neighbours, or the untyped one would no longer be
    // reached.
    EXPECT_EQ(p.close(&arp.user), 0);
    EXPECT_EQ(ipSecond.user.next, &untyped.user);
}

TEST_F(EthBase, BuffersAreHandedOutOldestFirstAndASecondFreeIsRefused) {
    startedPort();
    Channel c(ipType);
    open(0, c);
    NetMsg* first = c.user.allocate(0);
    ASSERT_NE(first, nullptr);
    // The message record sits at the start of the buffer and the frame 32 bytes in, which is
    // fakeKind's data offset. The user data follows the 14-byte header, hence the full length of
    // 14 + 1500 = 1514.
    EXPECT_EQ(first->data, reinterpret_cast<uint8_t*>(first) + 32);
    EXPECT_EQ(first->userDataPtr, first->data + 14);
    EXPECT_EQ(first->len, 1514u);
    EXPECT_EQ(first->userBufferSize, 1500u);
    EXPECT_EQ(c.user.getBufBytesAvail(), 384000u - 1500);

    std::vector<NetMsg*> all{first};
    // Empties the pool: 256 buffers of 1500 user bytes make the 384000 counted above.
    while (NetMsg* m = c.user.allocate(0))
        all.push_back(m);
    EXPECT_EQ(all.size(), 256u);
    EXPECT_EQ(c.user.getBufBytesAvail(), 0u);

    kernel.printed.clear();
    // Only this free counts. The four that follow are refused: the same buffer twice more, a
    // message outside the pool, and an address 4 bytes into a real buffer, which shows that
    // falling inside the block is not enough.
    c.user.deallocate(all[5]);
    c.user.deallocate(all[5]);        // through the channel
    all[5]->deallocate(all[5]);       // through the buffer's own word
    NetMsg foreign{};
    c.user.deallocate(&foreign);      // not a buffer of this port
    c.user.deallocate(reinterpret_cast<NetMsg*>(reinterpret_cast<uint8_t*>(all[6]) + 4));
    EXPECT_EQ(c.user.getBufBytesAvail(), 1500u);
    const std::string refused = "Someone tried to deallocate a non allocated buffer\n";
    EXPECT_EQ(kernel.printed, refused + refused + refused + refused);

    // Buffer 5 was freed before buffer 1, so 5 comes out first. This is neither last-in-first-out
    // nor address order.
    all[1]->deallocate(all[1]);
    EXPECT_EQ(c.user.allocate(0), all[5]);
    EXPECT_EQ(c.user.allocate(0), all[1]);
    EXPECT_EQ(c.user.allocate(0), nullptr);
}

TEST_F(EthBase, RefusedSendsAreWokenOnceWhenTheLinkComesUp) {
    FakeChip& p = startedPort();
    Channel c(ipType);
    c.wantWakeUps();
    open(0, c);
    NetMsg* msg = c.user.allocate(0);
    // A refused send leaves the buffer with the caller, so the same message can be tried again and
    // finally accepted below.
    EXPECT_EQ(c.user.sendMsg(&c.user, msg), -1);
    EXPECT_EQ(c.user.sendMsg(&c.user, msg), -1);  // already marked: still one wake-up
    EXPECT_EQ(c.user.wakeUp, 1u);
    p.linkUp();
    EXPECT_EQ(c.wakeUps, 1);
    EXPECT_EQ(c.wakeArgument, &c);
    EXPECT_EQ(c.user.sendMsg(&c.user, msg), 0);
    ASSERT_EQ(p.sent.size(), 1u);
    // Only the completion gives the buffer back to the channel's handler; acceptance by sendMsg
    // does not.
    p.complete(1);
    ASSERT_EQ(c.sentBack.size(), 1u);
    EXPECT_EQ(c.sentBack[0], msg);
}

// Refusal by a full ring marks channels just as a closed link does. One completion then wakes all
// marked channels, although a single slot became free.
TEST_F(EthBase, AFullRingRefusesAndCompletionsWakeChannelsInTurn) {
    FakeChip& p = startedPort();
    p.linkUp();
    std::vector<std::string> order;
    Channel a(ipType, "a"), b(arpType, "b"), quiet(0x3412, "quiet");
    a.wantWakeUps(&order);
    b.wantWakeUps(&order);
    open(0, a);
    open(0, b);
    open(0, quiet);  // no wake-up function: never marked
    // FakeChip's ring has eight slots, so these sends fill it exactly.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a.user.sendMsg(&a.user, a.user.allocate(0)), 0) << i;
    NetMsg* extra = a.user.allocate(0);
    EXPECT_EQ(a.user.sendMsg(&a.user, extra), -1);
    EXPECT_EQ(b.user.sendMsg(&b.user, extra), -1);
    EXPECT_EQ(quiet.user.sendMsg(&quiet.user, extra), -1);
    p.complete(1);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));

    // Next pass starts after the first channel woken: b goes first.
    EXPECT_EQ(a.user.sendMsg(&a.user, extra), 0);
    // The slot freed above went to the extra buffer, so this send is refused and marks channel a
    // again.
    EXPECT_EQ(a.user.sendMsg(&a.user, a.user.allocate(0)), -1);
    // Channel b is marked after a but woken before it, so the order comes from the rotation and
    // not from the order of refusals.
    EXPECT_EQ(b.user.sendMsg(&b.user, extra), -1);
    p.complete(1);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "b", "a"}));
}

// Checks that a wake-up pass ends even when a woken channel is refused and marked again at once.
// Serving that fresh mark in the same pass would loop for as long as the refusal lasts.
TEST_F(EthBase, AChannelRefusedInsideItsWakeUpIsWokenInALaterPass) {
    FakeChip& p = startedPort();
    p.linkUp();
    // These are static because a lambda with captures could not become the plain function pointer
    // that wakeUpFunc holds. They outlive the test, so the count is reset by hand.
    static NetMsg* spare;
    static int wakeUps;
    wakeUps = 0;
    Channel c(ipType);
    c.user.wakeUpFunc = [](void* ref) {
        ++wakeUps;
        auto* channel = static_cast<Channel*>(ref);
        channel->user.sendMsg(&channel->user, spare);  // refused while the ring is full
    };
    open(0, c);
    for (int i = 0; i < 8; ++i)
        c.user.sendMsg(&c.user, c.user.allocate(0));
    spare = c.user.allocate(0);
    EXPECT_EQ(c.user.sendMsg(&c.user, spare), -1);
    p.linkDown();  // completions wake, but the send inside the wake-up is refused again
    // One completion leaves seven frames in flight, so the ring has room and it is the closed link
    // that refuses the send.
    p.complete(1);
    EXPECT_EQ(wakeUps, 1);
    // The refusal inside the callback has to survive the callback's return, or the channel would
    // never be woken again.
    EXPECT_EQ(c.user.wakeUp, 1u);
    p.linkUp();
    EXPECT_EQ(wakeUps, 2);
    EXPECT_EQ(p.inFlight(), 8u);  // the second wake-up's send was taken
    EXPECT_EQ(c.user.wakeUp, 0u);
}

TEST_F(EthBase, ModeOneSendsWriteTheHeaderAndMarkTheChannelOfTheirType) {
    FakeChip& p = startedPort();
    Channel os(ipType);
    static void* wokenWith;
    static int wakeUps;
    wokenWith = nullptr;
    wakeUps = 0;
    // A mode-1 channel is woken with its own vexSendMsg pointer rather than userRef, so the
    // results go to statics instead of a Channel.
    os.user.wakeUpFunc = [](void* data) {
        wokenWith = data;
        ++wakeUps;
    };
    open(1, os);
    SendReqInfo request{};
    memset(request.e_header.h_dest, 0xFF, 6);
    memcpy(request.e_header.h_source, FakeChip::defaultMac, 6);
    // vexSendMsg receives no channel, so after a refusal the type in this header is what finds the
    // one to mark.
    request.e_header.h_proto = ipType;
    NetMsg* msg = os.user.allocate(0);
    // Only the user data is counted here; the port adds the 14 header bytes, giving the 114-byte
    // frame checked below.
    msg->userDataLen = 100;

    EXPECT_EQ(os.user.vexSendMsg(msg, &request, nullptr, nullptr), -1);  // link down
    EXPECT_EQ(os.user.wakeUp, 1u);
    p.linkUp();
    EXPECT_EQ(wakeUps, 1);
    EXPECT_EQ(wokenWith, reinterpret_cast<void*>(os.user.vexSendMsg));

    EXPECT_EQ(os.user.vexSendMsg(msg, &request, nullptr, nullptr), 0);
    ASSERT_EQ(p.sent.size(), 1u);
    EXPECT_EQ(p.sent[0].frame.size(), 114u);
    EXPECT_EQ(memcmp(p.sent[0].frame.data(), &request.e_header, 14), 0);
    p.complete(1);
    // With a null handler nobody else takes the buffer, so the full 384000 bytes must be back.
    EXPECT_EQ(p.getBufBytesAvail(), 384000u);  // no handler: the port freed it
}

TEST_F(EthBase, SendsThatCannotBeMadeHandTheBufferBack) {
    FakeChip& p = startedPort();
    p.linkUp();
    Channel c(ipType);
    open(0, c);

    // A mode-1 send without a request answers "queued" and returns the buffer.
    NetMsg* msg = c.user.allocate(0);
    // The handler has already run when the call returns, without any completion, so the caller
    // must not touch the buffer after the 0.
    EXPECT_EQ(p.vexSendMsg(msg, nullptr, c.user.txHandler, &c), 0);
    EXPECT_EQ(c.sentBack, std::vector<NetMsg*>{msg});

    // Frames beyond 1514 bytes are dropped, counted and answered as sent.
    struct Case {
        uint32_t len;
        bool transmitted;
    } cases[] = {{1514, true}, {1515, false}, {2047, false}, {2048, false}, {0xFFFFFFFF, false}};
    // The lengths straddle the limit and then an eleven-bit length field: 2048 has its low eleven
    // bits clear, so a check made after masking would let it through as 0. The last one would pass
    // a signed comparison as -1.
    for (const Case& k : cases) {
        c.sentBack.clear();
        size_t before = p.sent.size();
        int errors = p.statistics().tx_errors;
        // One buffer serves all cases because it comes back after each, by completion or straight
        // from the refusal.
        msg->len = k.len;
        EXPECT_EQ(c.user.sendMsg(&c.user, msg), 0) << k.len;
        EXPECT_EQ(p.sent.size() - before, k.transmitted ? 1u : 0u) << k.len;
        EXPECT_EQ(p.statistics().tx_errors - errors, k.transmitted ? 0 : 1) << k.len;
        if (k.transmitted)
            p.complete(1);
        EXPECT_EQ(c.sentBack, std::vector<NetMsg*>{msg}) << k.len;
    }
    // 1501 user bytes plus the 14-byte header make 1515, one over the limit.
    msg->userDataLen = 1501;
    SendReqInfo request{};
    c.sentBack.clear();
    EXPECT_EQ(p.vexSendMsg(msg, &request, c.user.txHandler, &c), 0);
    EXPECT_EQ(c.sentBack, std::vector<NetMsg*>{msg});
    EXPECT_EQ(p.inFlight(), 0u);
}

TEST_F(EthBase, PolledModeNestsAndRefusesOutsideIt) {
    FakeChip& p = startedPort();
    uint8_t frame[64] = {};
    EthPMBuf buf{frame, 64};
    // Polled mode cannot be entered while the device itself blocks transmission. Reads and writes
    // outside polled mode are refused as well, even with the link up.
    EXPECT_EQ(p.control(EthDriverOpenPolled, nullptr), -1);  // transmission stopped by the device
    p.linkUp();
    EXPECT_EQ(p.control(EthDriverRead, &buf), -1);
    EXPECT_EQ(p.control(EthDriverWrite, &buf), -1);

    EXPECT_EQ(p.control(EthDriverOpenPolled, nullptr), 1);
    EXPECT_EQ(p.control(EthDriverOpenPolled, nullptr), 1);
    // Only the outermost entry silences the chip and discards old frames; the second one merely
    // raises the depth.
    EXPECT_EQ(p.silenced, 1);
    EXPECT_EQ(p.discards, 1);
    // The device's own block is gone since linkUp(), so what remains set is the block of polled
    // mode.
    EXPECT_EQ(p.transmitBlocked(), 2u);
    EXPECT_EQ(p.control(EthDriverWrite, &buf), 64);
    // A polled write reports an overlong frame with -1, unlike a queued send, which drops it and
    // answers 0.
    EthPMBuf tooLong{frame, 1515};
    EXPECT_EQ(p.control(EthDriverWrite, &tooLong), -1);
    EXPECT_EQ(p.control(EthDriverClosePolled, nullptr), 0);
    EXPECT_EQ(p.polledDepth(), 1);
    EXPECT_EQ(p.restored, 0);

    Channel c(ipType);
    c.wantWakeUps();
    open(0, c);
    // The link is up, so this refusal comes from polled mode alone. It marks the channel, and the
    // closing of the last level wakes it.
    EXPECT_EQ(c.user.sendMsg(&c.user, c.user.allocate(0)), -1);
    EXPECT_EQ(p.control(EthDriverClosePolled, nullptr), 0);
    EXPECT_EQ(p.polledDepth(), 0);
    EXPECT_EQ(p.restored, 1);
    EXPECT_EQ(p.transmitBlocked(), 0u);
    EXPECT_EQ(c.wakeUps, 1);
    // A close without an open answers 0 and must not restore the interrupt a second time.
    EXPECT_EQ(p.control(EthDriverClosePolled, nullptr), 0);
    EXPECT_EQ(p.restored, 1);

    // A flush that fails undoes the entry.
    p.pollSendResult = -1;
    // Entering polled mode first sends out what is queued through pollSend. When that answers -1,
    // depth, block and interrupt all go back, so the restore count rises from 1 to 2.
    EXPECT_EQ(p.control(EthDriverOpenPolled, nullptr), -1);
    EXPECT_EQ(p.polledDepth(), 0);
    EXPECT_EQ(p.transmitBlocked(), 0u);
    EXPECT_EQ(p.restored, 2);
}

TEST_F(EthBase, TheInterruptGuardRefusesReentryAndEndsAStorm) {
    FakeChip& p = startedPort();
    // Puts the lock in the state of an interrupt already being served; irq() must then report and
    // leave without a chip pass.
    p.enterLock();
    kernel.printed.clear();
    p.irq();
    EXPECT_EQ(kernel.printed, "Dual irq irq irq irq\n");
    EXPECT_EQ(p.passes, 0);

    FakeChip& q = startedPort();
    // The chip now reports work on every pass. The guard gives up after the 21st, tells the chip
    // once through interruptStorm(), and must release the lock so that the next interrupt brings
    // pass 22.
    q.storm = true;
    q.irq();
    EXPECT_EQ(q.passes, 21);
    EXPECT_EQ(q.storms, 1);
    q.storm = false;
    q.irq();  // the lock was cleared on the storm exit
    EXPECT_EQ(q.passes, 22);
}

TEST_F(EthBase, ReceivedLengthsAndUnwrittenBuffers) {
    FakeChip& p = startedPort();
    Channel c(ipType);
    open(0, c);
    kernel.printed.clear();
    // With its FCS this frame has 60 bytes, under Ethernet's minimum of 64. It is only reported:
    // 56 - 14 = 42 user bytes still arrive.
    p.receive(frameOfType(ipType, 56));  // 60 with FCS: reported, still delivered
    ASSERT_EQ(c.got.size(), 1u);
    EXPECT_EQ(c.got[0]->len, 56u);
    EXPECT_EQ(c.got[0]->userDataLen, 42u);
    EXPECT_EQ(kernel.printed, "eth0, weird rx pktLen = 56\n");

    unsigned before = p.getBufBytesAvail();
    struct Case {
        uint32_t withFcs;
        bool delivered;
    } cases[] = {{17, false}, {18, true}, {1520, true}, {1528, true}, {1529, false}, {0xFFFFFFFF, false}};
    // Lengths here include the FCS. 18 is header plus FCS with no data; 1528 leaves 1528 - 4 - 14
    // = 1510 user bytes, the bound checked below; 17 and 1529 lie just outside.
    for (const Case& k : cases) {
        NetMsg* msg = p.allocate(0);
        uint16_t type = ipType;
        // The type must be written, or an accepted frame would find no channel and count as
        // undelivered.
        memcpy(msg->data + 12, &type, 2);
        size_t got = c.got.size();
        EXPECT_EQ(p.deliver(msg, k.withFcs), k.delivered) << k.withFcs;
        EXPECT_EQ(c.got.size() - got, k.delivered ? 1u : 0u) << k.withFcs;
        if (k.delivered) {
            EXPECT_LE(c.got.back()->userDataLen, 1510u);
        }
    }
    EXPECT_EQ(p.statistics().rx_length_errors, 3);
    // The three delivered frames stay with the channel; the three refused ones must have gone back
    // to the pool.
    EXPECT_EQ(p.getBufBytesAvail(), before - 3 * 1500);

    kernel.printed.clear();
    NetMsg* blank = p.allocate(0);
    // Marks the buffer as one the chip never filled. Its length of 64 is fine, so the mark alone
    // has to stop delivery, and the buffer still returns to the pool.
    FakeChip::unwritten(blank);
    EXPECT_FALSE(p.deliver(blank, 64));
    EXPECT_EQ(kernel.printed, "eth0: Got an unwritten  receive buffer\n");
    EXPECT_EQ(p.getBufBytesAvail(), before - 3 * 1500);
}

// The fourteen records are shared by the port's channels. A request that does not fit takes none
// at all and leaves the channel without a list.
TEST_F(EthBase, MulticastRecordsComeFromAPoolOfFourteen) {
    FakeChip& p = startedPort();
    Channel a(ipType), b(arpType);
    open(0, a);
    open(0, b);
    uint8_t addresses[15 * 6];
    for (int i = 0; i < 15 * 6; ++i)
        addresses[i] = uint8_t(i);
    a.user.updateMC_filter(&a.user, 10, addresses);
    EXPECT_EQ(p.reloads, 1);
    ASSERT_NE(a.user.mcChain, nullptr);
    EXPECT_EQ(memcmp(a.user.mcChain->addr, addresses, 6), 0);

    kernel.printed.clear();
    // Channel a holds 10 of the 14. A failed request does not reload the filter.
    b.user.updateMC_filter(&b.user, 5, addresses);  // only 4 left
    EXPECT_EQ(kernel.printed, "eth: Failed to set multicast address\n");
    EXPECT_EQ(b.user.mcChain, nullptr);
    EXPECT_EQ(p.reloads, 1);

    // Zero addresses empty the list but still reload the filter. With the request after it, the
    // count goes from 1 to 3.
    a.user.updateMC_filter(&a.user, 0, nullptr);  // a's records go back
    b.user.updateMC_filter(&b.user, 14, addresses);
    EXPECT_EQ(p.reloads, 3);
    // Fifteen can never fit, and the channel's former list is gone too. The next request for 14
    // succeeds only if the failed one gave back what it had taken.
    b.user.updateMC_filter(&b.user, 15, addresses);
    EXPECT_EQ(b.user.mcChain, nullptr);
    b.user.updateMC_filter(&b.user, 14, addresses);  // all 14 were given back
    EXPECT_NE(b.user.mcChain, nullptr);

    // -1 with no addresses removes the channel's records and reloads the filter;
    // other negative counts change nothing.
    int reloads = p.reloads;
    b.user.updateMC_filter(&b.user, -2, nullptr);
    EXPECT_NE(b.user.mcChain, nullptr);
    EXPECT_EQ(p.reloads, reloads);
    b.user.updateMC_filter(&b.user, -1, nullptr);
    EXPECT_EQ(b.user.mcChain, nullptr);
    EXPECT_EQ(p.reloads, reloads + 1);
    // All fourteen can be had again only if the removal above returned b's records.
    a.user.updateMC_filter(&a.user, 14, addresses);
    EXPECT_NE(a.user.mcChain, nullptr);
}

TEST_F(EthBase, ControlCodesForIdentityAndStatus) {
    FakeChip& p = startedPort();
    uint8_t mac[6] = {};
    EXPECT_EQ(p.control(EthDriverGetMacAddr, mac), 0);
    EXPECT_EQ(memcmp(mac, FakeChip::defaultMac, 6), 0);
    EthDriverInfo info{};
    EXPECT_EQ(p.control(EthDriverGetInfo, &info), 0);
    EXPECT_EQ(info.vendor, 0x1011);
    EXPECT_EQ(info.device, 0x0009);
    // The object is compared as an EthDevice pointer, because the field refers to the base and not
    // to the derived chip.
    EXPECT_EQ(info.deviceObject, static_cast<EthDevice*>(&p));
    auto status = std::make_unique<EthDriverStatus>();
    memset(status.get(), 0, sizeof *status);
    EXPECT_EQ(p.control(EthDriverGetStatus, status.get()), 0);
    EXPECT_STREQ(status->chipName, "FAKE21140");
    EXPECT_EQ(status->pairCount, 2u);
    EXPECT_STREQ(status->pairs[0].name, "TX_RING_SIZE");
    EXPECT_EQ(status->pairs[0].value, 8u);
    EXPECT_EQ(p.control(EthDriverGetStatistics, status.get()), 1);
    // Two pairs are present already; once the array is full, further additions are dropped instead
    // of written past its end.
    for (int i = 0; i < 20; ++i)
        ethStatusAddPair(status.get(), "filler", 0);
    EXPECT_EQ(status->pairCount, ethStatusMaxPairs);
}

TEST_F(EthBase, AlarmsGoToTheAlarmDriverWhenThereIsOne) {
    ethAlarmReport(ethAlarmDriver(), "eth0");  // no alarm driver: nothing happens

    static std::vector<std::string> calls;
    calls.clear();
    KoralDriver alarm{};
    alarm.driverName = "KoralAlarmDriver";
    // The handler stores its calls as text, led by the handle it was given. A new fault and its
    // end arrive under different codes and use different members of the argument.
    alarm.control = [](int handle, unsigned code, void* arg) {
        auto* a = static_cast<KoralDriverAlarm_CtrlArgs*>(arg);
        if (code == KoralDriverAlarm_reportNewFault)
            calls.push_back(std::to_string(handle) + " report " + a->reportNewFault.instance + " " +
                            a->reportNewFault.probableCause + " " + std::to_string(a->reportNewFault.type) + " " +
                            std::to_string(a->reportNewFault.severity));
        else
            calls.push_back(std::to_string(handle) + " update " + a->updateAlarm.instance + " " +
                            std::to_string(a->updateAlarm.severity));
        return 0;
    };
    Koral_driverPublish(&alarm);
    ethAlarmReport(ethAlarmDriver(), "eth1");
    ethAlarmCease(ethAlarmDriver(), "eth1");
    // The end of a fault is sent as an update of the same instance, with severity 5 in place of 4.
    EXPECT_EQ(calls, (std::vector<std::string>{"1 report eth1 Transceiver or Cable fault 3 4", "1 update eth1 5"}));
}

TEST_F(EthBase, AFailingPortStaysPublishedWithTransmissionBlocked) {
    port = std::make_unique<FakeChip>();
    // The result is read when init() runs the chip's part, so it can still be set after
    // construction.
    port->initResult = -1;
    EXPECT_EQ(port->init(), -1);
    EXPECT_NE(Koral_driverLookup("eth0"), nullptr);
    EXPECT_EQ(port->silenced, 1);
    EXPECT_NE(kernel.printed.find("eth0: chip initialisation failed, port given up\n"), std::string::npos);
    // A failed port must not open again on a later link report, so the block stays and start()
    // refuses too.
    port->linkUp();
    EXPECT_EQ(port->transmitBlocked() & 1, 1u);
    EXPECT_EQ(port->start(), -1);
}

}  // namespace
