// "lo": channels by Ethernet type, synchronous delivery inside the send,
// its 50 buffers, and its binding through the device layer.
#include <string.h>
#include "net/linux/include/netdevice.h"
#include "net/linux/tests/MinbootStackFixture.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// One channel as the tests see it: the NetUser registered with "lo", copies of the frames it
// received, and the number of sent messages handed back. open() stores this object's own address
// in userRef, so a Client must stay where it is while its channel is open.
struct Client {
    NetUser user{};
    std::vector<std::vector<uint8_t>> got;
    int sentBack = 0;
};

void onReceive(NetMsg* msg, void* ref) {
    // The bytes are copied out first, because the next line returns the buffer and the driver may
    // then reuse it.
    static_cast<Client*>(ref)->got.emplace_back(msg->data, msg->data + msg->len);
    msg->deallocate(msg);
}
void onSent(void* ref, NetMsg* msg) {
    // Each finished send passes through here whether or not a channel took the frame, so sentBack
    // counts completions, not deliveries.
    ++static_cast<Client*>(ref)->sentBack;
    msg->deallocate(msg);
}

class Loopback : public MinbootStack {
protected:
    KoralDriver* lo = nullptr;

    void SetUp() override {
        MinbootStack::SetUp();
        lo = Koral_driverLookup("lo");
        ASSERT_NE(lo, nullptr);
        lo->init();  // a fresh pool and user list for each test
    }

    void open(Client& c, uint16_t type) {
        c.user.rxHandler = onReceive;
        c.user.txHandler = onSent;
        c.user.userRef = &c;
        c.user.proto = net16(type);
        // A successful open answers with the NetUser's address cut down to an int, and close()
        // later takes the same value as its handle.
        ASSERT_EQ(lo->open(0, nullptr, nullptr, &c.user), int(reinterpret_cast<intptr_t>(&c.user)));
    }

    // Builds a 60-byte frame whose bytes all hold fill, except 12 and 13, which carry the Ethernet
    // type high byte first: ETH_P_ARP, 0x0806, becomes 8 and 6. The allocation is not checked, so
    // a pool buffer must be free.
    static NetMsg* frame(NetUser& from, uint16_t type, uint8_t fill) {
        NetMsg* msg = from.allocate(60);
        msg->len = 60;
        memset(msg->data, fill, 60);
        msg->data[12] = uint8_t(type >> 8);
        msg->data[13] = uint8_t(type);
        return msg;
    }
};

TEST_F(Loopback, AFrameReachesTheChannelOfItsTypeInsideTheSend) {
    Client ip, arp;
    open(ip, ETH_P_IP);
    open(arp, ETH_P_ARP);
    EXPECT_EQ(ip.user.mtu, 4082u);
    EXPECT_EQ(ip.user.arp_hwid, 1u);
    EXPECT_EQ(ip.user.netAddrLen, 6u);
    // The frame leaves on the IP channel but carries the ARP type, so the type alone picks the
    // receiver. No clock step lies between this call and the checks, which therefore hold only if
    // delivery and completion both happen inside the send.
    EXPECT_EQ(ip.user.sendMsg(&ip.user, frame(ip.user, ETH_P_ARP, 7)), 0);
    ASSERT_EQ(arp.got.size(), 1u);
    EXPECT_EQ(arp.got[0].size(), 60u);
    EXPECT_EQ(arp.got[0][0], 7);
    EXPECT_TRUE(ip.got.empty());
    EXPECT_EQ(ip.sentBack, 1);
    // No channel for the type: the copy goes back, the send still succeeds.
    EXPECT_EQ(ip.user.sendMsg(&ip.user, frame(ip.user, 0x86DD, 1)), 0);
    EXPECT_EQ(ip.sentBack, 2);
    // 50 buffers, all back on the free list.
    std::vector<NetMsg*> all;
    // Taking buffers until null counts the free list. It reaches 50 only if the two frames sent
    // above, and the copies made of them, have all come back.
    while (NetMsg* msg = ip.user.allocate(10))
        all.push_back(msg);
    EXPECT_EQ(all.size(), 50u);
    for (NetMsg* msg : all)
        msg->deallocate(msg);
}

TEST_F(Loopback, WithoutBuffersTheFrameIsDroppedAndTheSendSucceeds) {
    Client ip;
    open(ip, ETH_P_IP);
    std::vector<NetMsg*> all;
    // Takes all 50 buffers, so the driver finds none for its copy of the frame.
    for (int i = 0; i < 50; ++i)
        all.push_back(ip.user.allocate(10));
    clearConsole();
    NetMsg outside{};
    uint8_t bytes[60] = {};
    outside.data = bytes;
    outside.len = 60;
    // The message lives on the stack and belongs to no pool, yet onSent still calls deallocate on
    // it, so the pointer must be set and must do nothing.
    outside.deallocate = [](NetMsg*) {};
    EXPECT_EQ(ip.user.sendMsg(&ip.user, &outside), 0);
    EXPECT_EQ(console(), "lo:Out of Buffers\nlo: Memory squeeze, deferring packet.\n");
    EXPECT_TRUE(ip.got.empty());
    EXPECT_EQ(ip.sentBack, 1);
    // A null message is refused with -1, unlike the dropped frame above, which still counts as a
    // successful send.
    EXPECT_EQ(ip.user.sendMsg(&ip.user, nullptr), -1);
    for (NetMsg* msg : all)
        msg->deallocate(msg);
}

TEST_F(Loopback, ChannelsAreReplacedByTypeAndClosed) {
    Client first, second, arp;
    open(first, ETH_P_IP);
    open(arp, ETH_P_ARP);
    // A second open for the IP type takes over from first: the ARP channel still follows it in the
    // list, and the next IP frame reaches second only.
    open(second, ETH_P_IP);
    EXPECT_EQ(lo->open(1, nullptr, nullptr, &second.user), -2);
    EXPECT_EQ(lo->control(0, 100, nullptr), -1);
    EXPECT_EQ(second.user.next, &arp.user) << "the new channel takes the old one's place";
    arp.user.sendMsg(&arp.user, frame(arp.user, ETH_P_IP, 3));
    EXPECT_TRUE(first.got.empty());
    EXPECT_EQ(second.got.size(), 1u);
    EXPECT_EQ(lo->close(int(reinterpret_cast<intptr_t>(&second.user))), 0);
    // With the IP channel closed this frame has no receiver, so second keeps the one frame it
    // already had.
    arp.user.sendMsg(&arp.user, frame(arp.user, ETH_P_IP, 3));
    EXPECT_EQ(second.got.size(), 1u);
}

// A global, since the packet handler is given no reference to the test; the test sets it to zero
// before sending.
int arpFrames;
int countArp(sk_buff* skb, device*, packet_type*) {
    ++arpFrames;
    // The handler owns the buffer it is given. Without this call net_skbcount would not return to
    // zero at the end of the test.
    kfree_skb(skb, 1);
    return 0;
}

void sendThroughLo(void*) {
    device* dev = dev_get("lo");
    sk_buff* skb = alloc_skb();
    skb->msgbuf = dev_allocate(60);
    skb->len = skb->mem_len = 60;
    skb->free = FREE_AFTER;
    skb->arp = 1;
    const uint8_t none[6] = {};
    // The 46 bytes of payload and the 14 of the Ethernet header make up the 60 bytes allocated
    // above.
    dev->hard_header(skb->msgbuf->data, dev, ETH_P_ARP, const_cast<uint8_t*>(none), nullptr, 46, skb);
    dev_queue_xmit(skb, dev, 0);
}

TEST_F(Loopback, BoundByTheDeviceLayerItIsTheLoopbackInterface) {
    packet_type arpType{net16(ETH_P_ARP), nullptr, countArp, nullptr, nullptr, nullptr};
    packet_type ipType{net16(ETH_P_IP), nullptr, countArp, nullptr, nullptr, nullptr};
    dev_add_pack(&arpType);
    dev_add_pack(&ipType);
    ASSERT_EQ(dev_ioctl(SIOCSIFADEV, const_cast<char*>("lo")), 0);
    device* dev = dev_get("lo");
    EXPECT_EQ(dev->mtu, 4082);
    ifreq ifr{};
    strcpy(ifr.ifr_ifrn.ifrn_name, "lo");
    ifr.ifr_ifru.ifru_addr.sa_family = 2;
    const uint8_t local[4] = {127, 0, 0, 1};
    // In an Internet address the first two bytes of sa_data are the port, so the IP address starts
    // at offset 2.
    memcpy(ifr.ifr_ifru.ifru_addr.sa_data + 2, local, 4);
    ASSERT_EQ(dev_ioctl(SIOCSIFADDR, &ifr), 0);
    EXPECT_EQ(loopback_dev, dev);
    arpFrames = 0;
    // The send runs inside a signal, and by the time inSignal returns the frame must have come
    // back up through the device layer. The checks after it make sure that nothing stays behind:
    // no busy transmitter, no live sk_buff and a full small pool.
    inSignal(sendThroughLo, nullptr);
    EXPECT_EQ(arpFrames, 1);
    EXPECT_EQ(dev->t_busy, 0u);
    EXPECT_EQ(net_skbcount, 0u);
    EXPECT_EQ(dev_pool_counts().smallFree, 512);
}

}  // namespace
