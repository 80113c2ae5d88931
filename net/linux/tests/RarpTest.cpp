// The RARP server through the socket driver's ioctls: entries set, read
// and deleted, reverse requests answered only for known hardware
// addresses, and the request errors.
#include <string.h>
#include "net/linux/include/rarp.h"
#include "net/linux/tests/IpFixture.h"

namespace {

const uint8_t clientMac[6] = {0x02, 0xCC, 0, 0, 0, 0x42};

// Adds a datagram socket to the IP fixture, used only to carry the RARP ioctls, and the helpers
// that build table entries and reverse requests.
class Rarp : public IpLayer {
public:
    int s = -1;
    void SetUp() override {
        IpLayer::SetUp();
        s = ops.socket(2, 2, 0);
    }
    void TearDown() override {
        ops.close(s);
        // Clears the server's state between tests, while the IP layer and its interface are still
        // up.
        rarpResetForTest();
        IpLayer::TearDown();
    }
    // Builds an ioctl argument: the IP address sits at offset 2 of its sa_data, behind the port,
    // and the hardware address at offset 0. The default families are 2 for Internet and 1 for
    // Ethernet. Without a mac the hardware address stays zero, as a lookup or a failing request
    // needs.
    static arpreq entry(uint32_t addr, const uint8_t* mac, uint16_t paFamily = 2, uint16_t haFamily = 1) {
        arpreq r{};
        r.arp_pa.sa_family = paFamily;
        memcpy(r.arp_pa.sa_data + 2, &addr, 4);
        r.arp_ha.sa_family = haFamily;
        if (mac)
            memcpy(r.arp_ha.sa_data, mac, 6);
        return r;
    }
    // A reverse request (operation 3) from the client for `target`.
    static Bytes request(const uint8_t* target, uint16_t op = 3) {
        Bytes f(testeth::mac, testeth::mac + 6);
        memset(f.data(), 0xFF, 6);  // broadcast, as a booting client sends it
        f.insert(f.end(), clientMac, clientMac + 6);
        // Starts with the Ethernet type 0x8035, then gives hardware type 1, protocol 0x0800,
        // address lengths 6 and 4 and the operation. With the two MAC addresses before it and the
        // four address fields after it, the frame is 42 bytes long.
        Bytes body = {0x80, 0x35, 0, 1, 0x08, 0x00, 6, 4, uint8_t(op >> 8), uint8_t(op)};
        f.insert(f.end(), body.begin(), body.end());
        f.insert(f.end(), clientMac, clientMac + 6);
        f.insert(f.end(), 4, 0);
        f.insert(f.end(), target, target + 6);
        f.insert(f.end(), 4, 0);
        return f;
    }
    void flush() {
        while (eth->inFlight.size())
            testeth::complete(*eth);
    }
};

TEST_F(Rarp, AKnownHardwareAddressIsAnswered) {
    const uint32_t given = ip(10, 0, 0, 77);
    arpreq r = entry(given, clientMac);
    // The IP fixture has channels of its own, so the test compares against this count rather than
    // a fixed number.
    size_t channels = eth->channels.size();
    ASSERT_EQ(ops.ioctl(s, SIOCSRARP, &r), 0);
    ASSERT_EQ(eth->channels.size(), channels + 1) << "the bound interface gets a channel for the type";
    EXPECT_EQ(eth->channels.back()->proto, net16(ETH_P_RARP));
    // Setting the same entry again must succeed without opening a second channel for the type.
    arpreq again = entry(given, clientMac);
    ASSERT_EQ(ops.ioctl(s, SIOCSRARP, &again), 0);
    EXPECT_EQ(eth->channels.size(), channels + 1) << "once";
    in(request(clientMac));
    flush();
    ASSERT_EQ(eth->sent.size(), 1u);
    const Bytes& f = eth->sent[0];
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 6), Bytes(clientMac, clientMac + 6));
    EXPECT_EQ(f[12] << 8 | f[13], 0x8035);
    // Skips the 14-byte Ethernet header. In the body the operation is at 6, the sender's hardware
    // and IP addresses at 8 and 14, and the target's at 18 and 24.
    const uint8_t* body = f.data() + 14;
    EXPECT_EQ(body[6] << 8 | body[7], 4) << "reply reverse";
    EXPECT_EQ(Bytes(body + 8, body + 14), Bytes(testeth::mac, testeth::mac + 6));
    uint32_t sender, target;
    // Copied rather than read through a pointer, as the field may not be aligned; the bytes keep
    // their memory order, which is also how self and given are held.
    memcpy(&sender, body + 14, 4);
    memcpy(&target, body + 24, 4);
    EXPECT_EQ(sender, self);
    EXPECT_EQ(Bytes(body + 18, body + 24), Bytes(clientMac, clientMac + 6));
    EXPECT_EQ(target, given);

    // Passes no hardware address, so the one found afterwards can only come from the server's
    // table.
    arpreq back = entry(given, nullptr);
    ASSERT_EQ(ops.ioctl(s, SIOCGRARP, &back), 0);
    EXPECT_EQ(0, memcmp(back.arp_ha.sa_data, clientMac, 6));
    EXPECT_EQ(back.arp_ha.sa_family, 1);
}

TEST_F(Rarp, NothingForUnknownAddressesOrOtherOperations) {
    arpreq r = entry(ip(10, 0, 0, 77), clientMac);
    ASSERT_EQ(ops.ioctl(s, SIOCSRARP, &r), 0);
    const uint8_t stranger[6] = {0x02, 0xDD, 0, 0, 0, 1};
    in(request(stranger));
    // Operation 1 is an ordinary ARP request; even for a known client the server stays silent.
    in(request(clientMac, 1));
    Bytes cut = request(clientMac);
    // Keeps 20 of the 28 body bytes, so the frame ends two bytes into the target's hardware
    // address.
    cut.resize(14 + 20);
    in(cut);
    flush();
    EXPECT_TRUE(eth->sent.empty());

    ASSERT_EQ(ops.ioctl(s, SIOCDRARP, &r), 0);
    // The same request is answered in the test above while the entry exists, so silence here shows
    // that the deletion took effect.
    in(request(clientMac));
    flush();
    EXPECT_TRUE(eth->sent.empty()) << "deleted";
}

TEST_F(Rarp, RequestErrors) {
    // Each entry has one thing wrong: a protocol family of 7, a hardware family of 6, a zero
    // address, an address on another network, or an address never entered.
    arpreq badPa = entry(ip(10, 0, 0, 77), clientMac, 7);
    arpreq badHa = entry(ip(10, 0, 0, 77), clientMac, 2, 6);
    arpreq zero = entry(0, clientMac);
    arpreq far = entry(ip(192, 168, 1, 1), clientMac);
    arpreq unknown = entry(ip(10, 0, 0, 78), nullptr);
    EXPECT_EQ(ops.ioctl(s, SIOCSRARP, &badPa), -47);
    EXPECT_EQ(ops.ioctl(s, SIOCSRARP, &badHa), -47);
    clearConsole();
    EXPECT_EQ(ops.ioctl(s, SIOCSRARP, &zero), -14);
    EXPECT_EQ(console(), "RARP: SETRARP: requested PA is 0.0.0.0 !\n");
    EXPECT_EQ(ops.ioctl(s, SIOCSRARP, &far), -52);
    EXPECT_EQ(ops.ioctl(s, SIOCGRARP, &unknown), -4);
    EXPECT_EQ(ops.ioctl(s, SIOCGRARP, &badPa), -47);
    // Called directly, past the socket layer, with a command the handler does not accept.
    EXPECT_EQ(rarp_ioctl(0x8963, &unknown), -14);
}

}  // namespace
