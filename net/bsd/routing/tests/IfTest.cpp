// Interfaces, names, requests, multicast, software interrupts and listings.
#include "net/bsd/routing/tests/IfFixture.h"

namespace iftest {
// Exercises the interface layer rule by rule: how ports are numbered and named, which requests
// stop in the layer and which reach the driver, how memberships are counted, and how software
// interrupts, listings, lookups and the watchdog behave. A test attaches fake ports, makes a call,
// then reads the result together with the port's recorded ioctls, the global tables or the handler
// counts. Handlers do not run inside the scheduling call; they run when runSignals delivers the
// signal, and the watchdog also needs clockTicks first.
TEST_F(IfTest, AttachGrowsTheArraysAndBuildsLinkLevelAddresses) {
    FakePort* first = attach("eth", 0);
    struct ifaddr** arrays = ifnet_addrs;
    EXPECT_EQ(first->ifp.if_index, 1);
    for (int i = 1; i < 15; ++i)
        attach("eth", i);
    EXPECT_EQ(ifnet_addrs, arrays) << "16 places hold fifteen interfaces";
    attach("eth", 15);
    EXPECT_NE(ifnet_addrs, arrays) << "the sixteenth doubles the arrays";
    EXPECT_EQ(if_index, 16);
    // Indices start at 1. ifindex2ifnet is read by the index itself, which is why 16 places hold
    // just fifteen ports, while ifnet_addrs is read by index minus one.
    for (int i = 1; i <= 16; ++i) {
        ASSERT_EQ(ifindex2ifnet[i], &ports[i - 1]->ifp);
        struct ifaddr* ifa = ifnet_addrs[i - 1];
        ASSERT_EQ(ifa, TAILQ_FIRST(&ports[i - 1]->ifp.if_addrhead)) << "the link-level address is first";
        auto* sdl = reinterpret_cast<struct sockaddr_dl*>(ifa->ifa_addr);
        std::string name = "eth" + std::to_string(i - 1);
        EXPECT_EQ(sdl->sdl_family, AF_LINK);
        EXPECT_EQ(sdl->sdl_len, 56) << "54 rounded up to a multiple of 4";
        EXPECT_EQ(sdl->sdl_index, i);
        EXPECT_EQ(sdl->sdl_type, IFT_ETHER);
        EXPECT_EQ(std::string(sdl->sdl_data, sdl->sdl_nlen), name);
        auto* mask = reinterpret_cast<struct sockaddr_dl*>(ifa->ifa_netmask);
        // Eight header bytes plus the name, so 12 for eth0 and 13 for eth10; the mask's ones begin
        // at the first name byte.
        EXPECT_EQ(mask->sdl_len, 8 + name.size());
        EXPECT_EQ(u_char(mask->sdl_data[0]), 0xff);
        EXPECT_EQ(ifa->ifa_rtrequest, link_rtrequest);
    }
}

TEST_F(IfTest, NamesResolveOnlyWhenWellFormed) {
    FakePort* eth0 = attach("eth", 0);
    FakePort* eth12 = attach("eth", 12);
    FakePort* lo0 = attach("lo", 0, IFT_LOOP);
    // eth1 fails although eth12 exists, so a name is not matched by its beginning. The long name
    // has 17 characters, more than an interface name field holds.
    struct {
        const char* name;
        struct ifnet* want;
    } const cases[] = {{"eth0", &eth0->ifp},  {"eth12", &eth12->ifp}, {"lo0", &lo0->ifp},  {"eth", nullptr},
                       {"0", nullptr},        {"eth1", nullptr},        {"et0", nullptr},    {"eth01x", nullptr},
                       {"ethernet123456789", nullptr}, {"eth1000001", nullptr}, {"", nullptr}};
    for (auto& c : cases)
        EXPECT_EQ(_ifunit(c.name), c.want) << c.name;
}

TEST_F(IfTest, FlagRequestsKeepTheDriversBits) {
    FakePort* eth0 = attach("eth", 0);
    eth0->ifp.if_flags |= IFF_RUNNING;
    struct ifreq ifr = {};
    ifr.ifr_flags = IFF_UP | IFF_DEBUG;  // RUNNING, BROADCAST, MULTICAST not asked for
    ASSERT_EQ(ioctl(SIOCSIFFLAGS, "eth0", &ifr), 0);
    // The caller controls UP and DEBUG here, while the other four bits keep the driver's values.
    // IFF_MULTICAST is the top bit of a 16-bit signed field, so the mask removes the sign
    // extension before comparing.
    EXPECT_EQ(eth0->ifp.if_flags & 0xffff, IFF_UP | IFF_DEBUG | IFF_RUNNING | IFF_BROADCAST | IFF_SIMPLEX | IFF_MULTICAST);
    EXPECT_EQ(eth0->ioctls.back(), SIOCSIFFLAGS);
    ifr.ifr_flags = 0;
    ASSERT_EQ(ioctl(SIOCSIFFLAGS, "eth0", &ifr), 0);
    EXPECT_FALSE(eth0->ifp.if_flags & IFF_UP);
    EXPECT_TRUE(eth0->ifp.if_flags & IFF_RUNNING);
    ASSERT_EQ(ioctl(SIOCGIFFLAGS, "eth0", &ifr), 0);
    EXPECT_EQ(ifr.ifr_flags, eth0->ifp.if_flags);
    EXPECT_EQ(ioctl(SIOCGIFFLAGS, "eth9", &ifr), osErrNoDevice);
}

TEST_F(IfTest, MtuRequestsAreBoundedBeforeTheDriver) {
    FakePort* eth0 = attach("eth", 0);
    attach("eth", 1, IFT_ETHER, false);
    // The accepted range is 72 to 65535 with both ends included. eth1 has no ioctl routine and
    // eth7 does not exist, so those two fail for other reasons than the size.
    struct {
        const char* name;
        int mtu;
        int want;
        bool reachesDriver;
    } const cases[] = {{"eth0", 71, osErrInvalid, false}, {"eth0", 65536, osErrInvalid, false},
                       {"eth0", 72, 0, true},            {"eth0", 65535, 0, true},
                       {"eth1", 1500, osErrNotSupported, false}, {"eth7", 1500, osErrNoDevice, false}};
    for (auto& c : cases) {
        eth0->ioctls.clear();
        struct ifreq ifr = {};
        ifr.ifr_mtu = c.mtu;
        EXPECT_EQ(ioctl(SIOCSIFMTU, c.name, &ifr), c.want) << c.name << " " << c.mtu;
        EXPECT_EQ(!eth0->ioctls.empty(), c.reachesDriver) << c.mtu;
    }
    struct ifreq ifr = {};
    ASSERT_EQ(ioctl(SIOCGIFMTU, "eth0", &ifr), 0);
    EXPECT_EQ(ifr.ifr_mtu, 65535);
    // 9000 lies inside the bounds, so this error can come just from the driver.
    eth0->mtuResult = osErrInvalid;
    ifr.ifr_mtu = 9000;
    EXPECT_EQ(ioctl(SIOCSIFMTU, "eth0", &ifr), osErrInvalid) << "the driver's answer";
}

TEST_F(IfTest, OtherRequestsGoToTheProtocol) {
    attach("eth", 0);
    struct ifreq ifr = {};
    // fakeIoctl answers 0 to an unknown command, so this error shows that the request went to the
    // socket's protocol instead of the driver.
    EXPECT_EQ(ioctl(0xC0206999, "eth0", &ifr), osErrNotSupported);
    EXPECT_EQ(ioctl(SIOCGIFMEDIA, "eth0", &ifr), 0) << "a getter the driver answers";
}

TEST_F(IfTest, MulticastMembershipsAreCounted) {
    FakePort* eth0 = attach("eth", 0);
    struct sockaddr group = inetAddr(224, 1, 2, 3);
    struct ifmultiaddr* first = nullptr;
    struct ifmultiaddr* second = nullptr;
    ASSERT_EQ(_if_addmulti(&eth0->ifp, &group, &first), 0);
    ASSERT_EQ(_if_addmulti(&eth0->ifp, &group, &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->ifma_refcount, 2u);
    ASSERT_NE(first->ifma_lladdr, nullptr);
    struct ifmultiaddr* ll = _ifmaof_ifpforaddr(first->ifma_lladdr, &eth0->ifp);
    ASSERT_NE(ll, nullptr);
    EXPECT_EQ(ll->ifma_refcount, 1u);
    EXPECT_EQ(std::count(eth0->ioctls.begin(), eth0->ioctls.end(), SIOCADDMULTI), 1);

    ASSERT_EQ(_if_delmulti(&eth0->ifp, &group), 0);
    EXPECT_EQ(first->ifma_refcount, 1u);
    EXPECT_EQ(std::count(eth0->ioctls.begin(), eth0->ioctls.end(), SIOCDELMULTI), 0);
    ASSERT_EQ(_if_delmulti(&eth0->ifp, &group), 0);
    EXPECT_EQ(LIST_FIRST(&eth0->ifp.if_multiaddrs), nullptr) << "the link-level entry went with its last user";
    EXPECT_EQ(std::count(eth0->ioctls.begin(), eth0->ioctls.end(), SIOCDELMULTI), 1);
    EXPECT_EQ(_if_delmulti(&eth0->ifp, &group), osErrNoEntry);

    struct ifreq ifr = {};
    ifr.ifr_addr = group;
    EXPECT_EQ(ioctl(SIOCADDMULTI, "eth0", &ifr), osErrInvalid) << "requests take link-level addresses";
    FakePort* lo = attach("lo", 0, IFT_LOOP);
    // Takes the multicast flag away. The address is still an internet one, yet the error differs
    // from eth0's, so the flag is checked before the address family.
    lo->ifp.if_flags = IFF_LOOPBACK;
    EXPECT_EQ(ioctl(SIOCADDMULTI, "lo0", &ifr), osErrNotSupported);
}

TEST_F(IfTest, MembershipWithoutMemoryLeavesTheListUnchanged) {
    FakePort* eth0 = attach("eth", 0);
    // Without a resolver the allocation that fails is the layer's own, not one in
    // fakeResolvemulti.
    eth0->ifp.if_resolvemulti = nullptr;
    struct sockaddr group = inetAddr(224, 1, 2, 3);
    kernel.table.alloc = [](unsigned, void*) -> void* { return nullptr; };
    struct ifmultiaddr* ifma = nullptr;
    EXPECT_EQ(_if_addmulti(&eth0->ifp, &group, &ifma), osErrNoBufferSpace);
    kernel.table.alloc = trackedAlloc;
    EXPECT_EQ(LIST_FIRST(&eth0->ifp.if_multiaddrs), nullptr);
    EXPECT_TRUE(eth0->ioctls.empty());
}

TEST_F(IfTest, TwoSchedulesBeforeTheSignalRunEachHandlerOnce) {
    struct ifqueue q2 = {}, q5 = {};
    _register_netisr(2, handler2, &q2);
    _register_netisr(5, handler5, &q5);
    EXPECT_EQ(ipintrq, &q2);
    EXPECT_EQ(ipintrq_present, 1);
    EXPECT_EQ(get_intrq(5), &q5);
    // Scheduling marks a number and leaves one signal pending, so the four calls here make one
    // delivery and the doubled 2 runs its handler once.
    _schednetisr(2);
    _schednetisr(2);
    _schednetisr(5);
    _schednetisr(7);  // no handler: skipped
    EXPECT_EQ(runSignals(), 1);
    EXPECT_EQ(handlerRuns[2], 1);
    EXPECT_EQ(handlerRuns[5], 1);
    _schednetisr(5);
    EXPECT_EQ(runSignals(), 1);
    EXPECT_EQ(handlerRuns[5], 2);
}

TEST_F(IfTest, FamilyQueuesTakeWhatFits) {
    EXPECT_EQ(family_enqueue(AF_INET, m_gethdr(M_DONTWAIT, MT_DATA)), osErrFamilyNotSupported) << "not registered";
    EXPECT_EQ(family_enqueue(99, m_gethdr(M_DONTWAIT, MT_DATA)), osErrFamilyNotSupported);
    struct ifqueue q = {};
    q.ifq_maxlen = 2;
    _register_netisr(2, handler2, &q);
    EXPECT_EQ(family_enqueue(AF_INET, m_gethdr(M_DONTWAIT, MT_DATA)), 0);
    EXPECT_EQ(family_enqueue(AF_INET, m_gethdr(M_DONTWAIT, MT_DATA)), 0);
    EXPECT_EQ(family_enqueue(AF_INET, m_gethdr(M_DONTWAIT, MT_DATA)), osErrNoBufferSpace);
    EXPECT_EQ(q.ifq_len, 2);
    EXPECT_EQ(q.ifq_drops, 1);
    EXPECT_EQ(runSignals(), 1);
    // handler2 counts but takes nothing off the queue, so both packets are still there for
    // if_qflush to free.
    EXPECT_EQ(handlerRuns[2], 1);
    if_qflush(&q);
    EXPECT_EQ(q.ifq_len, 0);
    EXPECT_EQ(q.ifq_head, nullptr);
}

// An entry is written only when it fits; the length says what was written.
TEST_F(IfTest, InterfaceListNeverWritesPastTheBuffer) {
    FakePort* eth0 = attach("eth", 0);
    addInet(eth0, inetAddr(10, 9, 0, 2), inetAddr(255, 255, 255, 0));
    // An entry is a 16-byte name followed by the address: 16 + 56 = 72 for the link-level one and
    // 16 + 16 = 32 for the internet one. With 92 bytes of room the 20 left after the first entry
    // are too few for the second; 104 is an exact fit.
    struct {
        int room;
        int written;
    } const cases[] = {{40, 0}, {72 + 20, 72}, {72 + 32, 104}, {200, 104}};
    for (auto& c : cases) {
        std::vector<char> buffer(c.room + 64, char(0x5a));
        struct ifconf ifc = {c.room, buffer.data()};
        ASSERT_EQ(_ifioctl(nullptr, SIOCGIFCONF, reinterpret_cast<caddr_t>(&ifc), nullptr), 0);
        EXPECT_EQ(ifc.ifc_len, c.written) << c.room;
        // Starts at the written length, so unused room inside the buffer is checked along with the
        // 64 guard bytes behind it.
        for (size_t i = c.written; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], char(0x5a)) << "byte " << i << " with room " << c.room;
        if (c.written >= 72) {
            EXPECT_STREQ(buffer.data(), "eth0");
            EXPECT_EQ(buffer[16], 56) << "the whole link-level address";
        }
        if (c.written == 104) {
            EXPECT_EQ(buffer[72 + 17], AF_INET);
        }
    }
}

TEST_F(IfTest, AddressLookups) {
    FakePort* eth0 = attach("eth", 0);
    FakePort* eth1 = attach("eth", 1);
    struct ifaddr* wide = addInet(eth0, inetAddr(10, 0, 0, 1), inetAddr(255, 0, 0, 0));
    struct ifaddr* narrow = addInet(eth1, inetAddr(10, 1, 0, 1), inetAddr(255, 255, 0, 0));
    struct sockaddr probe = inetAddr(10, 1, 2, 3);
    EXPECT_EQ(_ifa_ifwithnet(&probe), narrow) << "the more specific mask";
    probe = inetAddr(10, 2, 2, 3);
    EXPECT_EQ(_ifa_ifwithnet(&probe), wide);
    probe = inetAddr(11, 0, 0, 1);
    EXPECT_EQ(_ifa_ifwithnet(&probe), nullptr);
    probe = inetAddr(10, 1, 0, 1);
    EXPECT_EQ(_ifa_ifwithaddr(&probe), narrow);
    EXPECT_EQ(_ifaof_ifpforaddr(&probe, &eth0->ifp), wide) << "the interface's first address as fallback";
    struct sockaddr_dl byIndex = {};
    byIndex.sdl_len = sizeof(byIndex);
    byIndex.sdl_family = AF_LINK;
    byIndex.sdl_index = 2;
    EXPECT_EQ(_ifa_ifwithnet(reinterpret_cast<struct sockaddr*>(&byIndex)), ifnet_addrs[1]);
}

TEST_F(IfTest, LinkLevelAddressChangeCyclesAnUpInterface) {
    FakePort* eth0 = attach("eth", 0);
    FakePort* lo0 = attach("lo", 0, IFT_LOOP);
    u_char mac[6] = {2, 0, 0, 0, 0, 9};
    auto* sdl = reinterpret_cast<struct sockaddr_dl*>(ifnet_addrs[0]->ifa_addr);
    sdl->sdl_alen = 6;  // as the Ethernet layer sets it
    EXPECT_EQ(if_setlladdr(&eth0->ifp, mac, 5), osErrInvalid);
    EXPECT_EQ(if_setlladdr(&lo0->ifp, mac, 0), osErrServiceMissing);
    eth0->ifp.if_flags |= IFF_UP;
    ASSERT_EQ(if_setlladdr(&eth0->ifp, mac, 6), 0);
    EXPECT_EQ(memcmp(eth0->enaddr, mac, 6), 0);
    EXPECT_EQ(memcmp(LLADDR(sdl), mac, 6), 0);
    // The two flag calls are the interface going down and coming up again, after which it must
    // still be marked up.
    EXPECT_EQ(std::count(eth0->ioctls.begin(), eth0->ioctls.end(), SIOCSIFFLAGS), 2);
    EXPECT_TRUE(eth0->ifp.if_flags & IFF_UP);
}

TEST_F(IfTest, WatchdogRunsAtItsSecondAndQueueLimitsAreDefaulted) {
    FakePort* eth0 = attach("eth", 0);
    eth0->ifp.if_snd.ifq_maxlen = 0;
    eth0->ifp.if_timer = 2;
    kernel.printed.clear();
    ifinit(nullptr);
    EXPECT_EQ(kernel.printed, "eth0 XXX: driver didn't set ifq_maxlen\n");
    EXPECT_EQ(eth0->ifp.if_snd.ifq_maxlen, 50);
    EXPECT_EQ(eth0->ifp.if_timer, 1) << "the first pass runs at once";
    // A pass comes every 20 ticks. ifinit's own pass took the timer from 2 to 1, so 19 ticks
    // change nothing and the twentieth takes it to 0 and calls the watchdog.
    clockTicks(19);
    runSignals();
    EXPECT_EQ(eth0->watchdogs, 0);
    clockTicks(1);
    runSignals();
    EXPECT_EQ(eth0->watchdogs, 1);
    EXPECT_EQ(eth0->ifp.if_timer, 0);
    clockTicks(40);
    runSignals();
    EXPECT_EQ(eth0->watchdogs, 1) << "a stopped timer stays off";
}
}  // namespace iftest
