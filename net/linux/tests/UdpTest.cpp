// UDP on the whole stack through the socket driver: datagrams both ways
// with their checksums, the input checks, port unreachable both ways,
// broadcast delivery to every sock of a port (also when a reader closes a
// socket), short reads, send errors and the address text routines.
#include <string.h>
#include "net/linux/include/icmp.h"
#include "net/linux/include/udp.h"
#include "net/linux/tests/IpFixture.h"

namespace {

// Plays the peer and the program around the stack: udpFrame builds what the peer sends, in() feeds
// it to the receive side, the calls of ops act as a program's socket calls, and the frames the
// stack transmits are read from eth->sent. Frames wait in inFlight until flush completes them, so
// a test flushes before it looks at sent. udpSum computes the checksum independently of the code
// under test, both to fill frames and to verify sent ones. SetUp clears udp_statistics, which lets
// the tests expect exact counts.
constexpr uint16_t localPort = 7000;
constexpr uint16_t peerPort = 5353;

// RFC 768 checksum over the pseudo header and the UDP bytes, folded and
// complemented (0 when the bytes hold a correct checksum).
uint16_t udpSum(uint32_t src, uint32_t dst, const uint8_t* udp, size_t len) {
    uint32_t sum = 0;
    // Takes bytes as big-endian 16-bit words: even indexes are the high half, and an odd last byte
    // counts as if a zero followed it. Each call starts at index 0 again, so only the last piece
    // may have an odd length; the three before it are 4 bytes each.
    auto add = [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i)
            sum += (i & 1) ? p[i] : uint32_t(p[i]) << 8;
    };
    add(reinterpret_cast<const uint8_t*>(&src), 4);
    add(reinterpret_cast<const uint8_t*>(&dst), 4);
    // The rest of the pseudo header: a zero byte, protocol 17 and the UDP length.
    uint8_t rest[4] = {0, 17, uint8_t(len >> 8), uint8_t(len)};
    add(rest, 4);
    add(udp, len);
    // One fold can carry again, hence the loop: 0x1FFFF becomes 0x10000 and then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// What udpFrame puts in the checksum field: the right value, 0 for a sender that computed none, or
// a wrong value.
enum class Sum { Good, Zero, Bad };

class Udp : public IpLayer {
public:
    void SetUp() override {
        IpLayer::SetUp();
        udp_statistics = udp_mib{};
    }
    int open() {
        int s = ops.socket(2, 2, 0);
        EXPECT_GE(s, 0);
        return s;
    }
    // The reuse option has to be set before bind, which is where a port already taken would be
    // refused; the broadcast tests bind three sockets to one port this way.
    int bound(uint16_t port, bool reuse = false, uint32_t addr = 0) {
        int s = open();
        if (reuse) {
            int on = 1;
            ops.setsockopt(s, 1, 0x4, &on, sizeof on);
        }
        sockaddr_in at = address(addr, port);
        EXPECT_EQ(ops.bind(s, &at, sizeof at), 0);
        return s;
    }
    void flush() {
        while (eth->inFlight.size())
            testeth::complete(*eth);
    }

    // A UDP datagram from the peer in an Ethernet frame; `ulen` overrides
    // the header's length.
    static Bytes udpFrame(uint32_t dst, uint16_t dport, const Bytes& payload, Sum sum = Sum::Good, int ulen = -1,
                          uint32_t src = ip(10, 0, 0, 9), uint16_t sport = peerPort) {
        // The IP length comes from the real payload, so `ulen` changes only the UDP header's field
        // and the two can disagree. With 20 bytes of payload IP carries 28, whatever `ulen` says.
        Bytes f = datagram(src, dst, 17, unsigned(8 + payload.size()));
        // 14 bytes of Ethernet header and 20 of IP header come first.
        uint8_t* u = f.data() + 34;
        uint16_t length = uint16_t(ulen < 0 ? 8 + payload.size() : unsigned(ulen));
        uint8_t header[8] = {uint8_t(sport >> 8), uint8_t(sport), uint8_t(dport >> 8), uint8_t(dport),
                             uint8_t(length >> 8), uint8_t(length), 0, 0};
        memcpy(u, header, 8);
        memcpy(u + 8, payload.data(), payload.size());
        if (sum != Sum::Zero) {
            // The sum is taken while the checksum field still holds the zeros from `header`, as
            // the algorithm requires.
            uint16_t c = udpSum(src, dst, u, 8 + payload.size());
            if (sum == Sum::Bad)
                c = uint16_t(c ^ 0x0101);
            u[6] = uint8_t(c >> 8);
            u[7] = uint8_t(c);
        }
        return f;
    }
    // Steps of 7 run through all 256 byte values before they repeat (3, 10, 17 and so on), so a
    // byte lost or moved by a few places shows up in the comparison.
    static Bytes pattern(size_t n, uint8_t seed = 3) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i)
            b[i] = uint8_t(seed + i * 7);
        return b;
    }
    // The UDP bytes (header and data) of a sent, unfragmented frame.
    static Bytes udpOf(const Bytes& frame) {
        // The end comes from the IP total length and not from the frame's size, which leaves out
        // any padding of a short frame: 3 bytes of data give a total length of 31 and 11 bytes
        // here.
        return Bytes(frame.begin() + 34, frame.begin() + 14 + net16(headerOf(frame).tot_len));
    }
};

TEST_F(Udp, EchoBothWaysWithGoodChecksums) {
    int s = bound(localPort);
    Bytes request = pattern(41);  // odd length
    in(udpFrame(self, localPort, request));
    Bytes got(100);
    sockaddr_in from{};
    int fromLen = sizeof from;
    ASSERT_EQ(ops.recvfrom(s, got.data(), 100, 0, &from, &fromLen), 41);
    got.resize(41);
    EXPECT_EQ(got, request);
    EXPECT_EQ(fromLen, 16);
    EXPECT_EQ(from.sin_family, 2);
    EXPECT_EQ(from.sin_addr, peer);
    EXPECT_EQ(net16(from.sin_port), peerPort);
    EXPECT_EQ(udp_statistics.UdpInDatagrams, 1u);

    // The reply goes to the address exactly as recvfrom filled it in, so this also shows that the
    // result can be used as a destination unchanged.
    ASSERT_EQ(ops.sendto(s, got.data(), 41, 0, &from, sizeof from), 41);
    flush();
    ASSERT_EQ(eth->sent.size(), 1u);
    Bytes u = udpOf(eth->sent[0]);
    ASSERT_EQ(u.size(), 49u);
    EXPECT_EQ(u[0] << 8 | u[1], localPort);
    EXPECT_EQ(u[2] << 8 | u[3], peerPort);
    EXPECT_EQ(u[4] << 8 | u[5], 49);
    // On the wire 0 would mean that no checksum was computed.
    EXPECT_NE(u[6] << 8 | u[7], 0);
    EXPECT_EQ(udpSum(self, peer, u.data(), u.size()), 0) << "the checksum verifies";
    EXPECT_EQ(Bytes(u.begin() + 8, u.end()), request);
    EXPECT_EQ(udp_statistics.UdpOutDatagrams, 1u);
    ops.close(s);
}

// 3000 bytes leave in three fragments from a chain whose pieces start at
// odd offsets of the datagram; the checksum over the whole still verifies.
TEST_F(Udp, ChecksumAcrossAFragmentedChain) {
    int s = bound(localPort);
    Bytes data = pattern(3001);
    sockaddr_in to = address(peer, peerPort);
    ASSERT_EQ(ops.sendto(s, data.data(), 3001, 0, &to, 16), 3001);
    flush();
    // With the UDP header 3009 bytes go out, at most 1480 in a fragment: 1480, 1480 and 49.
    ASSERT_EQ(eth->sent.size(), 3u);
    Bytes joined;
    // Drops the Ethernet and IP headers of each frame and joins the rest in the order sent. Only
    // the first fragment starts with the UDP header, which is why udpOf can't be used here.
    for (auto& f : eth->sent)
        joined.insert(joined.end(), f.begin() + 34, f.begin() + 14 + net16(headerOf(f).tot_len));
    ASSERT_EQ(joined.size(), 3009u);
    EXPECT_EQ(udpSum(self, peer, joined.data(), joined.size()), 0);
    EXPECT_EQ(Bytes(joined.begin() + 8, joined.end()), data);
    ops.close(s);
}

TEST_F(Udp, NoCheckSendsZero) {
    int s = bound(localPort);
    // Set directly in the sock; udp_send_check then returns right after it has zeroed the field.
    sockOf(s)->no_check = 1;
    uint8_t b[3] = {1, 2, 3};
    sockaddr_in to = address(peer, peerPort);
    ASSERT_EQ(ops.sendto(s, b, 3, 0, &to, 16), 3);
    flush();
    ASSERT_EQ(eth->sent.size(), 1u);
    Bytes u = udpOf(eth->sent[0]);
    EXPECT_EQ(u[6] << 8 | u[7], 0);
    ops.close(s);
}

TEST_F(Udp, InputChecks) {
    int s = bound(localPort);
    Bytes payload = pattern(20);
    in(udpFrame(self, localPort, payload, Sum::Zero));
    uint8_t got[64];
    EXPECT_EQ(ops.recv(s, got, sizeof got, 0), 20) << "a zero checksum is accepted unchecked";

    clearConsole();
    in(udpFrame(self, localPort, payload, Sum::Bad));
    // The answer -6 means that nothing is queued: the bad datagram never reached the sock.
    EXPECT_EQ(ops.recv(s, got, sizeof got, 0), -6);
    EXPECT_EQ(console(), "UDP: bad checksum. From 0A000009:5353 to 0A000005:7000 ulen 28\n");
    EXPECT_EQ(udp_statistics.UdpInErrors, 1u);

    clearConsole();
    // 7 is less than the header itself. Sum::Zero keeps the checksum out of it, so the length
    // alone is the reason for the refusal.
    in(udpFrame(self, localPort, payload, Sum::Zero, 7));
    EXPECT_EQ(ops.recv(s, got, sizeof got, 0), -6);
    EXPECT_EQ(console(), "UDP: short packet: 7/28\n");
    clearConsole();
    in(udpFrame(self, localPort, payload, Sum::Zero, 29));
    EXPECT_EQ(console(), "UDP: short packet: 29/28\n") << "longer than the IP payload";
    EXPECT_EQ(udp_statistics.UdpInErrors, 3u);
    // Only the first datagram counts as received; the other three are the errors above.
    EXPECT_EQ(udp_statistics.UdpInDatagrams, 1u);
    ops.close(s);
}

TEST_F(Udp, UnboundPortIsAnsweredWithPortUnreachable) {
    in(udpFrame(self, 4444, pattern(12)));
    flush();
    ASSERT_EQ(eth->sent.size(), 1u);
    iphdr h = headerOf(eth->sent[0]);
    EXPECT_EQ(h.protocol, 1);
    EXPECT_EQ(h.daddr, peer);
    const uint8_t* icmp = eth->sent[0].data() + 34;
    EXPECT_EQ(icmp[0], ICMP_DEST_UNREACH);
    // Code 3 is port unreachable.
    EXPECT_EQ(icmp[1], 3);
    EXPECT_EQ(udp_statistics.UdpNoPorts, 1u);

    eth->sent.clear();
    // A broadcast takes the path through deliverToAll, which drops a datagram without a taker and
    // sends no ICMP message.
    in(udpFrame(ip(10, 0, 0, 255), 4444, pattern(12)));
    flush();
    EXPECT_TRUE(eth->sent.empty()) << "nothing for a broadcast";
}

// The peer's port unreachable for a datagram of a connected sock: the next
// send answers -61.
TEST_F(Udp, ConnectedSockHearsPortUnreachable) {
    int s = bound(localPort);
    sockaddr_in to = address(peer, peerPort);
    ASSERT_EQ(ops.connect(s, &to, sizeof to), 0);
    // The sock was bound to no address; connect took this one from the route to the peer.
    EXPECT_EQ(sockOf(s)->saddr, self);
    uint8_t b[10] = {};
    ASSERT_EQ(ops.send(s, b, 10, 0), 10);
    flush();
    ASSERT_EQ(eth->sent.size(), 1u);
    // The quote is the sent IP header (20 bytes) and the 8 bytes after it. udp_err needs both: it
    // finds the sock by the ports in the quoted UDP header.
    Bytes quoted(eth->sent[0].begin() + 14, eth->sent[0].begin() + 14 + 28);
    Bytes icmp = {ICMP_DEST_UNREACH, 3, 0, 0, 0, 0, 0, 0};
    icmp.insert(icmp.end(), quoted.begin(), quoted.end());
    // Computed while bytes 2 and 3 are still zero, then stored there as it is, without swapping.
    uint16_t sum = ip_fast_csum(icmp.data(), int(icmp.size()));
    memcpy(icmp.data() + 2, &sum, 2);
    Bytes f = datagram(peer, self, 1, unsigned(icmp.size()));
    memcpy(f.data() + 34, icmp.data(), icmp.size());
    in(f);
    EXPECT_EQ(ops.send(s, b, 10, 0), -61);
    ops.close(s);
}

// The cases follow the order of the checks in udp_connect, and each address passes the checks
// before the one it should fail: length, family, broadcast without permission, no route.
TEST_F(Udp, ConnectErrors) {
    int s = open();
    sockaddr_in to = address(peer, peerPort);
    EXPECT_EQ(ops.connect(s, &to, 8), -14);
    sockaddr_in other = to;
    other.sin_family = 7;
    EXPECT_EQ(ops.connect(s, &other, 16), -48);
    sockaddr_in bcast = address(ip(10, 0, 0, 255), peerPort);
    EXPECT_EQ(ops.connect(s, &bcast, 16), -9);
    sockaddr_in far = address(ip(192, 168, 9, 9), peerPort);
    EXPECT_EQ(ops.connect(s, &far, 16), -52);
    ops.close(s);
}

TEST_F(Udp, BroadcastReachesEverySockOfThePort) {
    int a = bound(localPort, true), b = bound(localPort, true), c = bound(localPort, true);
    // A neighbouring port shows that the copies go by port and not to every open socket.
    int other = bound(localPort + 1, true);
    in(udpFrame(ip(10, 0, 0, 255), localPort, pattern(30)));
    uint8_t got[64];
    for (int s : {a, b, c})
        EXPECT_EQ(ops.recv(s, got, sizeof got, 0), 30) << s;
    EXPECT_EQ(ops.recv(other, got, sizeof got, 0), -6);
    // One frame counts three times, once for each sock that took a copy.
    EXPECT_EQ(udp_statistics.UdpInDatagrams, 3u);
    for (int s : {a, b, c, other})
        ops.close(s);
}

TEST_F(Udp, AShortReadAnswersTheFullLength) {
    int s = bound(localPort);
    Bytes payload = pattern(300);
    in(udpFrame(self, localPort, payload));
    Bytes got(100, 0xEE);
    uint8_t from[16];
    memset(from, 0xEE, sizeof from);
    // On entry the room for the address, on return its full size. Only 4 of the 16 bytes are
    // written, which the 0xEE filling makes visible.
    int fromLen = 4;
    ASSERT_EQ(ops.recvfrom(s, got.data(), 100, 0, from, &fromLen), 300);
    EXPECT_EQ(got, Bytes(payload.begin(), payload.begin() + 100));
    EXPECT_EQ(fromLen, 16);
    EXPECT_EQ(from[0], 2);
    EXPECT_EQ(from[4], 0xEE) << "nothing beyond the 4 bytes given";
    EXPECT_EQ(ops.recv(s, got.data(), 100, 0), -6) << "the rest was dropped";
    ops.close(s);
}

TEST_F(Udp, SendErrors) {
    int s = bound(localPort);
    static uint8_t big[70000];
    sockaddr_in to = address(peer, peerPort);
    // Flag 4 is the only one udp_sendto accepts. The next lines break one rule each: more than
    // 65535 bytes, an address shorter than 16 bytes, port 0, and a broadcast before the option
    // allows it.
    EXPECT_EQ(ops.sendto(s, big, 10, 1, &to, 16), -14);
    EXPECT_EQ(ops.sendto(s, big, 70000, 0, &to, 16), -14);
    EXPECT_EQ(ops.sendto(s, big, 10, 0, &to, 15), -14);
    sockaddr_in noPort = address(peer, 0);
    EXPECT_EQ(ops.sendto(s, big, 10, 0, &noPort, 16), -14);
    sockaddr_in bcast = address(ip(10, 0, 0, 255), peerPort);
    EXPECT_EQ(ops.sendto(s, big, 10, 0, &bcast, 16), -9);
    EXPECT_EQ(ops.send(s, big, 10, 0), -14) << "not connected";
    int on = 1;
    // With this option set, the same broadcast send that answered -9 above goes through.
    ops.setsockopt(s, 1, 0x20, &on, sizeof on);
    EXPECT_EQ(ops.sendto(s, big, 10, 0, &bcast, 16), 10);
    EXPECT_EQ(ops.sendto(s, big, 10, 4, &to, 16), 10) << "flag 4: not routed, the peer is on the link";
    flush();
    ops.close(s);
}

// Handed to closeOnRead as its data pointer. `target` may be the socket being read or another one,
// and `calls` shows that the callback ran.
struct Closer {
    sock_ops* ops;
    int target = -1;
    int calls = 0;
};

void closeOnRead(int, void* data, int) {
    auto* c = static_cast<Closer*>(data);
    ++c->calls;
    c->ops->close(c->target);
}

// Closing from inside a read callback leaves no freed sock in use (freed
// blocks are poisoned; ASan watches the rest).
TEST_F(Udp, AReaderClosingItsOwnSocket) {
    int s = bound(localPort);
    sock* sk = sockOf(s);
    Closer c{&ops, s};
    ops.eventNotify(s, 1, closeOnRead, &c, 0);
    in(udpFrame(self, localPort, pattern(10)));
    EXPECT_EQ(c.calls, 1);
    // Closing doesn't free the sock at once; the stack's timers do it later, so the ticks have to
    // pass before wasFreed can hold.
    stepTicks(1001);
    EXPECT_TRUE(wasFreed(sk));
    // The port has no sock any more, so the same datagram now counts under UdpNoPorts.
    in(udpFrame(self, localPort, pattern(10)));
    EXPECT_EQ(udp_statistics.UdpNoPorts, 1u);
    flush();
}

TEST_F(Udp, ABroadcastReaderClosingTheNextSocket) {
    int a = bound(localPort, true), b = bound(localPort, true), c = bound(localPort, true);
    // Delivery walks this list in its own order, which needn't be the order of binding. The test
    // therefore takes the first two socks from the list and looks up their descriptors.
    sock* first = udp_prot.sock_array[localPort & 255];
    sock* second = first->next;
    int fds[3] = {a, b, c};
    int firstFd = -1, secondFd = -1;
    for (int fd : fds) {
        if (sockOf(fd) == first)
            firstFd = fd;
        if (sockOf(fd) == second)
            secondFd = fd;
    }
    Closer closer{&ops, secondFd};
    ops.eventNotify(firstFd, 1, closeOnRead, &closer, 0);
    in(udpFrame(ip(10, 0, 0, 255), localPort, pattern(10)));
    EXPECT_EQ(closer.calls, 1);
    // The first sock gets a copy and closes the second during its read; the walk goes on to the
    // third, which gets the received buffer.
    EXPECT_EQ(udp_statistics.UdpInDatagrams, 2u) << "the closed socket got nothing";
    uint8_t got[16];
    for (int fd : fds)
        if (fd != secondFd) {
            EXPECT_EQ(ops.recv(fd, got, sizeof got, 0), 10);
        }
    stepTicks(1001);
    EXPECT_TRUE(wasFreed(second));
    for (int fd : fds)
        if (fd != secondFd)
            ops.close(fd);
}

TEST(AddressText, BothWays) {
    uint32_t a = in_aton("192.168.1.2");
    EXPECT_EQ(a, ip(192, 168, 1, 2));
    EXPECT_STREQ(in_ntoa(a), "192.168.1.2");
    EXPECT_EQ(in_aton("10.1"), ip(10, 1, 0, 0));
}

}  // namespace
