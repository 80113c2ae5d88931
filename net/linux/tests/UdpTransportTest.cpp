// What the multicast loading's UDP transport relies on: group members on
// one port, the multicast interface chosen by address, a first send from a
// never-bound socket, datagrams of several fragments both ways, the write
// event after each completed send, the send budget, and a receive burst
// beyond the pools that loses datagrams without losing buffers.
#include <string.h>
#include "net/linux/include/udp.h"
#include "net/linux/tests/IpFixture.h"

namespace {

constexpr uint16_t groupPort = 7100;
const uint32_t group = ip(224, 1, 2, 3);
const uint8_t groupMac[6] = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};

struct Events {
    int writes = 0;
};

void onWrite(int, void* data, int event) {
    if (event == 2)
        ++static_cast<Events*>(data)->writes;
}

class UdpTransport : public IpLayer {
public:
    int open() {
        int s = ops.socket(2, 2, 0);
        EXPECT_GE(s, 0);
        return s;
    }
    int member() {
        int s = open();
        int on = 1;
        EXPECT_EQ(ops.setsockopt(s, 1, 0x4, &on, sizeof on), 0);
        sockaddr_in at = address(group, groupPort);
        EXPECT_EQ(ops.bind(s, &at, sizeof at), 0);
        ip_mreq m = {group, self};
        EXPECT_EQ(ops.setsockopt(s, 0, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
        return s;
    }
    void flush(testeth::Port& p) {
        while (p.inFlight.size())
            testeth::complete(p);
    }
    void flush() { flush(*eth); }

    // A datagram of `size` payload bytes from the peer, in fragments of at
    // most 1480 bytes, with a zero checksum.
    std::vector<Bytes> fragments(uint32_t dst, uint16_t dport, size_t size, uint16_t id,
                                 const uint8_t* destMac = testeth::mac) {
        Bytes udp(8 + size);
        udp[0] = 0x14, udp[1] = 0xE9;  // 5353
        udp[2] = uint8_t(dport >> 8), udp[3] = uint8_t(dport);
        udp[4] = uint8_t((8 + size) >> 8), udp[5] = uint8_t(8 + size);
        for (size_t i = 0; i < size; ++i)
            udp[8 + i] = uint8_t(i * 13 + id);
        std::vector<Bytes> out;
        for (size_t off = 0; off < udp.size(); off += 1480) {
            size_t n = udp.size() - off < 1480 ? udp.size() - off : 1480;
            bool more = off + n < udp.size();
            Bytes f = datagram(peer, dst, 17, unsigned(n), id, uint16_t((off / 8) | (more ? IP_MF : 0)));
            memcpy(f.data() + 34, udp.data() + off, n);
            memcpy(f.data(), destMac, 6);
            out.push_back(f);
        }
        return out;
    }
    void inAll(const std::vector<Bytes>& frames) {
        for (auto& f : frames)
            in(f);
    }
    static bool samePools(PoolCounts a, PoolCounts b) {
        return a.smallFree == b.smallFree && a.mediumFree == b.mediumFree && a.bigFree == b.bigFree;
    }
};

TEST_F(UdpTransport, GroupMembersEachGetTheDatagram) {
    int a = member(), b = member(), c = member();
    flush();
    inAll(fragments(group, groupPort, 100, 1, groupMac));
    uint8_t got[200];
    for (int s : {a, b, c})
        EXPECT_EQ(ops.recv(s, got, sizeof got, 0), 100) << s;
    for (int s : {a, b, c})
        ops.close(s);
    flush();
}

// A member answers from its interface's address and still hears the group.
TEST_F(UdpTransport, AGroupMemberSendsFromItsInterface) {
    int s = member();
    flush();
    eth->sent.clear();
    uint8_t b[10] = {};
    sockaddr_in to = address(peer, 5353);
    ASSERT_EQ(ops.sendto(s, b, 10, 0, &to, 16), 10);
    flush();
    ASSERT_EQ(eth->sent.size(), 1u);
    EXPECT_EQ(headerOf(eth->sent[0]).saddr, self);
    EXPECT_EQ(sockOf(s)->saddr, group);
    inAll(fragments(group, groupPort, 40, 4, groupMac));
    uint8_t got[64];
    EXPECT_EQ(ops.recv(s, got, sizeof got, 0), 40);
    ops.close(s);
    flush();
}

TEST_F(UdpTransport, MulticastInterfaceChosenByAddress) {
    testeth::Port& second = port("teth1");
    bind(second);
    setAddress("teth1", SIOCSIFADDR, ip(10, 0, 1, 5));
    setAddress("teth1", SIOCSIFNETMASK, ip(255, 255, 255, 0));
    ip_rt_add(0, ip(224, 0, 0, 0), ip(240, 0, 0, 0), 0, dev, 0, 0);
    int s = open();
    uint32_t via = ip(10, 0, 1, 5);
    ASSERT_EQ(ops.setsockopt(s, 0, IP_MULTICAST_IF, &via, 4), 0);
    uint8_t b[20] = {};
    sockaddr_in to = address(group, groupPort);
    ASSERT_EQ(ops.sendto(s, b, 20, 0, &to, 16), 20);
    flush(second);
    flush();
    ASSERT_EQ(second.sent.size(), 1u);
    EXPECT_TRUE(eth->sent.empty()) << "not the route's interface";
    EXPECT_EQ(0, memcmp(second.sent[0].data(), groupMac, 6));
    ops.close(s);
}

// A socket created once "lo" holds 127.0.0.1 starts with that address; its
// first send takes the interface's address, and the answer reaches it.
TEST_F(UdpTransport, NeverBoundSocketSendsFirstAndGetsTheAnswer) {
    port("lo");
    ASSERT_EQ(dev_ioctl(SIOCSIFADEV, const_cast<char*>("lo")), 0);
    ASSERT_EQ(setAddress("lo", SIOCSIFADDR, ip(127, 0, 0, 1)), 0);
    int s = open();
    EXPECT_EQ(sockOf(s)->saddr, ip(127, 0, 0, 1));
    uint8_t b[12] = {1, 2, 3};
    sockaddr_in to = address(peer, 5353);
    ASSERT_EQ(ops.sendto(s, b, 12, 0, &to, 16), 12);
    flush();
    ASSERT_EQ(eth->sent.size(), 1u);
    EXPECT_EQ(headerOf(eth->sent[0]).saddr, self);
    EXPECT_EQ(sockOf(s)->saddr, self);
    uint16_t port = uint16_t(eth->sent[0][34] << 8 | eth->sent[0][35]);
    inAll(fragments(self, port, 30, 2));
    uint8_t got[64];
    EXPECT_EQ(ops.recv(s, got, sizeof got, 0), 30);
    ops.close(s);
}

TEST_F(UdpTransport, EightThousandBytesBothWays) {
    int s = open();
    sockaddr_in at = address(0, groupPort);
    ASSERT_EQ(ops.bind(s, &at, sizeof at), 0);
    std::vector<Bytes> frames = fragments(self, groupPort, 8000, 3);
    ASSERT_EQ(frames.size(), 6u);
    inAll(frames);
    std::vector<uint8_t> got(9000);
    sockaddr_in from{};
    int fromLen = 16;
    ASSERT_EQ(ops.recvfrom(s, got.data(), 9000, 0, &from, &fromLen), 8000);
    for (size_t i = 0; i < 8000; ++i)
        ASSERT_EQ(got[i], uint8_t(i * 13 + 3)) << i;

    from.sin_family = 2;
    ASSERT_EQ(ops.sendto(s, got.data(), 8000, 0, &from, 16), 8000);
    flush();
    EXPECT_EQ(eth->sent.size(), 6u);
    ops.close(s);
}

TEST_F(UdpTransport, AWriteEventFollowsEachCompletedSend) {
    int s = open();
    Events e;
    ops.eventNotify(s, 2, onWrite, &e, 0);
    int before = e.writes;
    uint8_t b[3000] = {};
    sockaddr_in to = address(peer, 5353);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_EQ(ops.sendto(s, b, sizeof b, 0, &to, 16), int(sizeof b));
        flush();
        stepMs(100);
        EXPECT_EQ(e.writes, before + i) << "send " << i;
    }
    ops.close(s);
}

// Sends waiting in the device queue (the driver has no buffer) use up the
// socket's budget: -6, then the write event once they have left.
TEST_F(UdpTransport, SpentBudgetAnswersWouldBlockUntilBuffersReturn) {
    eth->hasBuffers = false;
    int s = open();
    Events e;
    ops.eventNotify(s, 2, onWrite, &e, 0);
    stepMs(100);
    int before = e.writes;
    static uint8_t b[8000];
    sockaddr_in to = address(peer, 5353);
    int sent = 0, result = 0;
    while ((result = ops.sendto(s, b, sizeof b, 0, &to, 16)) == int(sizeof b) && sent < 100)
        ++sent;
    EXPECT_EQ(result, -6);
    EXPECT_GT(sent, 0);
    stepMs(100);
    EXPECT_EQ(e.writes, before) << "nothing returned yet";
    eth->hasBuffers = true;
    dev_tint(dev);
    flush();
    stepMs(100);
    EXPECT_GT(e.writes, before);
    EXPECT_EQ(ops.sendto(s, b, sizeof b, 0, &to, 16), int(sizeof b));
    flush();
    ops.close(s);
}

// Datagrams arriving faster than they are read: once the pools run low some
// are lost, and every buffer comes back when the socket is drained.
TEST_F(UdpTransport, ABurstBeyondThePoolsLosesDatagramsNotBuffers) {
    stepMs(100);
    PoolCounts rest = dev_pool_counts();
    int s = open();
    sockaddr_in at = address(0, groupPort);
    ASSERT_EQ(ops.bind(s, &at, sizeof at), 0);
    const int burst = 60;
    for (int i = 0; i < burst; ++i)
        inAll(fragments(self, groupPort, 8000, uint16_t(100 + i)));
    static uint8_t got[9000];
    int arrived = 0;
    while (ops.recv(s, got, sizeof got, 0) == 8000)
        ++arrived;
    EXPECT_GT(arrived, 0);
    EXPECT_LT(arrived, burst) << "the pools hold fewer than the burst";
    stepTicks(IP_FRAG_TIME + 1);  // unfinished reassemblies time out
    flush();
    stepMs(100);
    EXPECT_TRUE(samePools(dev_pool_counts(), rest))
        << dev_pool_counts().mediumFree << " medium free, " << rest.mediumFree << " at rest";
    ops.close(s);
}

}  // namespace
