// The device layer: pools and wait rings, binding drivers, the interface
// ioctls, address classes, the Ethernet header, receiving and sending.
#include <string.h>
#include "net/linux/tests/DeviceFixture.h"

namespace {

// Drives the device layer against a test Ethernet port and checks return codes, counters and
// console text after the steps. Binding a port opens channels for the packet types that SetUp
// registered. Frames pushed into the port then travel up to a handler, which notes its type's
// label in this list, and dev_queue_xmit carries frames the other way into port.sent. Counts of
// free pool buffers, live sk_buffs and outstanding driver buffers tell whether each side gave back
// what it took. The list outlives a single test, so SetUp has to empty it.
std::vector<std::string> received;

// The label comes from the packet type's own data pointer, so one function can serve several
// registrations and the list still tells which of them got the frame, and in what order.
int recordingHandler(sk_buff* skb, device*, packet_type* pt) {
    received.push_back(static_cast<const char*>(pt->data));
    // A handler owns the frame it is given. Without this release net_skbcount would not return to
    // 0 after a burst.
    kfree_skb(skb, 1);
    return 0;
}

class Device : public DeviceLayer {
public:
    // The null second field ties the type to no particular device, so it matches frames from
    // whichever port a test binds. The channel pointer nu starts out null and is filled in when a
    // port is added.
    packet_type arpType{net16(ETH_P_ARP), nullptr, recordingHandler, const_cast<char*>("arp"), nullptr, nullptr};
    packet_type ipType{net16(ETH_P_IP), nullptr, recordingHandler, const_cast<char*>("ip"), nullptr, nullptr};

    void SetUp() override {
        DeviceLayer::SetUp();
        received.clear();
        // The order matters to the tests: a newly added type goes ahead of the older ones, so with
        // ARP added first and IP second, binding opens the IP channel first and the ARP channel
        // last.
        dev_add_pack(&arpType);
        dev_add_pack(&ipType);
    }
};

// Pools ------------------------------------------------------------------

TEST_F(Device, AllocationsComeFromThePoolOfTheirSize) {
    // The sizes sit on both sides of each limit: up to 256 bytes come from the small pool, up to
    // 1514 from the medium one and up to 4096 from the big one. Full pools hold 512, 176 and 17
    // buffers. Each case returns its buffer before the next, so exactly one count is one short:
    // 257 bytes give 512, 175, 17.
    struct Case {
        int size;
        int small, medium, big;
    } cases[] = {{1, 511, 176, 17}, {256, 511, 176, 17}, {257, 512, 175, 17},
                 {1514, 512, 175, 17}, {1515, 512, 176, 16}, {4096, 512, 176, 16}};
    for (const Case& c : cases) {
        NetMsg* msg = dev_allocate(c.size);
        ASSERT_NE(msg, nullptr) << c.size;
        PoolCounts counts = dev_pool_counts();
        EXPECT_EQ(counts.smallFree, c.small) << c.size;
        EXPECT_EQ(counts.mediumFree, c.medium) << c.size;
        EXPECT_EQ(counts.bigFree, c.big) << c.size;
        EXPECT_EQ(msg->len, uint32_t(c.size));
        // The data area starts 34 bytes behind the start of the message, in the same block, so
        // returning the message returns the data with it.
        EXPECT_EQ(msg->data, reinterpret_cast<uint8_t*>(msg) + 34);
        EXPECT_EQ(msg->next, nullptr);
        memset(msg->data, 0xEE, size_t(c.size));  // the whole data area is the buffer's
        msg->deallocate(msg);
    }
    // With everything returned, the expected figure is the 176 medium buffers times 1514 bytes,
    // 266,464. The small and big pools add nothing to it.
    EXPECT_EQ(dev_getBufBytesAvail(), 176u * 1514);
    // One byte above the largest buffer size: no pool is tried in its place, the caller gets null
    // and a console line.
    EXPECT_EQ(dev_allocate(4097), nullptr);
    EXPECT_EQ(console(), "bAlloc Huge buffer 4097 bytes\n");
}

TEST_F(Device, AnEmptyPoolGivesNothingAndAFullOneRefusesMore) {
    std::vector<NetMsg*> taken;
    for (int i = 0; i < 512; ++i)
        taken.push_back(dev_allocate(100));
    // The 513th request finds the small pool empty and gets null, although the medium and big
    // pools are still full: a request does not move up to a larger size. The next check shows that
    // the 512th buffer was still a real one.
    EXPECT_EQ(dev_allocate(100), nullptr);
    EXPECT_NE(taken.back(), nullptr);
    for (NetMsg* msg : taken)
        msg->deallocate(msg);
    EXPECT_EQ(dev_pool_counts().smallFree, 512);
    // This buffer is already back in the pool. The list is at its full 512, so the call prints a
    // line and leaves the count alone.
    taken.back()->deallocate(taken.back());
    EXPECT_EQ(console(), "freeing small buffer to full list\n");
    EXPECT_EQ(dev_pool_counts().smallFree, 512);
}

TEST_F(Device, BufcheckQueuesTheSockOnceAndAFreedBufferKicksIt) {
    std::vector<NetMsg*> taken;
    // Taking 174 of the 176 medium buffers leaves 2 free, which is enough for the 1000-byte check
    // and one too few for the 2000-byte check.
    for (int i = 0; i < 174; ++i)
        taken.push_back(dev_allocate(1000));
    sock sk{};
    sk.dead = 1;  // the kick only clears its bit
    EXPECT_EQ(dev_bufcheck(&sk, 1000), 1) << "any free medium buffer takes 1000 bytes";
    EXPECT_EQ(dev_bufcheck(&sk, 2000), 0) << "2 free, 2000 bytes need more than 2";
    EXPECT_EQ(sk.wrsp_waiting, WRSP_RING);
    ASSERT_NE(sk.queueInfo, nullptr);
    // queueInfo points at the sock's slot in the wait ring, and the slot points back at the sock.
    // Through this link a waiting sock can be taken out of the ring without a search.
    EXPECT_EQ(*sk.queueInfo, &sk);
    sock** slot = sk.queueInfo;
    // The sock is already marked as waiting, so the second failed check must not take another
    // slot. The slot after its own is still null.
    EXPECT_EQ(dev_bufcheck(&sk, 2000), 0);
    EXPECT_EQ(slot[1], nullptr) << "queued once";
    // Freeing a buffer pulls the sock and posts its kick, which runs at once.
    taken.back()->deallocate(taken.back());
    taken.pop_back();
    EXPECT_EQ(sk.wrsp_waiting, 0);
    // Three medium buffers are free now, more than the 2 that 2000 bytes ask for, so the same
    // check passes.
    EXPECT_EQ(dev_bufcheck(&sk, 2000), 1);
    for (NetMsg* msg : taken)
        msg->deallocate(msg);
    // The small pool: more than 2 x (size / 256) free.
    for (int i = 0; i < 512; ++i)
        taken.push_back(dev_allocate(10));
    // For 10 bytes the limit is 2 x (10 / 256) = 0, and more than 0 buffers must be free. With all
    // 512 taken the check fails and the sock queues again, this time for the small pool.
    EXPECT_EQ(dev_bufcheck(&sk, 10), 0);
    EXPECT_EQ(sk.wrsp_waiting, WRSP_RING);
    taken.back()->deallocate(taken.back());
    EXPECT_EQ(sk.wrsp_waiting, 0);
    taken.pop_back();
    for (NetMsg* msg : taken)
        msg->deallocate(msg);
}

TEST_F(Device, AWaitingSockThatIsDestroyedLeavesANullSlot) {
    std::vector<NetMsg*> taken;
    for (int i = 0; i < 176; ++i)
        taken.push_back(dev_allocate(1000));
    sock sk{};
    // dev_callback puts the sock on the ring directly, without first asking how many buffers are
    // free as dev_bufcheck does.
    EXPECT_EQ(dev_callback(&sk, 1000), 0);
    *sk.queueInfo = nullptr;  // as destroy_sock does
    // The freed buffer looks at the ring and meets the emptied slot. It must not follow the null
    // pointer, and since no kick is posted, the sock's waiting bit stays set.
    taken.back()->deallocate(taken.back());
    taken.pop_back();
    EXPECT_EQ(sk.wrsp_waiting, WRSP_RING) << "the null slot counts as no waiter";
    for (NetMsg* msg : taken)
        msg->deallocate(msg);
}

// Binding ------------------------------------------------------------------

TEST_F(Device, AddOpensOneChannelPerTypeAndSendsThroughTheArpChannel) {
    // The qualified name is needed: from its own initializer on, the local variable port hides the
    // fixture's helper of the same name.
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(port.channels.size(), 2u);
    EXPECT_EQ(port.channels[0]->proto, net16(ETH_P_IP));
    EXPECT_EQ(port.channels[1]->proto, net16(ETH_P_ARP));
    // Each packet type remembers the channel opened for it. The device itself keeps the one opened
    // last, which is ARP's, and sends all its frames there, IP included.
    EXPECT_EQ(ipType.nu, port.channels[0]);
    EXPECT_EQ(arpType.nu, port.channels[1]);
    EXPECT_EQ(dev->nu, port.channels[1]);
    // Both callbacks of a channel have to find their device again: the receive side through
    // userRef, the wake-up side through wakeUpData1.
    EXPECT_EQ(port.channels[0]->userRef, dev);
    EXPECT_EQ(port.channels[1]->wakeUpData1, dev);
    EXPECT_STREQ(dev->name, "teth0");
    // IFF_BROADCAST is not among the flags a bind sets, so a test that needs it has to add it by
    // hand.
    EXPECT_EQ(dev->flags, IFF_UP | IFF_RUNNING | IFF_MULTICAST);
    EXPECT_EQ(dev->mtu, 1500);
    EXPECT_EQ(dev->hard_header_len, 14);
    EXPECT_EQ(dev->addr_len, 6);
    EXPECT_EQ(memcmp(dev->dev_addr, testeth::mac, 6), 0);
    EXPECT_EQ(dev->broadcast[5], 0xFF);
    EXPECT_EQ(dev->type_trans, eth_type_trans);
    EXPECT_EQ(dev_base, dev);
    EXPECT_EQ(doubles::state().calls, std::vector<std::string>{"ip_mc_allhost"});

    // Adding a bound port again answers -4 and prints nothing, while an unknown name answers -13
    // and names the driver on the console.
    EXPECT_EQ(dev_ioctl(SIOCSIFADEV, const_cast<char*>("teth0")), -4);
    EXPECT_EQ(dev_ioctl(SIOCSIFADEV, const_cast<char*>("nosuch")), -13);
    EXPECT_EQ(console(), "IP: could not find driver nosuch\n");
}

TEST_F(Device, AFailedAddClosesTheChannelsItOpened) {
    testeth::Port& port = DeviceLayer::port("teth1");
    // The channels are opened before the hardware id is judged, so an id the layer cannot use
    // fails late. Comparing closed with channels shows that every channel opened was closed again,
    // in the same order.
    port.hwid = 6;
    EXPECT_EQ(dev_add("teth1"), -14);
    EXPECT_EQ(console(), "IP: dont know how to use driver teth1\n");
    EXPECT_EQ(port.closed, port.channels);
    EXPECT_EQ(dev_get("teth1"), nullptr);

    // port is a reference, so this assigns to the Port it already names. What counts is the
    // helper's reset, which keeps the hwid and the closed channels from leaking into the next
    // case.
    port = DeviceLayer::port("teth1");
    port.openResult = -1;
    EXPECT_EQ(dev_add("teth1"), -4);
    EXPECT_EQ(dev_get("teth1"), nullptr);

    port = DeviceLayer::port("teth1");
    // A driver with neither a hardware address nor a filter still binds, but as a bare IP link: no
    // link header to build or strip, ip_type_trans in place of the Ethernet function, and no
    // IFF_MULTICAST.
    port.hasAddress = false;
    port.hasFilter = false;
    device* dev = bind(port);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->hard_header_len, 0);
    EXPECT_EQ(dev->hard_header, nullptr);
    EXPECT_EQ(dev->type_trans, ip_type_trans);
    EXPECT_EQ(dev->flags, IFF_UP | IFF_RUNNING);
}

TEST_F(Device, WithoutPacketTypesAddAnswersNoMemory) {
    dev_remove_pack(&ipType);
    dev_remove_pack(&arpType);
    port("teth0");
    // Channels are opened per registered packet type. With both types removed there is nothing to
    // open, and the add fails with -8 although the port exists.
    EXPECT_EQ(dev_add("teth0"), -8);
}

// Interface ioctls -------------------------------------------------------------

TEST_F(Device, AddressesMasksAndTheLoopbackInterface) {
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    EXPECT_EQ(setAddress("teth0", SIOCSIFADDR, ip(10, 1, 2, 3)), 0);
    EXPECT_EQ(dev->pa_mask, ip(255, 0, 0, 0));
    EXPECT_EQ(dev->pa_brdaddr, ip(10, 255, 255, 255));
    EXPECT_EQ(getAddress("teth0", SIOCGIFADDR), ip(10, 1, 2, 3));
    EXPECT_EQ(setAddress("teth0", SIOCSIFNETMASK, ip(255, 0, 255, 0)), -14);
    EXPECT_EQ(setAddress("teth0", SIOCSIFNETMASK, ip(255, 255, 255, 0)), 0);
    EXPECT_EQ(getAddress("teth0", SIOCGIFNETMASK), ip(255, 255, 255, 0));
    EXPECT_EQ(setAddress("teth0", SIOCSIFBRDADDR, ip(10, 1, 2, 255)), 0);
    EXPECT_EQ(getAddress("teth0", SIOCGIFBRDADDR), ip(10, 1, 2, 255));
    EXPECT_EQ(setAddress("teth0", SIOCSIFDSTADDR, ip(10, 9, 9, 9)), 0);
    EXPECT_EQ(getAddress("teth0", SIOCGIFDSTADDR), ip(10, 9, 9, 9));
    // ip_my_addr reports the loopback interface's address, not that of an ordinary one, so it is 0
    // here although teth0 already has 10.1.2.3.
    EXPECT_EQ(ip_my_addr(), 0u);
    EXPECT_EQ(setAddress("teth0", SIOCSIFADDR, ip(127, 0, 0, 1)), 0);
    EXPECT_EQ(loopback_dev, dev);
    EXPECT_TRUE(dev->flags & IFF_LOOPBACK);
    EXPECT_EQ(ip_my_addr(), ip(127, 0, 0, 1));
    EXPECT_EQ(setAddress("nosuch", SIOCSIFADDR, ip(10, 1, 2, 3)), -13);
}

TEST_F(Device, TheIoctlTable) {
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    // The rows run in order on one device, so mtuAfter carries over: 1500 stays through the
    // refused values, 68 and 3800 are the accepted ends of the range, and 3800 then has to survive
    // every later command.
    struct Case {
        unsigned cmd;
        int value;
        int result;
        uint16_t mtuAfter;
    } cases[] = {
        {SIOCSIFMTU, 3801, -14, 1500}, {SIOCSIFMTU, 0, -14, 1500}, {SIOCSIFMTU, 67, -14, 1500},
        {SIOCSIFMTU, 68, 0, 68},       {SIOCSIFMTU, 3800, 0, 3800}, {SIOCSIFHWADDR, 0, -46, 3800},
        {SIOCSIFMAP, 0, -46, 3800},    {0x8911, 0, -14, 3800},      {0x891F, 0, -14, 3800},
        {0x8920, 0, -14, 3800},        {0x8970, 0, -14, 3800},      {0x11229, 0, -2, 3800},
        {0x11230, 0, -14, 3800},       {0x1234, 0, -14, 3800},
    };
    for (const Case& c : cases) {
        ifreq ifr = request("teth0");
        ifr.ifr_ifru.ifru_mtu = c.value;
        EXPECT_EQ(dev_ioctl(c.cmd, &ifr), c.result) << std::hex << c.cmd << " " << std::dec << c.value;
        EXPECT_EQ(dev->mtu, c.mtuAfter) << std::hex << c.cmd;
    }
    ifreq ifr = request("teth0");
    EXPECT_EQ(dev_ioctl(SIOCGIFMTU, &ifr), 0);
    EXPECT_EQ(ifr.ifr_ifru.ifru_mtu, 3800);
    // The metric is kept in 16 bits: 0x12345 goes in and 0x2345 comes back, with the high part cut
    // off without an error.
    ifr.ifr_ifru.ifru_metric = 0x12345;
    EXPECT_EQ(dev_ioctl(SIOCSIFMETRIC, &ifr), 0);
    EXPECT_EQ(dev_ioctl(SIOCGIFMETRIC, &ifr), 0);
    EXPECT_EQ(ifr.ifr_ifru.ifru_metric, 0x2345);
    EXPECT_EQ(dev_ioctl(SIOCGIFHWADDR, &ifr), 0);
    EXPECT_EQ(memcmp(ifr.ifr_ifrn.ifrn_hwaddr, testeth::mac, 6), 0);
    // The hardware address was written over the interface name, which shares its storage, so the
    // next call needs a fresh request to find teth0. The old command answers in the address field
    // instead and leaves the name alone.
    ifr = request("teth0");
    EXPECT_EQ(dev_ioctl(OLD_SIOCGIFHWADDR, &ifr), 0);
    EXPECT_EQ(ifr.ifr_ifru.ifru_addr.sa_family, 1);
    EXPECT_EQ(memcmp(ifr.ifr_ifru.ifru_addr.sa_data, testeth::mac, 6), 0);
}

TEST_F(Device, GetConfWritesWholeEntriesOfUpInterfaces) {
    bind(port("teth0"));
    setAddress("teth0", SIOCSIFADDR, ip(10, 0, 0, 5));
    ifreq entries[2];
    // The fill makes untouched bytes recognizable, which is how the last check tells that nothing
    // was written into the second entry.
    memset(entries, 0xCC, sizeof entries);
    // 40 bytes hold one 32-byte entry with 8 left over. The returned length counts whole entries
    // written, so it is 32 and not 40.
    ifconf ifc{40, {reinterpret_cast<char*>(entries)}};
    EXPECT_EQ(dev_ioctl(SIOCGIFCONF, &ifc), 0);
    EXPECT_EQ(ifc.ifc_len, 32);
    EXPECT_STREQ(entries[0].ifr_ifrn.ifrn_name, "teth0");
    uint32_t addr;
    memcpy(&addr, entries[0].ifr_ifru.ifru_addr.sa_data + 2, 4);
    EXPECT_EQ(addr, ip(10, 0, 0, 5));
    EXPECT_EQ(entries[1].ifr_ifrn.ifrn_name[0], char(0xCC));
}

std::vector<std::string> notified;
int arpNotifier(unsigned long event, void* dev) {
    notified.push_back("arp " + std::to_string(event) + " " + static_cast<device*>(dev)->name);
    return 0;
}
int stoppingNotifier(unsigned long, void*) {
    notified.push_back("stop");
    // The notifier chain looks at the low 16 bits of the result, where this is -32768, and a
    // negative answer ends the walk.
    return 0x8000;  // negative as a 16-bit value
}
int lateNotifier(unsigned long, void*) {
    notified.push_back("late");
    return 0;
}

TEST_F(Device, TakingAnInterfaceDownTellsTheNotifiersAndClearsIt) {
    notified.clear();
    // The third field is the priority. The ARP block is registered last but has 5 against 0 and
    // runs first. The two blocks with 0 keep their order of registration, so stop comes before
    // late and late is not reached.
    notifier_block late{lateNotifier, nullptr, 0}, stop{stoppingNotifier, nullptr, 0},
        arp{arpNotifier, nullptr, 5};
    register_netdevice_notifier(&stop);
    register_netdevice_notifier(&late);
    register_netdevice_notifier(&arp);
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    setAddress("teth0", SIOCSIFADDR, ip(10, 0, 0, 5));
    uint8_t group[6] = {0x01, 0x00, 0x5E, 0, 0, 1};
    dev_mc_add(dev, group, 6, 0);
    ifreq ifr = request("teth0");
    // The request leaves out IFF_UP, and that is what takes the interface down. The notifiers hear
    // event 2, then the address and the multicast list are cleared.
    ifr.ifr_ifru.ifru_flags = IFF_BROADCAST;
    EXPECT_EQ(dev_ioctl(SIOCSIFFLAGS, &ifr), 0);
    EXPECT_EQ(notified, (std::vector<std::string>{"arp 2 teth0", "stop"}));
    EXPECT_EQ(dev->pa_addr, 0u);
    EXPECT_EQ(dev->mc_count, 0);
    EXPECT_EQ(dev->mc_list, nullptr);
    EXPECT_EQ(unregister_netdevice_notifier(&late), 0);
    EXPECT_EQ(unregister_netdevice_notifier(&late), -2);
    // The blocks live on this function's stack and the chain holds pointers to them, so they have
    // to be out of it before the test returns.
    unregister_netdevice_notifier(&stop);
    unregister_netdevice_notifier(&arp);
    // A caller does not control every bit: 0xE000 is asked for and does not reach the device,
    // while IFF_RUNNING and IFF_MULTICAST are missing from the request and stay set.
    ifr.ifr_ifru.ifru_flags = IFF_UP | IFF_BROADCAST | 0xE000;
    EXPECT_EQ(dev_ioctl(SIOCSIFFLAGS, &ifr), 0);
    EXPECT_EQ(dev->flags, IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST);
}

TEST_F(Device, TheLinkMulticastListCountsUsersAndUploads) {
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    ifreq ifr = request("teth0");
    // The multicast ioctls want address family 0 with the link address at the start of sa_data.
    // Family 2, which request() fills in, is refused with -14, as the end of the test shows.
    ifr.ifr_ifru.ifru_addr.sa_family = 0;
    const uint8_t a[6] = {0x01, 0x00, 0x5E, 0, 0, 9}, b[6] = {0x01, 0x00, 0x5E, 0, 0, 7};
    memcpy(ifr.ifr_ifru.ifru_addr.sa_data, a, 6);
    EXPECT_EQ(dev_ioctl(SIOCADDMULTI, &ifr), 0);
    EXPECT_EQ(dev_ioctl(SIOCADDMULTI, &ifr), 0) << "newonly: no second user";
    dev_mc_add(dev, const_cast<uint8_t*>(b), 6, 0);
    dev_mc_add(dev, const_cast<uint8_t*>(b), 6, 0);
    EXPECT_EQ(dev->mc_count, 2);
    // Four adds gave two uploads: the filter is sent to the driver when the set of addresses
    // changes, not when a user count does.
    ASSERT_EQ(port.filterCounts, (std::vector<int>{1, 2}));
    std::vector<uint8_t> both(b, b + 6);
    both.insert(both.end(), a, a + 6);
    // The newest address comes first in the upload, so b stands ahead of a although it was added
    // second.
    EXPECT_EQ(port.filters.back(), both);
    dev_mc_delete(dev, const_cast<uint8_t*>(b), 6, 0);
    EXPECT_EQ(dev->mc_count, 2) << "b had two users";
    dev_mc_delete(dev, const_cast<uint8_t*>(b), 6, 0);
    // One delete is enough for a, since its repeated ioctl added no user. Had it counted as a
    // second one, mc_count would still be 1 and the upload with 0 addresses would be missing.
    EXPECT_EQ(dev_ioctl(SIOCDELMULTI, &ifr), 0);
    EXPECT_EQ(dev->mc_count, 0);
    EXPECT_EQ(port.filterCounts, (std::vector<int>{1, 2, 1, 0}));
    ifr.ifr_ifru.ifru_addr.sa_family = 2;
    EXPECT_EQ(dev_ioctl(SIOCADDMULTI, &ifr), -14);
    dev->flags |= IFF_PROMISC;
    dev_mc_upload(dev);
    // In promiscuous mode the driver gets a count of -1 in place of a list.
    EXPECT_EQ(port.filterCounts.back(), -1);
}

// Address classes -------------------------------------------------------------

TEST_F(Device, AddressClasses) {
    EXPECT_EQ(ip_chk_addr(ip(10, 0, 0, 1)), 0) << "no interface";
    EXPECT_EQ(ip_get_mask(ip(172, 16, 1, 1)), ip(255, 255, 0, 0));
    EXPECT_EQ(ip_get_mask(ip(192, 168, 1, 1)), ip(255, 255, 255, 0));
    EXPECT_EQ(ip_get_mask(ip(224, 0, 0, 1)), 0u);
    EXPECT_EQ(ip_get_mask(0), 0u);
    device* dev = bind(port("teth0"));
    EXPECT_EQ(ip_chk_addr(ip(8, 8, 8, 8)), IS_MYADDR) << "an up interface without address takes all";
    setAddress("teth0", SIOCSIFADDR, ip(172, 16, 1, 5));
    setAddress("teth0", SIOCSIFNETMASK, ip(255, 255, 255, 0));
    setAddress("teth0", SIOCSIFBRDADDR, ip(172, 16, 1, 255));
    dev->flags |= IFF_BROADCAST;
    struct Case {
        uint32_t addr;
        int kind;
    } cases[] = {
        {0, IS_BROADCAST},
        {0xFFFFFFFF, IS_BROADCAST},
        {ip(127, 255, 255, 255), IS_BROADCAST},
        {ip(127, 0, 0, 1), IS_MYADDR},
        {ip(127, 9, 9, 9), IS_MYADDR},
        {ip(172, 16, 1, 5), IS_MYADDR},
        {ip(172, 16, 1, 255), IS_BROADCAST},
        {ip(172, 16, 1, 0), IS_BROADCAST},
        {ip(172, 16, 255, 255), IS_BROADCAST},
        {ip(172, 16, 0, 0), IS_BROADCAST},
        {ip(172, 16, 1, 6), 0},
        {ip(172, 16, 2, 255), 0},
        {ip(224, 0, 0, 1), IS_MULTICAST},
        {ip(239, 1, 2, 3), IS_MULTICAST},
        {ip(240, 0, 0, 1), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ip_chk_addr(c.addr), c.kind) << std::hex << c.addr;
    EXPECT_EQ(ip_dev_check(ip(172, 16, 1, 77)), dev);
    EXPECT_EQ(ip_dev_check(ip(172, 16, 2, 77)), nullptr);
    dev->flags |= IFF_POINTOPOINT;
    setAddress("teth0", SIOCSIFDSTADDR, ip(10, 0, 0, 1));
    EXPECT_EQ(ip_dev_check(ip(10, 0, 0, 1)), dev);
    EXPECT_EQ(ip_dev_check(ip(172, 16, 1, 77)), nullptr);
}

// The Ethernet header -----------------------------------------------------------

TEST_F(Device, EthernetHeaders) {
    device* dev = bind(port("teth0"));
    unsigned char header[16] = {};
    const uint8_t peer[6] = {0x02, 1, 2, 3, 4, 5};
    EXPECT_EQ(eth_header(header, dev, ETH_P_IP, const_cast<uint8_t*>(peer), nullptr, 0, nullptr), 14);
    EXPECT_EQ(memcmp(header, peer, 6), 0);
    EXPECT_EQ(memcmp(header + 6, testeth::mac, 6), 0);
    EXPECT_EQ(header[12], 0x08);
    EXPECT_EQ(header[13], 0x00);
    // A negative length says that the header is built but lacks its destination. For ETH_P_802_3
    // the last two bytes carry the payload length in place of a type: 300 is stored as 0x01, 0x2C.
    EXPECT_EQ(eth_header(header, dev, ETH_P_802_3, nullptr, nullptr, 300, nullptr), -14);
    EXPECT_EQ(header[12] << 8 | header[13], 300);
    dev->flags |= IFF_LOOPBACK;
    EXPECT_EQ(eth_header(header, dev, ETH_P_IP, const_cast<uint8_t*>(peer), nullptr, 0, nullptr), 14);
    EXPECT_EQ(header[0] | header[5], 0);
    dev->flags &= uint16_t(~IFF_LOOPBACK);

    // Completing through ARP.
    header[12] = 0x08;
    header[13] = 0x00;
    EXPECT_EQ(eth_rebuild_header(header, dev, ip(10, 0, 0, 9), nullptr), 0);
    EXPECT_EQ(header[5], 0x99) << "ARP's answer is the destination";
    doubles::state().arpResolves = false;
    // The answer 1 means that the header is still incomplete and the frame must not be sent yet.
    EXPECT_EQ(eth_rebuild_header(header, dev, ip(10, 0, 0, 9), nullptr), 1);
    header[12] = 0x12;
    header[13] = 0x34;
    // Clearing the source shows that a type ARP cannot resolve still gets the device's own address
    // filled in. The printed 13330 is 0x3412, the bytes 0x12 0x34 read as a little-endian number.
    memset(header + 6, 0, 6);
    EXPECT_EQ(eth_rebuild_header(header, dev, 0, nullptr), 0);
    EXPECT_EQ(console(), "eth_rebuild_header: Don't know how to resolve type 13330 addresses?\n");
    EXPECT_EQ(memcmp(header + 6, testeth::mac, 6), 0);
}

TEST_F(Device, TypeTranslation) {
    device* dev = bind(port("teth0"));
    const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, group[6] = {0x01, 0, 0x5E, 0, 0, 1},
                  other[6] = {0x02, 9, 9, 9, 9, 9};
    // Values below 1536 are lengths, and then the two bytes behind the header decide: 0xFFFF means
    // raw 802.3, others 802.2. At 1536 the field is already a type, whatever follows. A foreign
    // destination is recognized in promiscuous mode alone; otherwise the frame counts as the
    // host's own.
    struct Case {
        const uint8_t* dest;
        uint16_t type;
        uint8_t after[2];  // the two bytes behind the header
        bool promisc;
        uint8_t pktType;
        uint16_t result;
    } cases[] = {
        {testeth::mac, 0x0800, {0, 0}, false, PACKET_HOST, 0x0800},
        {bcast, 0x0806, {0, 0}, false, PACKET_BROADCAST, 0x0806},
        {group, 0x0800, {0, 0}, false, PACKET_MULTICAST, 0x0800},
        {other, 0x0800, {0, 0}, true, PACKET_OTHERHOST, 0x0800},
        {other, 0x0800, {0, 0}, false, PACKET_HOST, 0x0800},
        {testeth::mac, 1500, {0xFF, 0xFF}, false, PACKET_HOST, ETH_P_802_3},
        {testeth::mac, 1500, {0xAA, 0xAA}, false, PACKET_HOST, ETH_P_802_2},
        {testeth::mac, 1536, {0xFF, 0xFF}, false, PACKET_HOST, 1536},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = frame(c.type, 20, c.dest);
        f[14] = c.after[0];
        f[15] = c.after[1];
        sk_buff skb{};
        NetMsg msg{};
        msg.data = f.data();
        skb.msgbuf = &msg;
        dev->flags = uint16_t(c.promisc ? dev->flags | IFF_PROMISC : dev->flags & ~IFF_PROMISC);
        EXPECT_EQ(eth_type_trans(&skb, dev), net16(c.result)) << c.type;
        EXPECT_EQ(skb.pkt_type, c.pktType) << c.type;
    }
}

// Receiving ----------------------------------------------------------------------

struct Burst {
    testeth::Port* port;
    int frames;
};

// All frames arrive within one signal, so they pile up in the backlog before anything is handed to
// the protocols. Received one by one, they would not fill it.
void putBurst(void* info) {
    auto* burst = static_cast<Burst*>(info);
    for (int i = 0; i < burst->frames; ++i)
        testeth::receive(*burst->port, Device::frame(ETH_P_IP, 46));
}

TEST_F(Device, TheBacklogHolds89FramesAndDropsUntilItEmpties) {
    testeth::Port& port = DeviceLayer::port("teth0");
    bind(port);
    Burst burst{&port, 100};
    inSignal(putBurst, &burst);
    // Of the 100 frames 89 are kept and 11 dropped. The counts below show that the dropped ones
    // gave back their buffers too.
    EXPECT_EQ(received.size(), 89u);
    EXPECT_EQ(port.buffersOut, 0) << "every driver buffer went back";
    EXPECT_EQ(dev_pool_counts().mediumFree, 176);
    EXPECT_EQ(net_skbcount, 0u);
    received.clear();
    burst.frames = 3;
    inSignal(putBurst, &burst);
    EXPECT_EQ(received.size(), 3u) << "a frame to an empty backlog ends the dropping";
}

TEST_F(Device, EveryMatchingTypeGetsTheFrameAndUnknownTypesAreDiscarded) {
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    packet_type all{net16(ETH_P_ALL), nullptr, recordingHandler, const_cast<char*>("all"), nullptr, nullptr};
    // dev + 1 is just an address that differs from the bound device. It is compared and not
    // followed, and it keeps this type from matching although its protocol does.
    packet_type elsewhere{net16(ETH_P_IP), dev + 1, recordingHandler, const_cast<char*>("other"), nullptr, nullptr};
    dev_add_pack(&all);
    dev_add_pack(&elsewhere);
    testeth::receive(port, frame(ETH_P_IP, 46));
    EXPECT_EQ(received, (std::vector<std::string>{"all", "ip"}));
    received.clear();
    testeth::receive(port, frame(ETH_P_ARP, 46));
    EXPECT_EQ(received, (std::vector<std::string>{"all", "arp"}));
    // Besides being on the stack, the catch-all type would accept the unknown protocol and keep
    // the discard path from being reached.
    dev_remove_pack(&all);
    dev_remove_pack(&elsewhere);
    testeth::receive(port, frame(0x88CC, 46));
    EXPECT_EQ(console(), "Discarding message, no handler\n");
    EXPECT_EQ(net_skbcount, 0u);
    EXPECT_EQ(in_net_bh(), 0);
}

sk_buff* seen;
unsigned seenLen;
// Unlike recordingHandler this one does not free the frame, so the test can inspect it afterwards
// and has to free it itself.
int keepingHandler(sk_buff* skb, device*, packet_type*) {
    seen = skb;
    seenLen = skb->len;
    return 0;
}

TEST_F(Device, AReceivedFrameIsCopiedIntoAPoolBuffer) {
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    ipType.func = keepingHandler;
    std::vector<uint8_t> f = frame(ETH_P_IP, 300);
    f[14] = 0x45;
    testeth::receive(port, f);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->dev, dev);
    EXPECT_EQ(seenLen, 300u);
    // mem_len is the whole frame, 14 + 300, and len the part behind the link header. At 314 bytes
    // the copy needs a medium buffer, hence 175 free.
    EXPECT_EQ(seen->mem_len, 314u);
    EXPECT_EQ(seen->h.raw, seen->msgbuf->data + 14);
    EXPECT_EQ(seen->h.raw[0], 0x45);
    EXPECT_EQ(seen->free, FREE_AFTER);
    EXPECT_EQ(dev_pool_counts().mediumFree, 175);
    EXPECT_EQ(port.buffersOut, 0);
    kfree_skb(seen, 1);
    seen = nullptr;
}

// Sending -------------------------------------------------------------------------

TEST_F(Device, AFrameGoesStraightToTheDriver) {
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    dev_queue_xmit(outgoing(60, 0x11), dev, 0);
    ASSERT_EQ(port.sent.size(), 1u);
    EXPECT_EQ(port.sent[0], std::vector<uint8_t>(60, 0x11));
    EXPECT_EQ(dev->t_busy, 0u);
    EXPECT_EQ(dev->mqueue, 0);
    EXPECT_EQ(net_skbcount, 0u);
    // The pool buffer is free before the driver has completed, because the data was copied into a
    // driver buffer. That one stays out until complete().
    EXPECT_EQ(dev_pool_counts().smallFree, 512);
    testeth::complete(port);
    EXPECT_EQ(port.buffersOut, 0);

    // A frame without its link header asks ARP first.
    sk_buff* skb = outgoing(60, 0);
    skb->arp = 0;
    skb->msgbuf->data[12] = 0x08;
    skb->msgbuf->data[13] = 0x00;
    doubles::state().arpResolves = false;
    dev_queue_xmit(skb, dev, 0);
    EXPECT_EQ(port.sent.size(), 1u) << "ARP keeps the frame";
    EXPECT_EQ(doubles::state().calls.back(), "arp_find");
    // ARP is only a double here and does not really take the frame, so the test has to unlock and
    // free it in its place.
    skb_device_unlock(skb);
    kfree_skb(skb, 0);

    dev_queue_xmit(outgoing(60, 0x22), nullptr, 0);
    EXPECT_EQ(console(), "dev: dev_queue_xmit: dev = NULL\n");
}

TEST_F(Device, ARefusedFrameWaitsAndFramesLeaveOnePerCompletion) {
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    port.sendResult = -1;
    dev_queue_xmit(outgoing(60, 1), dev, 1);
    EXPECT_EQ(dev->t_busy, 1u);
    EXPECT_EQ(port.buffersOut, 0) << "the refused driver buffer went back";
    port.sendResult = 0;
    // The driver would accept frames again, but t_busy is still set, so this frame and the next
    // two queue without a send being tried.
    dev_queue_xmit(outgoing(60, 2), dev, 2);
    dev_queue_xmit(outgoing(60, 3), dev, 0);
    dev_queue_xmit(outgoing(60, 4), dev, 7);
    EXPECT_EQ(console(), "bad priority in dev_queue_xmit.\n");
    EXPECT_TRUE(port.sent.empty()) << "while busy frames only queue";
    // The driver's wake-up pumps one frame, each completion one more,
    // queue 0 first.
    dev->nu->wakeUpFunc(dev->nu->wakeUpData1);
    for (int i = 0; i < 3; ++i)
        testeth::complete(port);
    // Frame 3 leaves first from queue 0. Frame 4, whose priority 7 is out of range, was put in
    // queue 1 behind frame 1, and frame 2 in queue 2 goes last: 3, 1, 4, 2.
    ASSERT_EQ(port.sent.size(), 4u);
    EXPECT_EQ(port.sent[0][0], 3);
    EXPECT_EQ(port.sent[1][0], 1);
    EXPECT_EQ(port.sent[2][0], 4);
    EXPECT_EQ(port.sent[3][0], 2);
    // The fourth frame is still with the driver. Only its completion, which finds nothing more to
    // send, clears the busy mark.
    EXPECT_EQ(dev->t_busy, 1u);
    testeth::complete(port);
    EXPECT_EQ(dev->t_busy, 0u) << "all queues empty";
    EXPECT_EQ(net_skbcount, 0u);
    EXPECT_EQ(dev->mqueue, 0);
}

TEST_F(Device, WithoutADriverBufferTheFrameStaysFirst) {
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    port.hasBuffers = false;
    dev_queue_xmit(outgoing(60, 1), dev, 1);
    // Unlike a refused send, a missing driver buffer does not mark the device busy, so a later
    // dev_tint can try again without a wake-up.
    EXPECT_EQ(dev->t_busy, 0u);
    EXPECT_EQ(skb_peek(&dev->buffs[1])->msgbuf->data[0], 1);
    dev_tint(dev);
    EXPECT_EQ(console(), "leaving gruuk\n");
    port.hasBuffers = true;
    dev_tint(dev);
    EXPECT_EQ(port.sent.size(), 1u);
    testeth::complete(port);
    EXPECT_EQ(net_skbcount, 0u);
}

TEST_F(Device, MoreThan49DroppableFramesArePurged) {
    testeth::Port& port = DeviceLayer::port("teth0");
    device* dev = bind(port);
    port.sendResult = -1;
    dev_queue_xmit(outgoing(60, 0), dev, 0);
    sk_buff* owned = outgoing(60, 0);
    owned->free = FREE_KEEP;  // a sock's frame: never purged
    dev_queue_xmit(owned, dev, 2);
    // i % 3 spreads the frames over all three queues, so the purge has to go through each. With
    // the first frame that makes 50 droppable ones; the owned frame is not in mqueue but is the
    // 51st in net_skbcount.
    for (int i = 1; i < 50; ++i)
        dev_queue_xmit(outgoing(60, uint8_t(i)), dev, i % 3);
    EXPECT_EQ(dev->mqueue, 50);
    EXPECT_EQ(net_skbcount, 51u);
    dev_queue_xmit(outgoing(60, 99), dev, 1);
    // The limit is checked before the new frame is queued: 50 is over 49, all 50 are released,
    // then frame 99 goes in. It and the owned frame remain.
    EXPECT_EQ(dev->mqueue, 1);
    EXPECT_EQ(net_skbcount, 2u) << "the purged frames went back";
    EXPECT_EQ(skb_peek(&dev->buffs[2]), owned);
    EXPECT_EQ(skb_peek(&dev->buffs[1])->msgbuf->data[0], 99);
    // Closing the interface releases the droppable frame and unlinks the owned one.
    dev_close(dev);
    EXPECT_EQ(net_skbcount, 1u);
    EXPECT_EQ(owned->next, nullptr);
    EXPECT_EQ(dev->t_busy, 0u);
    owned->free = FREE_AFTER;
    kfree_skb(owned, 0);
}

}  // namespace
