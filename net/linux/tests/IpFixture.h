// The stack up to IP on a test Ethernet port "teth0" (10.0.0.5/24) with a
// peer 10.0.0.9 whose link address is known, and helpers for IP frames.
#pragma once
#include <string.h>
#include "net/linux/include/arp.h"
#include "net/linux/include/ip.h"
#include "net/linux/include/route.h"
#include "net/linux/tests/ArpRequest.h"
#include "net/linux/tests/DeviceFixture.h"
#include "net/linux/tests/StackDoubles.h"

using Bytes = std::vector<uint8_t>;
const uint8_t peerMac[6] = {0x02, 0xAA, 0, 0, 0, 9};

// Each test starts with teth0 addressed, its subnet routed and the peer's link address known, so
// IP can send to the peer without an ARP exchange.
class IpLayer : public DeviceLayer {
public:
    testeth::Port* eth = nullptr;
    device* dev = nullptr;
    const uint32_t self = ip(10, 0, 0, 5);
    const uint32_t peer = ip(10, 0, 0, 9);

    void SetUp() override {
        DeviceLayer::SetUp();
        // Clears from IpInReceives to the end and keeps the 8 bytes before it; the size is right
        // only while that field sits at offset 8.
        memset(&ip_statistics.IpInReceives, 0, sizeof ip_statistics - 8);
        ip_reasm_given_back = 0;
        eth = &port("teth0");
        dev = bind(*eth);
        setAddress("teth0", SIOCSIFADDR, self);
        setAddress("teth0", SIOCSIFNETMASK, ip(255, 255, 255, 0));
        ip_rt_add(0, ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0, dev, 0, 0);
        learn(peer, peerMac);
        // Comes last, so that calls recorded during the set-up do not count as a test's own.
        doubles::state().calls.clear();
    }
    void TearDown() override {
        while (rt_base)
            rt_del(rt_base->rt_dst, nullptr);
        // Unfinished reassemblies still hold buffers; passing their timeout makes the stack itself
        // release them.
        while (ipqueue)
            stepTicks(IP_FRAG_TIME + 1);
        DeviceLayer::TearDown();
    }
    // Returns void because ASSERT_EQ can only leave a void function.
    static void learn(uint32_t addr, const uint8_t* mac, int flags = ATF_PERM) {
        arpreq r = arpRequest(addr, mac, flags);
        ASSERT_EQ(arp_ioctl(SIOCSARP, &r), 0);
    }

    // An IP datagram in an Ethernet frame; `payload` bytes behind the header.
    static Bytes datagram(uint32_t src, uint32_t dst, uint8_t proto, unsigned payload, uint16_t id = 7,
                          uint16_t frag = 0, uint8_t ttl = 64, uint16_t totOverride = 0) {
        Bytes f(testeth::mac, testeth::mac + 6);
        f.insert(f.end(), peerMac, peerMac + 6);
        f.push_back(0x08);
        f.push_back(0x00);
        iphdr h{};
        h.version = 4;
        h.ihl = 5;
        // totOverride makes the header lie about its length, such as 12 with 20 payload bytes; 0
        // means the true length.
        h.tot_len = net16(uint16_t(totOverride ? totOverride : 20 + payload));
        h.id = net16(id);
        // frag combines the flags with the offset in 8-byte units, in host order.
        h.frag_off = net16(frag);
        h.ttl = ttl;
        h.protocol = proto;
        h.saddr = src;
        h.daddr = dst;
        // Must follow the last field; a test that alters the header later has to call it again or
        // gets a bad checksum.
        ip_send_check(&h);
        auto* raw = reinterpret_cast<uint8_t*>(&h);
        f.insert(f.end(), raw, raw + 20);
        for (unsigned i = 0; i < payload; ++i)
            f.push_back(uint8_t(i));
        return f;
    }
    void in(const Bytes& f) { testeth::receive(*eth, f); }

    static iphdr headerOf(const Bytes& frame) {
        iphdr h;
        // Copied out because byte 14 of a frame is not aligned for an iphdr; options are left
        // behind.
        memcpy(&h, frame.data() + 14, sizeof h);
        return h;
    }
    static std::vector<std::string>& calls() { return doubles::state().calls; }
    static bool called(const std::string& c) {
        for (auto& s : calls())
            if (s == c)
                return true;
        return false;
    }
};
