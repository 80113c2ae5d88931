// The Ethernet glue uncut on the test kernel with the interface and Ethernet
// layers, over the Ethernet device base (fake chips) and a recording driver.
#include <array>
#include <memory>
#include "net/bsd/routing/tests/IfFixture.h"
#include "net/bsd/sys/if_ether.h"
#include "net/bsddrv/ethglue/ifEthGlue.h"
#include "net/bsd/routing/infcns.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "prom/driverapi/NetBytes.h"
#include "prom/ether/tests/FakeChip.h"

// Runs the glue between a driver below and the interface layer above, with signals run by hand so
// that each stage can be checked. Received frames go from the chip to inQFromDev and, once
// runSignals has run the unload, to ipq. Sent frames go through if_output and if_snd to the chip,
// and wait in if_snd while it refuses them. Most tests use FakeChip for real frame traffic;
// RecordingDriver serves where a test needs a refused open or a view of the multicast filters. A
// test calls ifEthGlue_start after its driver is published, then eth_init to open the channels.
void _register_intrq(int number, struct ifqueue* queue);

namespace {
using Mac = std::array<uint8_t, 6>;
const Mac peerMac = {0x02, 0x00, 0x00, 0x01, 0x02, 0x03};
const Mac broadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

EXPORT_TABLE_INSTANCE(infcns, INFCNS_SLOTS, ethernetLayer)

// Blocks below 0x80000000, as in the PROM's work area: a driver's open
// answers the channel's address as a positive int.
alignas(16) uint8_t arena[32 << 20];
size_t arenaUsed;
// Hands out the arena from front to back in multiples of 16, so a request for 20 bytes takes 32. A
// request that doesn't fit gets null and leaves arenaUsed alone. Blocks aren't cleared and may
// hold an earlier test's bytes.
void* arenaAllocate(unsigned size, void*) {
    size = (size + 15) & ~15u;
    if (arenaUsed + size > sizeof arena)
        return nullptr;
    void* block = arena + arenaUsed;
    arenaUsed += size;
    return block;
}
// Single blocks are never given back; SetUp reclaims the whole arena by setting arenaUsed to 0.
void arenaFree(void*, void*) {}

// What a port's buffer pool offers with every buffer free.
constexpr unsigned allBuffers = EthFrame::buffersPerPort * EthFrame::payloadMax;

Mac arpAnswer;
// Answers 1, address resolved, at once, so ether_output goes on with the frame instead of waiting
// for ARP. Tests choose the destination by changing arpAnswer.
int standInResolve(struct ifnet*, struct rtentry*, struct mbuf*, struct sockaddr*, u_char* desten, struct rtentry*) {
    memcpy(desten, arpAnswer.data(), 6);
    return 1;
}

// An Ethernet driver record that answers open as told and records its
// channels' multicast filters.
struct RecordingDriver {
    KoralDriver record{};
    std::vector<NetUser*> opened;
    std::vector<std::vector<uint8_t>> filters;
    int openAnswer = 1;

    // The callbacks are lambdas without captures, as plain function pointers require, so they find
    // their object here. The newest driver takes over, hence one per test.
    static inline RecordingDriver* current;
    explicit RecordingDriver(const char* name) {
        current = this;
        record.driverName = name;
        record.open = [](unsigned, void*, KoralDriver::OpenCallback, void* user) {
            auto* u = static_cast<NetUser*>(user);
            current->opened.push_back(u);
            // A refused open is still counted in `opened`, but its channel gets no filter
            // function.
            if (current->openAnswer < 1)
                return current->openAnswer;
            u->updateMC_filter = [](NetUser*, int count, uint8_t* addresses) {
                // Each address is 6 bytes, so count 2 copies 12 bytes and count 0 records an empty
                // filter. The bytes are copied because the tests compare them after the call.
                current->filters.emplace_back(addresses, addresses + 6 * count);
            };
            return current->openAnswer;
        };
        record.control = [](int, unsigned code, void* arg) {
            if (code != EthDriverGetMacAddr)
                return -1;
            memcpy(arg, FakeChip::defaultMac, 6);
            return 0;
        };
        Koral_driverPublish(&record);
    }
};

class EthGlueTest : public iftest::IfTest {
protected:
    void SetUp() override {
        // The base fixture goes first, since the lines below replace the allocator in the kernel
        // table it provides.
        IfTest::SetUp();
        arenaUsed = 0;
        kernel.table.alloc = arenaAllocate;
        kernel.table.dealloc = arenaFree;
        resetFakeKind();
        _infcns_table = &ethernetLayer;
        ipv4 = {};
        ipv4.arpresolve = standInResolve;
        _ipv4_funcs_table = &ipv4;
        arpAnswer = peerMac;
        // Far above the 102 frames a test queues at most, so the limits that show are those of the
        // glue.
        ipq.ifq_maxlen = 1000;
        _register_netisr(NETISR_IP, iftest::handler2, &ipq);
        ifEthGlue_reset();
    }
    void TearDown() override {
        // Queued mbufs are released while the base fixture's kernel is still there;
        // IfTest::TearDown has to stay last.
        if_qflush(&ipq);
        for (glueDev& p : devs)
            if_qflush(&p.ethercom.ec_if.if_snd);
        chips.clear();
        resetFakeKind();
        _infcns_table = nullptr;
        _ipv4_funcs_table = nullptr;
        IfTest::TearDown();
    }

    FakeChip& addChip() {
        chips.push_back(std::make_unique<FakeChip>());
        FakeChip& chip = *chips.back();
        EXPECT_EQ(chip.init(), 0);
        EXPECT_EQ(chip.start(), 0);
        chip.linkUp();
        return chip;
    }
    struct ifnet* eth(int unit) { return &devs[unit].ethercom.ec_if; }
    // eth0 with its channels open and an address set.
    struct ifnet* eth0Up() {
        eth_init(&devs[0]);
        // The flag is set by hand because eth_init is called directly here, without the
        // SIOCSIFADDR request that would raise it.
        eth(0)->if_flags |= IFF_UP;
        return eth(0);
    }

    // Builds the 14-byte header (destination, peerMac as source, type in network order) and
    // `payload` bytes of `fill`; a payload of 46 gives a frame of 60 bytes.
    static std::vector<uint8_t> frame(const Mac& to, uint16_t type, int payload, uint8_t fill) {
        std::vector<uint8_t> f(14 + payload, fill);
        memcpy(f.data(), to.data(), 6);
        memcpy(f.data() + 6, peerMac.data(), 6);
        putNet16(f.data() + 12, type);
        return f;
    }
    static Mac ownMac() {
        Mac m;
        memcpy(m.data(), FakeChip::defaultMac, 6);
        return m;
    }
    // Sends a datagram of one small mbuf and a cluster as "the header is in the destination".
    int sendRaw(struct ifnet* ifp, uint8_t fill) {
        // With AF_UNSPEC, sa_data holds an Ethernet header: the destination at 0, the source at 6
        // and the type at 12. The source stays zero, as the output routine puts in the interface's
        // own address. The length 16 is 2 bytes of sockaddr head plus these 14.
        struct sockaddr dst = {};
        dst.sa_len = 16;
        dst.sa_family = AF_UNSPEC;
        memcpy(dst.sa_data, peerMac.data(), 6);
        putNet16(reinterpret_cast<uint8_t*>(dst.sa_data) + 12, ETHERTYPE_IP);
        // Only the first mbuf's 20 bytes get `fill`, so byte 14 of the sent frame tells which call
        // it came from.
        struct mbuf* m = chain({20, 1000});
        memset(mtod(m, char*), fill, 20);
        return ifp->if_output(ifp, m, &dst, nullptr);
    }

    // Held by pointer, so a chip keeps its address when the vector grows; addChip returns
    // references into it.
    std::vector<std::unique_ptr<FakeChip>> chips;
    struct ipv4_funcs ipv4 = {};
    struct ifqueue ipq = {};
};

TEST_F(EthGlueTest, ContiguousDriversBecomeInterfacesWithoutOpenChannels) {
    FakeChip& chip = addChip();
    // A record with only a name is enough to be looked up. It shows that the search for ports ends
    // at the first missing number.
    KoralDriver eth2 = {"eth2", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
    Koral_driverPublish(&eth2);
    ifEthGlue_start(nullptr);
    EXPECT_EQ(devs[0].driver, Koral_driverLookup("eth0"));
    EXPECT_EQ(devs[1].driver, nullptr);
    EXPECT_EQ(devs[2].driver, nullptr) << "eth2 follows a missing eth1";
    EXPECT_EQ(_ifunit("eth0"), eth(0));
    EXPECT_EQ(_ifunit("eth2"), nullptr);

    struct ifnet* ifp = eth(0);
    EXPECT_EQ(ifp->if_index, 1);
    EXPECT_EQ(ifp->if_softc, &devs[0]);
    // 0x8802 is IFF_MULTICAST (0x8000), IFF_SIMPLEX (0x800) and IFF_BROADCAST (0x2), with neither
    // IFF_UP nor IFF_RUNNING. The cast keeps the top bit from reading as a negative number.
    EXPECT_EQ(u_short(ifp->if_flags), 0x8802);
    EXPECT_EQ(ifp->if_baudrate, 100000000u);
    EXPECT_EQ(ifp->if_type, IFT_ETHER);
    EXPECT_EQ(ifp->if_mtu, 1500u);
    EXPECT_EQ(ifp->if_output, ether_output);
    EXPECT_EQ(ifp->if_snd.ifq_maxlen, 32);
    EXPECT_EQ(memcmp(devs[0].ethercom.ac_enaddr, FakeChip::defaultMac, 6), 0);
    NetUser* ip = devs[0].ipUser;
    NetUser* arp = devs[0].arpUser;
    ASSERT_TRUE(ip && arp);
    // The field is kept in network order, so it is read as bytes; a plain compare would depend on
    // the host's byte order.
    EXPECT_EQ(getNet16(reinterpret_cast<uint8_t*>(&ip->proto)), 0x0800);
    EXPECT_EQ(getNet16(reinterpret_cast<uint8_t*>(&arp->proto)), 0x0806);
    for (NetUser* u : {ip, arp}) {
        EXPECT_EQ(u->rxHandler, rcvFromDev);
        EXPECT_EQ(u->txHandler, nullptr);
        EXPECT_EQ(u->userRef, ifp);
        EXPECT_EQ(u->wakeUpFunc, sendMsgOkAgain);
    }
    EXPECT_EQ(chip.users().find(ip->proto), nullptr) << "no channel before the interface's init";

    chip.receive(frame(ownMac(), ETHERTYPE_IP, 46, 1));
    EXPECT_EQ(inQFromDev.count, 0) << "the glue hears nothing before its init";
    eth_init(&devs[0]);
    EXPECT_EQ(chip.users().find(ip->proto), ip);
    EXPECT_EQ(chip.users().find(arp->proto), arp);
    EXPECT_TRUE(ifp->if_flags & IFF_RUNNING);

    // An address that is none of the ports must end in the printed message.
    int notAPort;
    eth_init(&notAPort);
    EXPECT_NE(kernel.printed.find("Ether Glue: Didn't find any ether drivers. Returning\n"), std::string::npos);
}

TEST_F(EthGlueTest, RefusedOpenLeavesTheInterfaceNotRunning) {
    RecordingDriver driver("eth0");
    driver.openAnswer = -2;
    ifEthGlue_start(nullptr);
    struct ifaddr ifa = {};
    struct sockaddr link = {};
    link.sa_family = AF_LINK;
    ifa.ifa_addr = &link;
    // The request answers 0 even though both opens fail; the failure shows only in the messages
    // and the missing IFF_RUNNING.
    EXPECT_EQ(eth_ioctl(eth(0), SIOCSIFADDR, reinterpret_cast<caddr_t>(&ifa)), 0);
    // Two attempts: a refused IP channel doesn't keep the ARP channel from being tried.
    EXPECT_EQ(driver.opened.size(), 2u);
    EXPECT_NE(kernel.printed.find("Ether Glue: failed to open eth0 for IP\n"), std::string::npos);
    EXPECT_NE(kernel.printed.find("Ether Glue: failed to open eth0 for ARP\n"), std::string::npos);
    EXPECT_TRUE(eth(0)->if_flags & IFF_UP);
    EXPECT_FALSE(eth(0)->if_flags & IFF_RUNNING);
    EXPECT_EQ(sendRaw(eth(0), 1), osErrNetworkDown);
}

TEST_F(EthGlueTest, RequestsReachTheEthernetLayerOrTheFilter) {
    RecordingDriver driver("eth0");
    ifEthGlue_start(nullptr);
    struct ifreq ifr = {};
    ifr.ifr_mtu = 1501;
    EXPECT_EQ(ioctl(SIOCSIFMTU, "eth0", &ifr), osErrInvalid);
    ifr.ifr_mtu = 1500;
    EXPECT_EQ(ioctl(SIOCSIFMTU, "eth0", &ifr), 0);
    EXPECT_EQ(eth_ioctl(eth(0), SIOCGIFADDR, reinterpret_cast<caddr_t>(&ifr)), 0);
    EXPECT_EQ(memcmp(ifr.ifr_addr.sa_data, FakeChip::defaultMac, 6), 0);
    // The glue itself turns this request down; flags aren't changed through eth_ioctl.
    EXPECT_EQ(eth_ioctl(eth(0), SIOCSIFFLAGS, reinterpret_cast<caddr_t>(&ifr)), osErrInvalid);

    struct sockaddr group = iftest::inetAddr(239, 1, 2, 3);
    ASSERT_EQ(_if_addmulti(eth(0), &group, nullptr), 0);
    EXPECT_TRUE(driver.filters.empty()) << "no channel to update before the init";
    // The group is left again so that the join after eth_init is a new membership and reaches the
    // filter.
    ASSERT_EQ(_if_delmulti(eth(0), &group), 0);
    eth_init(&devs[0]);
    ASSERT_EQ(_if_addmulti(eth(0), &group, nullptr), 0);
    ASSERT_EQ(driver.filters.size(), 1u);
    const std::vector<uint8_t> mapped = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
    EXPECT_EQ(driver.filters[0], mapped);
    ASSERT_EQ(_if_delmulti(eth(0), &group), 0);
    ASSERT_EQ(driver.filters.size(), 2u);
    EXPECT_TRUE(driver.filters[1].empty()) << "count 0 with no link-level memberships";

    struct ifreq link = {};
    auto* sdl = reinterpret_cast<struct sockaddr_dl*>(&link.ifr_addr);
    sdl->sdl_len = sizeof(struct sockaddr);
    // The name length stays zero, so LLADDR points at the start of the data and the 6 address
    // bytes go there.
    sdl->sdl_family = AF_LINK;
    sdl->sdl_alen = 6;
    memcpy(LLADDR(sdl), mapped.data(), 6);
    EXPECT_EQ(ioctl(SIOCADDMULTI, "eth0", &link), 0);
    ASSERT_EQ(driver.filters.size(), 3u);
    EXPECT_EQ(driver.filters[2], mapped) << "a link-level group joined directly";
    EXPECT_EQ(ioctl(SIOCDELMULTI, "eth0", &link), 0);
    ASSERT_EQ(driver.filters.size(), 4u) << "and left directly";
    EXPECT_TRUE(driver.filters[3].empty());
}

TEST_F(EthGlueTest, SentFramesReachTheDriverIntact) {
    FakeChip& chip = addChip();
    ifEthGlue_start(nullptr);
    struct ifnet* ifp = eth0Up();
    ASSERT_EQ(sendRaw(ifp, 0x5a), 0);
    ASSERT_EQ(chip.sent.size(), 1u);
    const std::vector<uint8_t>& f = chip.sent[0].frame;
    // 14 bytes of header, 20 from the small mbuf and 1000 from the cluster make 1034.
    ASSERT_EQ(f.size(), 14u + 1020);
    EXPECT_EQ(memcmp(f.data(), peerMac.data(), 6), 0);
    EXPECT_EQ(memcmp(f.data() + 6, FakeChip::defaultMac, 6), 0);
    EXPECT_EQ(getNet16(f.data() + 12), 0x0800);
    EXPECT_EQ(f[14], 0x5a);
    EXPECT_EQ(f[14 + 19], 0x5a);
    // The chain's pattern runs on across mbufs: payload byte 20 is 0x11 + 6 = 0x17.
    EXPECT_EQ(f[14 + 20], 0x11 + 20 % 7) << "the cluster's bytes follow";
    EXPECT_EQ(ifp->if_snd.ifq_len, 0);
    EXPECT_FALSE(ifp->if_flags & IFF_OACTIVE);
}

TEST_F(EthGlueTest, RefusedFramesWaitForTheWakeUpInOrder) {
    FakeChip& chip = addChip();
    ifEthGlue_start(nullptr);
    struct ifnet* ifp = eth0Up();
    // The chip takes 8 frames and refuses the ninth, which goes back to the queue; with the 11
    // after it, 12 wait.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(sendRaw(ifp, uint8_t(i)), 0);
    EXPECT_EQ(chip.sent.size(), 8u) << "the ninth frame is refused";
    EXPECT_EQ(devs[0].sendRefused, -1);
    EXPECT_TRUE(ifp->if_flags & IFF_OACTIVE);
    EXPECT_EQ(ifp->if_snd.ifq_len, 12);
    // The answers aren't checked because the last calls fail: 12 + 28 is 40, the queue holds 32,
    // and 8 are dropped.
    for (int i = 20; i < 20 + 28; ++i)
        sendRaw(ifp, uint8_t(i));
    EXPECT_EQ(ifp->if_snd.ifq_len, 32) << "queued up to the maximum";
    EXPECT_EQ(ifp->if_snd.ifq_drops, 8);
    // Each round frees the chip's frames and then runs the wake-up. The assertions inside end the
    // test if a round sends nothing, so the loop can't spin forever.
    while (ifp->if_snd.ifq_len > 0) {
        size_t before = chip.sent.size();
        chip.complete(chip.inFlight());
        EXPECT_EQ(chip.sent.size(), before) << "sending waits for the wake-up signal";
        ASSERT_GE(runSignals(), 1);
        ASSERT_GT(chip.sent.size(), before);
    }
    // 8 sent at first and 32 from the queue. The dropped ones were the newest, 40 to 47, so the
    // first payload bytes must run from 0 to 39 without a gap.
    ASSERT_EQ(chip.sent.size(), 40u);
    for (size_t i = 0; i < chip.sent.size(); ++i)
        EXPECT_EQ(chip.sent[i].frame[14], i) << "frame " << i;
    EXPECT_FALSE(ifp->if_flags & IFF_OACTIVE);
}

TEST_F(EthGlueTest, ReceivedFramesReachTheInputQueuesFromOneSignal) {
    FakeChip& chip = addChip();
    ifEthGlue_start(nullptr);
    struct ifnet* ifp = eth0Up();
    chip.receive(frame(ownMac(), ETHERTYPE_IP, 46, 7));
    chip.receive(frame(broadcastMac, ETHERTYPE_IP, 100, 8));
    // No queue is registered for ARP, so this frame is counted in if_noproto and dropped, and its
    // buffer must still go back to the pool.
    chip.receive(frame(broadcastMac, ETHERTYPE_ARP, 28, 9));
    EXPECT_EQ(inQFromDev.count, 3);
    EXPECT_EQ(signals().size(), 1u) << "one unload signal for all";
    runSignals();
    EXPECT_EQ(inQFromDev.count, 0);
    ASSERT_EQ(ipq.ifq_len, 2);
    struct mbuf* m = ipq.ifq_head;
    EXPECT_EQ(m->m_pkthdr.len, 46) << "the Ethernet header stripped";
    EXPECT_EQ(mtod(m, uint8_t*)[0], 7);
    EXPECT_EQ(m->m_pkthdr.rcvif, ifp);
    EXPECT_TRUE(m->m_nextpkt->m_flags & M_BCAST);
    EXPECT_EQ(ifp->if_noproto, 1u) << "no ARP queue yet";
    EXPECT_EQ(iftest::handlerRuns[2], 1);
    EXPECT_EQ(chip.buffers().bytesAvailable(), allBuffers) << "every buffer went back";
}

TEST_F(EthGlueTest, AtMostOneHundredAndOneFramesWait) {
    FakeChip& chip = addChip();
    ifEthGlue_start(nullptr);
    eth0Up();
    for (int i = 0; i < 102; ++i)
        chip.receive(frame(ownMac(), ETHERTYPE_IP, 46, uint8_t(i)));
    EXPECT_EQ(inQFromDev.count, 101);
    // A held frame costs the pool a whole buffer of payloadMax, however short the frame is.
    EXPECT_EQ(chip.buffers().bytesAvailable(), allBuffers - 101 * EthFrame::payloadMax)
        << "the 102nd went back at once";
    runSignals();
    EXPECT_EQ(ipq.ifq_len, 101);
    // Once the queue has drained, a new frame must get through: being full is not a lasting state.
    chip.receive(frame(ownMac(), ETHERTYPE_IP, 46, 0xee));
    runSignals();
    ASSERT_EQ(ipq.ifq_len, 102);
    EXPECT_EQ(mtod(ipq.ifq_tail, uint8_t*)[0], 0xee);
}

TEST_F(EthGlueTest, ReceivingResumesAfterMbufsRanOutWithAFullQueue) {
    FakeChip& chip = addChip();
    ifEthGlue_start(nullptr);
    eth0Up();
    std::vector<struct mbuf*> held;
    // Takes mbufs until m_get answers null, so the unload has none to copy into.
    for (struct mbuf* m; (m = m_get(M_DONTWAIT, MT_DATA)) != nullptr;)
        held.push_back(m);
    for (int i = 0; i < 101; ++i)
        chip.receive(frame(ownMac(), ETHERTYPE_IP, 46, uint8_t(i)));
    // The unload finds no mbuf and leaves every frame in place. No signal stays behind to try
    // again, so the next received frame has to start it.
    runSignals();
    EXPECT_EQ(inQFromDev.count, 101) << "no mbufs: the buffers wait";
    EXPECT_EQ(ipq.ifq_len, 0);
    for (struct mbuf* m : held)
        m_free(m);
    // This frame is lost, but its arrival posts the unload signal again. Without that a full queue
    // would never empty.
    chip.receive(frame(ownMac(), ETHERTYPE_IP, 46, 0xee));
    EXPECT_EQ(inQFromDev.count, 101) << "refused, as the queue is full";
    runSignals();
    EXPECT_EQ(inQFromDev.count, 0) << "yet it restarted the unload";
    ASSERT_EQ(ipq.ifq_len, 101);
    // The tail is the last frame accepted before the queue filled, number 100, and not the refused
    // 0xee.
    EXPECT_EQ(mtod(ipq.ifq_tail, uint8_t*)[0], 100);
}

TEST_F(EthGlueTest, BroadcastIsSentAndLoopedOwnAddressOnlyLooped) {
    FakeChip& chip = addChip();
    ifEthGlue_start(nullptr);
    struct ifnet* ifp = eth0Up();
    struct sockaddr dst = iftest::inetAddr(10, 9, 0, 255);
    // An interface with IFF_SIMPLEX doesn't hear its own broadcasts, so the stack must get a
    // looped copy besides the frame on the wire.
    arpAnswer = broadcastMac;
    ASSERT_EQ(ifp->if_output(ifp, chain({28}), &dst, nullptr), 0);
    EXPECT_EQ(chip.sent.size(), 1u);
    EXPECT_EQ(ipq.ifq_len, 1);
    // A frame for the interface's own address goes straight to ipq; the chip's count stays at 1.
    arpAnswer = ownMac();
    ASSERT_EQ(ifp->if_output(ifp, chain({28}), &dst, nullptr), 0);
    EXPECT_EQ(chip.sent.size(), 1u);
    EXPECT_EQ(ipq.ifq_len, 2);
}
}  // namespace
