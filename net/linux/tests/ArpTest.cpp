// ARP on the device layer: answers, learning, the waiting frame, the
// request timer and sweep, published entries, the ioctls and bad frames.
#include "net/linux/include/arp.h"
#include "net/linux/include/route.h"
#include "net/linux/tests/DeviceFixture.h"

namespace {

// Every frame that receive() builds carries this address as its link source, the same one the
// tests put in the ARP body as the sender. proxyMac stands for addresses entered by ioctl, so an
// entry's bytes show whether it was learnt or set.
const uint8_t peerMac[6] = {0x02, 0xAA, 0, 0, 0, 9};
const uint8_t proxyMac[6] = {0x02, 0xBB, 0, 0, 0, 1};
const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

using Bytes = std::vector<uint8_t>;

// Builds the 28-byte ARP body: 8 fixed bytes, then sender MAC at 8, sender IP at 14, target MAC at
// 18 and target IP at 24. The IPs are copied as they lie in memory, so they must already be in
// network order. Only the low byte of the opcode is kept.
Bytes arpBody(uint16_t op, const uint8_t* sha, uint32_t sip, const uint8_t* tha, uint32_t tip) {
    Bytes b = {0, 1, 8, 0, 6, 4, 0, uint8_t(op)};
    b.insert(b.end(), sha, sha + 6);
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&sip), reinterpret_cast<uint8_t*>(&sip) + 4);
    b.insert(b.end(), tha, tha + 6);
    b.insert(b.end(), reinterpret_cast<uint8_t*>(&tip), reinterpret_cast<uint8_t*>(&tip) + 4);
    return b;
}

// Puts the 14-byte Ethernet header before the body, type high byte first. A body offset therefore
// grows by 14 in the frame: the opcode's low byte moves from 7 to 21.
Bytes withLinkHeader(const uint8_t* dest, const uint8_t* src, uint16_t type, const Bytes& body) {
    Bytes f(dest, dest + 6);
    f.insert(f.end(), src, src + 6);
    f.push_back(uint8_t(type >> 8));
    f.push_back(uint8_t(type));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

class Arp : public DeviceLayer {
protected:
    testeth::Port* eth = nullptr;
    device* dev = nullptr;
    const uint32_t self = ip(10, 0, 0, 5);
    const uint32_t peer = ip(10, 0, 0, 9);

    void SetUp() override {
        DeviceLayer::SetUp();
        // The interface needs its address, mask and network route before a test runs: SIOCSARP for
        // an address that no route covers is refused, as IoctlErrors shows.
        ip_rt_init();
        eth = &port("teth0");
        dev = bind(*eth);
        setAddress("teth0", SIOCSIFADDR, self);
        setAddress("teth0", SIOCSIFNETMASK, ip(255, 255, 255, 0));
        ip_rt_add(0, ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0, dev, 0, 0);
    }
    void TearDown() override {
        // The routing table is global, so routes left here would reach the next test. The loop
        // ends only because rt_del takes out the head entry. It runs before the base teardown
        // because routes point to devices.
        while (rt_base)
            rt_del(rt_base->rt_dst, nullptr);
        DeviceLayer::TearDown();
    }

    void receive(const Bytes& body, const uint8_t* dest = bcast) {
        testeth::receive(*eth, withLinkHeader(dest, peerMac, ETH_P_ARP, body));
    }

    // An IP frame for `hop` whose link header ARP completes.
    sk_buff* ipFrame(uint32_t hop, uint8_t seed) {
        sk_buff* skb = alloc_skb();
        skb->msgbuf = dev_allocate(60);
        memset(skb->msgbuf->data, seed, 60);
        // The null destination leaves the link header unfinished for ARP to complete. The length
        // 46 is the 60-byte frame less its 14-byte header, and the seed stays in the bytes behind
        // the header.
        dev->hard_header(skb->msgbuf->data, dev, ETH_P_IP, nullptr, nullptr, 46, skb);
        skb->len = skb->mem_len = 60;
        skb->free = FREE_AFTER;
        skb->raddr = hop;
        return skb;
    }

    // The IP addresses go 2 bytes into sa_data because a sockaddr_in keeps its port there. Without
    // a mac the hardware address stays zero, which suits lookups and deletions.
    static arpreq request(uint32_t addr, unsigned flags = 0, const uint8_t* mac = nullptr, uint32_t mask = 0) {
        arpreq r{};
        r.arp_pa.sa_family = 2;
        memcpy(r.arp_pa.sa_data + 2, &addr, 4);
        r.arp_ha.sa_family = 1;
        if (mac)
            memcpy(r.arp_ha.sa_data, mac, 6);
        r.arp_flags = int(flags);
        r.arp_netmask.sa_family = 2;
        memcpy(r.arp_netmask.sa_data + 2, &mask, 4);
        return r;
    }
    // The learnt link address, or empty when there is no entry.
    static Bytes learnt(uint32_t addr) {
        arpreq r = request(addr);
        // arp_ioctl fills in r.arp_ha on success. The lookup also finds a published netmask entry
        // that covers addr, not just entries learnt from frames.
        if (arp_ioctl(SIOCGARP, &r) != 0)
            return {};
        return Bytes(r.arp_ha.sa_data, r.arp_ha.sa_data + 6);
    }
    // Counts over everything in eth->sent, so the number grows through a test until the test
    // clears that list. A full ARP frame has 14 + 28 = 42 bytes, with the target IP at 14 + 24 =
    // 38.
    size_t requestsFor(uint32_t addr) const {
        size_t n = 0;
        for (const Bytes& f : eth->sent)
            if (f.size() >= 42 && f[21] == ARPOP_REQUEST && memcmp(&f[38], &addr, 4) == 0)
                ++n;
        return n;
    }
    void completeAll() {
        // Finishes each frame the port still holds. Tests call it before they expect net_skbcount
        // to reach 0 and before they end.
        while (!eth->inFlight.empty())
            testeth::complete(*eth);
    }
};

TEST_F(Arp, ARequestForOurAddressIsAnsweredAndTheSenderLearnt) {
    receive(arpBody(ARPOP_REQUEST, peerMac, peer, bcast, self));
    ASSERT_EQ(eth->sent.size(), 1u);
    // The reply swaps the two ends: our MAC and IP become the sender, and the asker becomes both
    // the target and the link destination.
    Bytes expected = withLinkHeader(peerMac, testeth::mac, ETH_P_ARP,
                                    arpBody(ARPOP_REPLY, testeth::mac, self, peerMac, peer));
    EXPECT_EQ(eth->sent[0], expected);
    EXPECT_EQ(learnt(peer), Bytes(peerMac, peerMac + 6));
    arpreq r = request(peer);
    ASSERT_EQ(arp_ioctl(SIOCGARP, &r), 0);
    // Exactly ATF_COM: a learnt entry is complete, but neither permanent nor published.
    EXPECT_EQ(r.arp_flags, int(ATF_COM));
    EXPECT_EQ(r.arp_ha.sa_family, 1);
    completeAll();
}

TEST_F(Arp, ARequestForAnotherHostTeachesNothing) {
    receive(arpBody(ARPOP_REQUEST, peerMac, peer, bcast, ip(10, 0, 0, 77)));
    EXPECT_TRUE(eth->sent.empty());
    EXPECT_TRUE(learnt(peer).empty());
    receive(arpBody(ARPOP_REPLY, peerMac, peer, testeth::mac, ip(10, 0, 0, 77)));
    EXPECT_TRUE(learnt(peer).empty()) << "a reply to someone else";
    // A loopback target gets no answer either, even when asked for from the wire.
    receive(arpBody(ARPOP_REQUEST, peerMac, peer, bcast, ip(127, 0, 0, 1)));
    EXPECT_TRUE(eth->sent.empty());
    EXPECT_EQ(net_skbcount, 0u);
}

TEST_F(Arp, BadFramesAreDroppedUnanswered) {
    struct Case {
        const char* what;
        size_t bodyLength;
        int patchAt;
        uint8_t value;
    } cases[] = {
        {"20-byte body", 20, -1, 0},
        {"27-byte body", 27, -1, 0},
        {"hardware type 6", 28, 1, 6},
        {"protocol 0x0806", 28, 3, 6},
        {"hardware length 4", 28, 4, 4},
        {"protocol length 6", 28, 5, 6},
    };
    for (const Case& c : cases) {
        Bytes body = arpBody(ARPOP_REQUEST, peerMac, peer, bcast, self);
        // The length is cut before the patch. Cases that patch keep all 28 bytes, so patchAt stays
        // in range.
        body.resize(c.bodyLength);
        if (c.patchAt >= 0)
            body[size_t(c.patchAt)] = c.value;
        receive(body);
        EXPECT_TRUE(eth->sent.empty()) << c.what;
        EXPECT_TRUE(learnt(peer).empty()) << c.what;
    }
    // The frame is now the valid one that the first test sees answered, so only the interface flag
    // can be what stops it.
    dev->flags |= IFF_NOARP;
    receive(arpBody(ARPOP_REQUEST, peerMac, peer, bcast, self));
    EXPECT_TRUE(eth->sent.empty()) << "no-ARP interface";
    EXPECT_EQ(net_skbcount, 0u);
    EXPECT_EQ(console(), "");
}

TEST_F(Arp, OnlyTheLatestWaitingFrameLeavesWhenTheReplyComes) {
    dev_queue_xmit(ipFrame(peer, 1), dev, 0);
    // This frame finds the entry still waiting: it takes the place of the first frame and causes
    // no second request.
    dev_queue_xmit(ipFrame(peer, 2), dev, 0);
    EXPECT_EQ(requestsFor(peer), 1u) << "one request per new entry";
    EXPECT_EQ(net_skbcount, 1u) << "the first frame went back";
    completeAll();
    eth->sent.clear();
    receive(arpBody(ARPOP_REPLY, peerMac, peer, testeth::mac, self), testeth::mac);
    ASSERT_EQ(eth->sent.size(), 1u);
    EXPECT_EQ(Bytes(eth->sent[0].begin(), eth->sent[0].begin() + 6), Bytes(peerMac, peerMac + 6));
    // Byte 20 lies behind the 14-byte link header, so it still holds the seed given to ipFrame.
    EXPECT_EQ(eth->sent[0][20], 2) << "the second frame";
    completeAll();
    EXPECT_EQ(net_skbcount, 0u);
    // Now resolved at once.
    dev_queue_xmit(ipFrame(peer, 3), dev, 0);
    EXPECT_EQ(eth->sent.size(), 2u);
    completeAll();
}

TEST_F(Arp, AnUnansweredAddressGetsThreeRequestsAndIsDroppedAt75Seconds) {
    dev_queue_xmit(ipFrame(peer, 1), dev, 0);
    completeAll();
    EXPECT_EQ(requestsFor(peer), 1u);
    // Stopping one tick short and then stepping one more pins the retry to the exact tick.
    // Requests leave at 0, 25 and 50 s, and the next expiry drops the entry instead of asking
    // again.
    stepTicks(ARP_RES_TIME - 1);
    completeAll();
    EXPECT_EQ(requestsFor(peer), 1u);
    stepTicks(1);
    completeAll();
    EXPECT_EQ(requestsFor(peer), 2u) << "at 25 s";
    stepTicks(ARP_RES_TIME);
    completeAll();
    EXPECT_EQ(requestsFor(peer), 3u) << "at 50 s";
    EXPECT_EQ(net_skbcount, 1u);
    stepTicks(ARP_RES_TIME);
    EXPECT_EQ(requestsFor(peer), 3u);
    EXPECT_EQ(net_skbcount, 0u) << "the entry and its frame are gone at 75 s";
    EXPECT_TRUE(learnt(peer).empty());
}

TEST_F(Arp, TheSweepRemovesIdleEntriesButNotPermanentOnes) {
    receive(arpBody(ARPOP_REQUEST, peerMac, peer, bcast, self));
    arpreq perm = request(ip(10, 0, 0, 10), ATF_PERM, proxyMac);
    ASSERT_EQ(arp_ioctl(SIOCSARP, &perm), 0);
    completeAll();
    stepTicks(ARP_TIMEOUT);
    EXPECT_FALSE(learnt(peer).empty()) << "not idle for more than 600 s at a sweep yet";
    stepTicks(ARP_CHECK_INTERVAL);
    EXPECT_TRUE(learnt(peer).empty());
    EXPECT_FALSE(learnt(ip(10, 0, 0, 10)).empty());
}

TEST_F(Arp, APublishedNetmaskEntryAnswersForItsNetworkOnOtherInterfaces) {
    testeth::Port& other = port("teth1");
    device* dev1 = bind(other);
    setAddress("teth1", SIOCSIFADDR, ip(192, 168, 7, 1));
    ip_rt_add(0, ip(10, 1, 0, 0), ip(255, 255, 0, 0), 0, dev1, 0, 0);
    arpreq pub = request(ip(10, 1, 0, 0), ATF_PUBL | ATF_NETMASK, proxyMac, ip(255, 255, 0, 0));
    ASSERT_EQ(arp_ioctl(SIOCSARP, &pub), 0);
    receive(arpBody(ARPOP_REQUEST, peerMac, peer, bcast, ip(10, 1, 2, 3)));
    ASSERT_EQ(eth->sent.size(), 1u);
    EXPECT_EQ(eth->sent[0], withLinkHeader(peerMac, proxyMac, ETH_P_ARP,
                                           arpBody(ARPOP_REPLY, proxyMac, ip(10, 1, 2, 3), peerMac, peer)));
    EXPECT_TRUE(learnt(peer).empty()) << "a proxy answer learns nothing";
    EXPECT_EQ(learnt(ip(10, 1, 9, 9)), Bytes(proxyMac, proxyMac + 6));
    completeAll();
}

TEST_F(Arp, DestroyKeepsPermanentEntriesUnlessForced) {
    arpreq perm = request(peer, ATF_PERM, proxyMac);
    ASSERT_EQ(arp_ioctl(SIOCSARP, &perm), 0);
    arp_destroy(peer, 0);
    EXPECT_FALSE(learnt(peer).empty());
    arp_destroy(peer, 1);
    EXPECT_TRUE(learnt(peer).empty());
    // The forced destroy removed the entry, so it is entered again to show that SIOCDARP deletes a
    // permanent one without any force flag.
    ASSERT_EQ(arp_ioctl(SIOCSARP, &perm), 0);
    arpreq del = request(peer);
    EXPECT_EQ(arp_ioctl(SIOCDARP, &del), 0);
    EXPECT_TRUE(learnt(peer).empty());
}

TEST_F(Arp, SpecialAddressesResolveWithoutRequests) {
    unsigned char haddr[6] = {};
    // The null frame is fine here because none of these addresses has to wait for a reply.
    EXPECT_EQ(arp_find(haddr, ip(224, 1, 2, 3), dev, self, nullptr), 0);
    EXPECT_EQ(Bytes(haddr, haddr + 6), (Bytes{0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}));
    // The second byte, 129, is 0x81. Its top bit does not fit in the 23 group bits, which leaves
    // 0x01.
    EXPECT_EQ(arp_find(haddr, ip(239, 129, 2, 3), dev, self, nullptr), 0);
    EXPECT_EQ(haddr[3], 0x01) << "23 bits of the group";
    EXPECT_EQ(arp_find(haddr, ip(10, 0, 0, 255), dev, self, nullptr), 0);
    EXPECT_EQ(Bytes(haddr, haddr + 6), Bytes(bcast, bcast + 6));
    EXPECT_EQ(arp_find(haddr, self, dev, self, nullptr), 0);
    EXPECT_EQ(console(), "ARP: arp called for own IP address\n");
    EXPECT_TRUE(eth->sent.empty());
}

TEST_F(Arp, IoctlErrors) {
    arpreq r = request(peer, 0, peerMac);
    r.arp_pa.sa_family = 1;
    EXPECT_EQ(arp_ioctl(SIOCSARP, &r), -47);
    EXPECT_EQ(arp_ioctl(SIOCGARP, &r), -47);
    r = request(peer, 0, peerMac);
    r.arp_ha.sa_family = 2;
    EXPECT_EQ(arp_ioctl(SIOCSARP, &r), -47);
    r = request(0, 0, peerMac);
    EXPECT_EQ(arp_ioctl(SIOCSARP, &r), -14);
    EXPECT_EQ(console(), "ARP: SETARP: requested PA is 0.0.0.0 !\n");
    r = request(ip(172, 16, 0, 1), 0, peerMac);
    EXPECT_EQ(arp_ioctl(SIOCSARP, &r), -52);
    r = request(peer);
    EXPECT_EQ(arp_ioctl(SIOCGARP, &r), -4);
    EXPECT_EQ(arp_ioctl(0x8953, &r), -14);
}

TEST_F(Arp, AnInterfaceGoingDownLosesItsEntries) {
    receive(arpBody(ARPOP_REQUEST, peerMac, peer, bcast, self));
    completeAll();
    ASSERT_FALSE(learnt(peer).empty());
    dev_close(dev);
    EXPECT_TRUE(learnt(peer).empty());
}

}  // namespace
