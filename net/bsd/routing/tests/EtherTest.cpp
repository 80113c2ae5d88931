// The Ethernet layer over a port whose start entry leaves frames on its send
// queue, with a stand-in "IPv4Drv" table for ARP.
#include <array>
#include "net/bsd/routing/tests/IfFixture.h"
#include "net/bsd/sys/if_ether.h"
#include "net/bsd/routing/infcns.h"
#include "net/bsd/netinet/ipv4_funcs.h"
#include "prom/driverapi/NetBytes.h"

namespace iftest {
using Mac = std::array<u_char, 6>;
// The first byte has its lowest bit clear, which makes this a unicast address; in groupMac that
// bit is set.
const Mac ownMac = {0x02, 0x00, 0x00, 0x0a, 0x0b, 0x0c};
const Mac peerMac = {0x02, 0x00, 0x00, 0x01, 0x02, 0x03};
const Mac broadcastMac = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const Mac groupMac = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};

// The interface's if_softc points back at this struct, so the start and init entries can count
// their calls here.
struct EtherPort {
    struct ethercom ec;
    int starts = 0;
    int inits = 0;
    void* initArgument = nullptr;
};

// What the stand-in ARP answers and saw.
struct Arp {
    // Nonzero means the address was resolved and copied out; 0 means ARP took the mbuf.
    int answer = 1;
    Mac resolved = peerMac;
    int resolves = 0;
    int ifinits = 0;
    struct rtentry* rt = nullptr;
};
// The table entries are plain functions without a context argument, so they reach their state
// through this global. SetUp resets it for each test.
Arp arp;

// Records the route it was given, so tests can tell whether the gateway's route or the original
// one was passed. On a 0 answer it disposes of the mbuf itself, and the caller must not use it
// again.
int standInResolve(struct ifnet*, struct rtentry* rt, struct mbuf* m, struct sockaddr*, u_char* desten,
                   struct rtentry*) {
    arp.resolves++;
    arp.rt = rt;
    if (!arp.answer) {
        m_freem(m);
        return 0;
    }
    memcpy(desten, arp.resolved.data(), 6);
    return arp.answer;
}
void standInIfinit(struct ifnet*, struct ifaddr*) { arp.ifinits++; }

class EtherTest : public IfTest {
protected:
    void SetUp() override {
        IfTest::SetUp();
        arp = Arp{};
        ipv4 = {};
        ipv4.arpresolve = standInResolve;
        ipv4.arp_ifinit = standInIfinit;
        _ipv4_funcs_table = &ipv4;
        ipq.ifq_maxlen = 50;
        // Datagrams for IP, received or looped back, land on ipq, and handlerRuns[2] counts the
        // runs of its handler.
        _register_netisr(NETISR_IP, handler2, &ipq);
        port.ec.ec_if.if_softc = &port;
        port.ec.ec_if.if_name = "eth";
        port.ec.ec_if.if_flags = IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST;
        // Starting only counts, so sent frames stay on if_snd where the tests can look at them.
        port.ec.ec_if.if_start = [](struct ifnet* ifp) { static_cast<EtherPort*>(ifp->if_softc)->starts++; };
        port.ec.ec_if.if_init = [](void* softc) {
            static_cast<EtherPort*>(softc)->inits++;
            static_cast<EtherPort*>(softc)->initArgument = softc;
        };
        // The full queue test fills exactly this many places.
        port.ec.ec_if.if_snd.ifq_maxlen = 32;
        // The address must be in place before the attach, which copies it into the interface's
        // link-level address.
        memcpy(port.ec.ac_enaddr, ownMac.data(), 6);
        _ether_ifattach(&port.ec.ec_if, 0);
        // Taken last, so that mbufs used during the setup do not disturb the comparison in
        // allFreed.
        freeMbufs = mb_data.mbtypes[MT_FREE];
    }
    void TearDown() override {
        // Frames left on the queues are given back before the base class takes the environment
        // down.
        if_qflush(&ipq);
        if_qflush(&arpq);
        if_qflush(&ifp()->if_snd);
        // The table is a member of this fixture, so the global pointer must not outlive it.
        _ipv4_funcs_table = nullptr;
        IfTest::TearDown();
    }
    struct ifnet* ifp() { return &port.ec.ec_if; }
    void upAndRunning() { ifp()->if_flags |= IFF_UP | IFF_RUNNING; }

    // A destination whose bytes hold an Ethernet header.
    static struct sockaddr headerDst(int family, const Mac& to, const Mac& from, uint16_t type) {
        struct sockaddr sa = {};
        // Two bytes of length and family plus the 14 bytes of sa_data make 16. The Ethernet
        // header, 6 + 6 + 2 bytes, fills sa_data exactly.
        sa.sa_len = 16;
        sa.sa_family = u_char(family);
        auto* eh = reinterpret_cast<struct ether_header*>(sa.sa_data);
        memcpy(eh->ether_dhost, to.data(), 6);
        memcpy(eh->ether_shost, from.data(), 6);
        // The type is stored in network byte order, so 0x0806 becomes the bytes 08 06.
        putNet16(reinterpret_cast<uint8_t*>(&eh->ether_type), type);
        return sa;
    }
    static Mac destinationOf(struct mbuf* m) {
        Mac mac;
        memcpy(mac.data(), mtod(m, u_char*), 6);
        return mac;
    }
    static Mac sourceOf(struct mbuf* m) {
        Mac mac;
        memcpy(mac.data(), mtod(m, u_char*) + 6, 6);
        return mac;
    }
    // The type follows the two addresses of 6 bytes each, at offset 12.
    static uint16_t typeOf(struct mbuf* m) { return getNet16(mtod(m, uint8_t*) + 12); }

    // A received frame's payload with the header it came with.
    struct mbuf* received(int length, struct ether_header* eh, const Mac& to, uint16_t type) {
        // The header stays outside the mbuf, because _ether_input takes it as a separate argument.
        // The chain holds just the payload.
        memcpy(eh->ether_dhost, to.data(), 6);
        memcpy(eh->ether_shost, peerMac.data(), 6);
        putNet16(reinterpret_cast<uint8_t*>(&eh->ether_type), type);
        struct mbuf* m = chain({length});
        m->m_pkthdr.rcvif = ifp();
        return m;
    }
    // Holds only when the test has no frames left on a queue; tests that do have some compare
    // against a count of their own.
    bool allFreed() { return mb_data.mbtypes[MT_FREE] == freeMbufs; }

    EtherPort port = {};
    struct ipv4_funcs ipv4 = {};
    struct ifqueue ipq = {}, arpq = {};
    u_long freeMbufs = 0;
};

TEST_F(EtherTest, AttachMakesAnEthernetInterface) {
    struct ifnet* i = ifp();
    EXPECT_EQ(i->if_type, IFT_ETHER);
    EXPECT_EQ(i->if_addrlen, 6);
    EXPECT_EQ(i->if_hdrlen, 14);
    EXPECT_EQ(i->if_mtu, 1500u);
    EXPECT_EQ(i->if_baudrate, 10000000u) << "set when the driver left it 0";
    EXPECT_EQ(i->if_output, ether_output);
    EXPECT_EQ(i->if_resolvemulti, ether_resolvemulti);
    // The link-level address is found through the interface index, which starts at 1.
    auto* sdl = reinterpret_cast<struct sockaddr_dl*>(ifnet_addrs[i->if_index - 1]->ifa_addr);
    EXPECT_EQ(sdl->sdl_type, IFT_ETHER);
    EXPECT_EQ(sdl->sdl_alen, 6);
    EXPECT_EQ(memcmp(LLADDR(sdl), ownMac.data(), 6), 0);

    // A second port shows that a speed the driver has set is kept. It lives on the stack, so it
    // has to be detached before the test ends.
    EtherPort fast = {};
    fast.ec.ec_if.if_name = "eth";
    fast.ec.ec_if.if_unit = 1;
    fast.ec.ec_if.if_baudrate = 100000000;
    _ether_ifattach(&fast.ec.ec_if, 0);
    EXPECT_EQ(fast.ec.ec_if.if_baudrate, 100000000u);
    EXPECT_EQ(_ifunit("eth1"), &fast.ec.ec_if);
    _ether_ifdetach(&fast.ec.ec_if);
    EXPECT_EQ(_ifunit("eth1"), nullptr);
}

TEST_F(EtherTest, OutputNeedsAnInterfaceUpAndRunning) {
    struct sockaddr dst = headerDst(AF_UNSPEC, peerMac, ownMac, 0x0800);
    // Neither flag, then each one alone: both are needed for output.
    for (short flags : {0, IFF_UP, IFF_RUNNING}) {
        // Both bits are cleared first, so the flag of the previous round does not carry over.
        ifp()->if_flags = short((ifp()->if_flags & ~(IFF_UP | IFF_RUNNING)) | flags);
        // The mbuf is handed over even when output fails, so the free count must be back where it
        // was.
        EXPECT_EQ(ether_output(ifp(), chain({60}), &dst, nullptr), osErrNetworkDown) << flags;
        EXPECT_TRUE(allFreed());
    }
    EXPECT_EQ(ifp()->if_snd.ifq_len, 0);
}

TEST_F(EtherTest, HeaderBearingDestinationsAreSentAsTheySay) {
    upAndRunning();
    // The source given here is deliberately wrong: for AF_UNSPEC it has to be replaced by the
    // interface's own address. The pseudo_AF_HDRCMPLT destination below keeps its source.
    struct sockaddr unspec = headerDst(AF_UNSPEC, peerMac, broadcastMac, 0x0806);
    struct sockaddr complete = headerDst(pseudo_AF_HDRCMPLT, broadcastMac, peerMac, 0x1234);
    ASSERT_EQ(ether_output(ifp(), chain({28}), &unspec, nullptr), 0);
    ASSERT_EQ(ether_output(ifp(), chain({40, 1500}), &complete, nullptr), 0);
    ASSERT_EQ(ifp()->if_snd.ifq_len, 2);
    struct mbuf* first = ifp()->if_snd.ifq_head;
    EXPECT_EQ(destinationOf(first), peerMac);
    EXPECT_EQ(sourceOf(first), ownMac) << "the interface's own address";
    EXPECT_EQ(typeOf(first), 0x0806);
    EXPECT_EQ(first->m_pkthdr.len, 28 + 14);
    struct mbuf* second = first->m_nextpkt;
    EXPECT_EQ(destinationOf(second), broadcastMac);
    EXPECT_EQ(sourceOf(second), peerMac) << "the header's source";
    EXPECT_EQ(typeOf(second), 0x1234);
    EXPECT_EQ(second->m_pkthdr.len, 1540 + 14);
    EXPECT_EQ(ipq.ifq_len, 0) << "broadcast without a loop copy";
    // Output bytes include the headers: 28 + 14 = 42 and 40 + 1500 + 14 = 1554.
    EXPECT_EQ(ifp()->if_obytes, u_long(42 + 1554));
    EXPECT_EQ(port.starts, 2);
    // The destination address came with the header, so there was nothing to resolve.
    EXPECT_EQ(arp.resolves, 0);
}

TEST_F(EtherTest, UnknownFamiliesAreRefused) {
    upAndRunning();
    // 17 stands for a family that output has no case for. The refusal is printed with the
    // interface's name and unit, and the mbuf is freed.
    struct sockaddr dst = headerDst(17, peerMac, ownMac, 0);
    EXPECT_EQ(ether_output(ifp(), chain({60}), &dst, nullptr), osErrFamilyNotSupported);
    EXPECT_NE(kernel.printed.find("eth0: can't handle af17\n"), std::string::npos);
    EXPECT_TRUE(allFreed());
}

TEST_F(EtherTest, InternetDatagramsGoThroughArp) {
    upAndRunning();
    struct sockaddr dst = inetAddr(10, 9, 0, 1);
    // Three mbufs in one chain, so the header has to go in front of the first of them.
    struct mbuf* m = chain({20, 8, 500});
    ASSERT_EQ(ether_output(ifp(), m, &dst, nullptr), 0);
    ASSERT_EQ(ifp()->if_snd.ifq_len, 1);
    struct mbuf* frame = ifp()->if_snd.ifq_head;
    EXPECT_EQ(destinationOf(frame), peerMac);
    EXPECT_EQ(sourceOf(frame), ownMac);
    EXPECT_EQ(typeOf(frame), 0x0800);
    EXPECT_EQ(ipq.ifq_len, 0) << "unicast to another node is not looped";

    arp.answer = 0;  // held or dropped by ARP
    // Output reports success although nothing was queued, because the datagram is now ARP's
    // concern.
    EXPECT_EQ(ether_output(ifp(), chain({20}), &dst, nullptr), 0);
    EXPECT_EQ(ifp()->if_snd.ifq_len, 1);
}

TEST_F(EtherTest, BroadcastIsSentAndLoopedOwnAddressOnlyLooped) {
    upAndRunning();
    struct sockaddr dst = inetAddr(10, 9, 0, 255);
    // The resolved address alone marks this as a broadcast; the mbuf carries no flag for it.
    arp.resolved = broadcastMac;
    ASSERT_EQ(ether_output(ifp(), chain({28}), &dst, nullptr), 0);
    EXPECT_EQ(ifp()->if_snd.ifq_len, 1);
    ASSERT_EQ(ipq.ifq_len, 1);
    EXPECT_EQ(ipq.ifq_head->m_pkthdr.len, 28) << "the looped copy without its header";
    EXPECT_EQ(ipq.ifq_head->m_pkthdr.rcvif, ifp());

    // The reverse case: the address resolves to a unicast one, and the flag on the mbuf causes the
    // loop copy.
    struct mbuf* flagged = chain({28});
    flagged->m_flags |= M_BCAST;
    arp.resolved = peerMac;
    ASSERT_EQ(ether_output(ifp(), flagged, &dst, nullptr), 0);
    EXPECT_EQ(ifp()->if_snd.ifq_len, 2);
    EXPECT_EQ(ipq.ifq_len, 2) << "a datagram marked broadcast is looped too";

    // A frame to the interface's own address is moved to the input queue instead of being copied,
    // so the send queue stays at 2.
    arp.resolved = ownMac;
    ASSERT_EQ(ether_output(ifp(), chain({28}), &dst, nullptr), 0);
    EXPECT_EQ(ifp()->if_snd.ifq_len, 2) << "never reaches the driver";
    EXPECT_EQ(ipq.ifq_len, 3);
    // Three datagrams were looped, but they share one signal and one handler run.
    EXPECT_EQ(runSignals(), 1);
    EXPECT_EQ(handlerRuns[2], 1);

    // The address still resolves to the interface's own. Now the frame goes to the send queue and
    // no longer to the input queue.
    ifp()->if_flags &= ~IFF_SIMPLEX;
    ASSERT_EQ(ether_output(ifp(), chain({28}), &dst, nullptr), 0);
    EXPECT_EQ(ifp()->if_snd.ifq_len, 3) << "without SIMPLEX the driver hears itself";
    EXPECT_EQ(ipq.ifq_len, 3);
}

TEST_F(EtherTest, RoutesAreCheckedBeforeArp) {
    upAndRunning();
    struct sockaddr dst = inetAddr(10, 9, 0, 7);
    // The rejecting entry is the gateway's route here, so the error differs from that of a
    // rejecting route passed in directly.
    struct rtentry gwroute = {};
    gwroute.rt_flags = RTF_UP | RTF_REJECT;
    struct rtentry route = {};
    route.rt_flags = RTF_UP | RTF_GATEWAY;
    route.rt_gwroute = &gwroute;
    struct rtentry reject = {};
    reject.rt_flags = RTF_UP | RTF_REJECT;
    struct rtentry expired = reject;
    // Once the clock is set to 10 below, an expiry of 1 has passed and the reject no longer
    // counts. The plain reject route has expiry 0 and keeps refusing.
    expired.rt_rmx.rmx_expire = 1;  // long past
    // Without RTF_UP the route cannot be used as it stands.
    struct rtentry down = {};
    struct {
        struct rtentry* rt;
        int want;
    } const cases[] = {
        {&reject, osErrHostDown},          // the route passed in rejects
        {&route, osErrHostUnreachable},    // its gateway's route rejects
        {&down, osErrHostUnreachable},     // looked up again: no routing calls bound
    };
    for (auto& c : cases) {
        EXPECT_EQ(ether_output(ifp(), chain({28}), &dst, c.rt), c.want);
        EXPECT_TRUE(allFreed());
    }
    // The three refusals came before the address was asked for.
    EXPECT_EQ(arp.resolves, 0);
    _bsdENVgruuk_tw->seconds = 10;
    ASSERT_EQ(ether_output(ifp(), chain({28}), &dst, &expired), 0);
    EXPECT_EQ(arp.rt, &expired);
    // With the reject flag gone, the same gateway route is usable and is the one handed to ARP.
    gwroute.rt_flags = RTF_UP;
    ASSERT_EQ(ether_output(ifp(), chain({28}), &dst, &route), 0);
    EXPECT_EQ(arp.rt, &gwroute) << "ARP resolves the gateway";
    EXPECT_EQ(ifp()->if_snd.ifq_len, 2);
}

TEST_F(EtherTest, FullSendQueueDropsAndStartWaitsWhileActive) {
    upAndRunning();
    struct sockaddr dst = headerDst(AF_UNSPEC, peerMac, ownMac, 0x0800);
    // While this flag is set, output queues frames without calling the start entry.
    ifp()->if_flags |= IFF_OACTIVE;
    // Fills the send queue to the limit of 32 set in SetUp; the next frame has to be dropped.
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(ether_output(ifp(), chain({46}), &dst, nullptr), 0);
    EXPECT_EQ(port.starts, 0) << "the driver is busy";
    // 32 frames are still queued, so allFreed cannot be used. An unchanged count shows that the
    // dropped frame was freed.
    u_long before = mb_data.mbtypes[MT_FREE];
    EXPECT_EQ(ether_output(ifp(), chain({46}), &dst, nullptr), osErrNoBufferSpace);
    EXPECT_EQ(mb_data.mbtypes[MT_FREE], before);
    EXPECT_EQ(ifp()->if_snd.ifq_drops, 1);
    EXPECT_EQ(ifp()->if_snd.ifq_len, 32);
    // Built before the flush but sent after it, once the queue has room and the driver is idle
    // again.
    struct mbuf* m = chain({46});
    m->m_flags |= M_MCAST;
    if_qflush(&ifp()->if_snd);
    ifp()->if_flags &= ~IFF_OACTIVE;
    ASSERT_EQ(ether_output(ifp(), m, &dst, nullptr), 0);
    // The multicast count follows the flag on the mbuf; the destination address here is a unicast
    // one.
    EXPECT_EQ(ifp()->if_omcasts, 1u);
    EXPECT_EQ(port.starts, 1);
}

TEST_F(EtherTest, ReceivedFramesAreSortedOntoTheirQueues) {
    // SetUp registers just the IP input, so the ARP queue is added here.
    _register_netisr(NETISR_ARP, handler5, &arpq);
    arpq.ifq_maxlen = 50;
    ifp()->if_flags |= IFF_UP;
    // Destination, type, expected queue and expected mbuf flags. A null queue means the frame must
    // be freed.
    struct {
        Mac to;
        uint16_t type;
        struct ifqueue* queue;
        short flags;
    } const cases[] = {{ownMac, 0x0800, &ipq, 0},
                       {broadcastMac, 0x0800, &ipq, M_BCAST},
                       {groupMac, 0x0800, &ipq, M_MCAST},
                       {broadcastMac, 0x0806, &arpq, M_BCAST},
                       {ownMac, 0x86dd, nullptr, 0}};
    for (auto& c : cases) {
        struct ether_header eh;
        int before = c.queue ? c.queue->ifq_len : 0;
        u_long freeBefore = mb_data.mbtypes[MT_FREE];
        // The arguments are evaluated before the call, so received has filled eh by the time
        // _ether_input reads it.
        _ether_input(ifp(), &eh, received(46, &eh, c.to, c.type));
        if (c.queue == nullptr) {
            EXPECT_EQ(mb_data.mbtypes[MT_FREE], freeBefore) << c.type;
            continue;
        }
        ASSERT_EQ(c.queue->ifq_len, before + 1) << c.type;
        struct mbuf* m = c.queue->ifq_tail;
        EXPECT_EQ(m->m_flags & (M_BCAST | M_MCAST), c.flags);
        EXPECT_EQ(m->m_pkthdr.rcvif, ifp());
    }
    // The frame with the unknown type counts too, and the 14 header bytes are added to each
    // payload: 5 * 60 = 300.
    EXPECT_EQ(ifp()->if_ibytes, u_long(5 * (46 + 14)));
    // Broadcast frames count here together with the group one: 2 + 1 = 3.
    EXPECT_EQ(ifp()->if_imcasts, 3u);
    EXPECT_EQ(runSignals(), 1);
    // Three frames went to the IP queue, yet its handler ran once, so a handler has to empty its
    // queue.
    EXPECT_EQ(handlerRuns[2], 1);
    EXPECT_EQ(handlerRuns[5], 1) << "the handler of input 18";
}

TEST_F(EtherTest, FramesWithoutAPlaceAreFreed) {
    struct ether_header eh;
    _ether_input(ifp(), &eh, received(46, &eh, ownMac, 0x0800));
    EXPECT_TRUE(allFreed()) << "the interface is down";
    ifp()->if_flags |= IFF_UP;
    _ether_input(ifp(), &eh, received(46, &eh, broadcastMac, 0x0806));
    EXPECT_TRUE(allFreed()) << "no ARP queue yet";
    EXPECT_EQ(ifp()->if_noproto, 1u);
    ifp()->if_flags |= IFF_PROMISC;
    // The frame is addressed to peerMac, so a promiscuous interface sees it but must not pass it
    // up.
    _ether_input(ifp(), &eh, received(46, &eh, peerMac, 0x0800));
    EXPECT_TRUE(allFreed()) << "promiscuous: another node's unicast";
    _ether_input(ifp(), &eh, received(46, &eh, ownMac, 0x0800));
    EXPECT_EQ(ipq.ifq_len, 1);
    // One datagram is already queued, so a limit of 1 makes the queue full and the next frame
    // counts as a drop.
    ipq.ifq_maxlen = 1;
    _ether_input(ifp(), &eh, received(46, &eh, ownMac, 0x0800));
    EXPECT_EQ(ipq.ifq_len, 1);
    EXPECT_EQ(ipq.ifq_drops, 1);
}

TEST_F(EtherTest, Requests) {
    struct ifreq ifr = {};
    // One more than the Ethernet limit of 1500.
    ifr.ifr_mtu = 1501;
    EXPECT_EQ(_ether_ioctl(ifp(), SIOCSIFMTU, reinterpret_cast<caddr_t>(&ifr)), osErrInvalid);
    ifr.ifr_mtu = 576;
    EXPECT_EQ(_ether_ioctl(ifp(), SIOCSIFMTU, reinterpret_cast<caddr_t>(&ifr)), 0);
    EXPECT_EQ(ifp()->if_mtu, 576u);
    EXPECT_EQ(_ether_ioctl(ifp(), SIOCGIFADDR, reinterpret_cast<caddr_t>(&ifr)), 0);
    EXPECT_EQ(memcmp(ifr.ifr_addr.sa_data, ownMac.data(), 6), 0);

    // A link-level address brings the interface up and calls init, but ARP is not told.
    struct sockaddr link = {};
    link.sa_family = AF_LINK;
    struct ifaddr ifa = {};
    ifa.ifa_addr = &link;
    EXPECT_EQ(_ether_ioctl(ifp(), SIOCSIFADDR, reinterpret_cast<caddr_t>(&ifa)), 0);
    EXPECT_TRUE(ifp()->if_flags & IFF_UP);
    EXPECT_EQ(port.inits, 1);
    // The init entry is called with the driver's if_softc, not with the interface.
    EXPECT_EQ(port.initArgument, &port);
    EXPECT_EQ(arp.ifinits, 0);
    // An Internet address also initializes the port, and in addition goes to arp_ifinit.
    struct sockaddr inet = inetAddr(10, 9, 0, 2);
    ifa.ifa_addr = &inet;
    EXPECT_EQ(_ether_ioctl(ifp(), SIOCSIFADDR, reinterpret_cast<caddr_t>(&ifa)), 0);
    EXPECT_EQ(port.inits, 2);
    EXPECT_EQ(arp.ifinits, 1);
    EXPECT_EQ(_ether_ioctl(ifp(), SIOCGIFMEDIA, reinterpret_cast<caddr_t>(&ifr)), 0);
}

TEST_F(EtherTest, MulticastAddressesResolve) {
    struct sockaddr_dl group = {};
    group.sdl_len = sizeof group;
    group.sdl_family = AF_LINK;
    group.sdl_alen = 6;
    memcpy(LLADDR(&group), groupMac.data(), 6);
    struct sockaddr_dl unicast = group;
    memcpy(LLADDR(&unicast), peerMac.data(), 6);
    // A nonzero start value, so that the null found below must have been stored by the call.
    struct sockaddr* out = reinterpret_cast<struct sockaddr*>(1);
    // The address is already a link-level group address, so there is nothing to translate and no
    // result is allocated.
    EXPECT_EQ(ether_resolvemulti(ifp(), &out, reinterpret_cast<struct sockaddr*>(&group)), 0);
    EXPECT_EQ(out, nullptr);
    // The lowest bit of the first byte decides: it is set in 0x01 and clear in 0x02, so this
    // address is not a group.
    EXPECT_EQ(ether_resolvemulti(ifp(), &out, reinterpret_cast<struct sockaddr*>(&unicast)),
              osErrAddressNotAvailable);
    struct sockaddr unicastInet = inetAddr(10, 9, 0, 1);
    EXPECT_EQ(ether_resolvemulti(ifp(), &out, &unicastInet), osErrAddressNotAvailable);
    struct sockaddr other = {};
    other.sa_family = 17;
    EXPECT_EQ(ether_resolvemulti(ifp(), &out, &other), osErrFamilyNotSupported);

    // The second byte, 129 or 0x81, loses its top bit in the mapping and becomes 0x01. The result
    // is 01:00:5e:01:02:03.
    struct sockaddr inet = inetAddr(239, 129, 2, 3);
    ASSERT_EQ(ether_resolvemulti(ifp(), &out, &inet), 0);
    auto* sdl = reinterpret_cast<struct sockaddr_dl*>(out);
    EXPECT_EQ(sdl->sdl_len, 54);
    EXPECT_EQ(sdl->sdl_family, AF_LINK);
    EXPECT_EQ(sdl->sdl_index, ifp()->if_index);
    EXPECT_EQ(sdl->sdl_type, IFT_ETHER);
    EXPECT_EQ(sdl->sdl_alen, 6);
    const u_char want[6] = {0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
    EXPECT_EQ(memcmp(LLADDR(sdl), want, 6), 0) << "the low 23 bits of the group";
    // A translated address is allocated for the caller, who has to free it with the same type.
    free(sdl, M_IFMADDR);
}

TEST_F(EtherTest, StubsWithoutTheirTablesAnswerServiceMissing) {
    // The table pointer is global, so it is put back at the end for the tests that follow.
    const struct infcns* saved = _infcns_table;
    _infcns_table = nullptr;
    // The null argument does no harm, since the stub answers before anything reads it.
    EXPECT_EQ(ether_ioctl(ifp(), SIOCSIFMTU, nullptr), osErrServiceMissing);
    _ipv4_funcs_table = nullptr;
    EXPECT_EQ(arpresolve(ifp(), nullptr, nullptr, nullptr, nullptr, nullptr), osErrServiceMissing);
    EXPECT_EQ(get_in_ifaddrhead(), nullptr);
    upAndRunning();
    struct sockaddr dst = inetAddr(10, 9, 0, 1);
    // The missing service's error is passed on to the sender, and the datagram is freed rather
    // than queued.
    EXPECT_EQ(ether_output(ifp(), chain({20}), &dst, nullptr), osErrServiceMissing) << "no ARP to ask";
    EXPECT_EQ(ifp()->if_snd.ifq_len, 0);
    EXPECT_TRUE(allFreed());
    EXPECT_EQ(ip_srcroute(), nullptr);
    // The table is bound again, but SetUp filled just its two ARP entries, so the slot behind
    // in_localaddr is null.
    _ipv4_funcs_table = &ipv4;
    EXPECT_EQ(in_localaddr(in_addr{0}), osErrServiceMissing) << "an empty slot";
    // The initializers are positional, so they must follow the order in which infcns declares its
    // entries.
    const struct infcns table = {_ether_ifattach, _ether_ifdetach, _ether_ioctl, _ether_input};
    _infcns_table = &table;
    struct ifreq ifr = {};
    ifr.ifr_mtu = 1501;
    // The refused size shows that the stub now reaches _ether_ioctl, where it answered
    // osErrServiceMissing before.
    EXPECT_EQ(ether_ioctl(ifp(), SIOCSIFMTU, reinterpret_cast<caddr_t>(&ifr)), osErrInvalid);
    _infcns_table = saved;
}
}  // namespace iftest
