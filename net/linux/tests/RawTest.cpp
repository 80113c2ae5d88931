// Raw sockets on the whole stack up to ICMP: sends behind IP's header or
// the sender's own, fragmented sends, reception with the IP header and the
// sender's address cut to the caller's length.
#include <string.h>
#include "net/linux/include/icmp.h"
#include "net/linux/tests/IpFixture.h"

namespace {

class Raw : public IpLayer {
public:
    int open(int protocol) {
        int s = ops.socket(2, 3, protocol);
        EXPECT_GE(s, 0);
        return s;
    }
    void flush() {
        while (eth->inFlight.size())
            testeth::complete(*eth);
    }
};

// An echo request out of a raw ICMP socket; the reply comes back on it
// with its IP header, the sender's address cut to the given length.
TEST_F(Raw, IcmpEchoRoundTrip) {
    int s = open(1);
    uint8_t echo[16] = {ICMP_ECHO, 0, 0, 0, 0, 1, 0, 1};
    uint16_t sum = ip_fast_csum(echo, 16);
    memcpy(echo + 2, &sum, 2);
    sockaddr_in to = address(peer, 0);
    ASSERT_EQ(ops.sendto(s, echo, 16, 0, &to, 16), 16);
    flush();
    ASSERT_EQ(eth->sent.size(), 1u);
    iphdr h = headerOf(eth->sent[0]);
    EXPECT_EQ(h.protocol, 1);
    EXPECT_EQ(h.saddr, self);
    EXPECT_EQ(net16(h.tot_len), 36);
    EXPECT_EQ(0, memcmp(eth->sent[0].data() + 34, echo, 16));

    Bytes reply = datagram(peer, self, 1, 16);
    uint8_t answer[16] = {ICMP_ECHOREPLY, 0, 0, 0, 0, 1, 0, 1};
    sum = ip_fast_csum(answer, 16);
    memcpy(answer + 2, &sum, 2);
    memcpy(reply.data() + 34, answer, 16);
    in(reply);
    uint8_t got[64];
    uint8_t from[16];
    memset(from, 0xEE, sizeof from);
    int fromLen = 4;
    ASSERT_EQ(ops.recvfrom(s, got, sizeof got, 0, from, &fromLen), 36);
    EXPECT_EQ(fromLen, 16);
    EXPECT_EQ(got[0], 0x45);
    EXPECT_EQ(0, memcmp(got + 20, answer, 16));
    EXPECT_EQ(from[0], 2);
    EXPECT_EQ(from[4], 0xEE);  // nothing beyond the 4 bytes given
    ops.close(s);
}

TEST_F(Raw, LargeSendLeavesFragmented) {
    int s = open(99);
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    sockaddr_in to = address(peer, 0);
    ASSERT_EQ(ops.sendto(s, data.data(), 3000, 0, &to, 16), 3000);
    flush();
    ASSERT_EQ(eth->sent.size(), 3u);
    Bytes joined;
    for (auto& f : eth->sent)
        joined.insert(joined.end(), f.begin() + 34, f.begin() + 14 + net16(headerOf(f).tot_len));
    EXPECT_EQ(joined, data);
    ops.close(s);
}

// Protocol 255: the sender's header goes out with the sock's source.
TEST_F(Raw, OwnHeaderGetsTheSource) {
    int s = open(255);
    Bytes d = datagram(ip(1, 2, 3, 4), peer, 17, 8);
    Bytes own(d.begin() + 14, d.end());
    sockaddr_in to = address(peer, 0);
    ASSERT_EQ(ops.sendto(s, own.data(), int(own.size()), 0, &to, 16), int(own.size()));
    flush();
    ASSERT_EQ(eth->sent.size(), 1u);
    EXPECT_EQ(headerOf(eth->sent[0]).saddr, self);
    EXPECT_EQ(headerOf(eth->sent[0]).protocol, 17);
    EXPECT_EQ(ip_fast_csum(eth->sent[0].data() + 14, 20), 0);
    ops.close(s);
}

TEST_F(Raw, SendErrors) {
    int s = open(99);
    uint8_t b[4] = {};
    sockaddr_in to = address(peer, 0);
    EXPECT_EQ(ops.sendto(s, b, 4, 1, &to, 16), -46);
    EXPECT_EQ(ops.sendto(s, b, 4, 2, &to, 16), -14);
    EXPECT_EQ(ops.sendto(s, b, 4, 0, &to, 8), -14);
    sockaddr_in bcast = address(ip(10, 0, 0, 255), 0);
    EXPECT_EQ(ops.sendto(s, b, 4, 0, &bcast, 16), -9);
    EXPECT_EQ(ops.send(s, b, 4, 0), -14);
    ops.close(s);
}

struct Closer {
    sock_ops* ops;
    int target;
    int calls = 0;
};

void closeOnRead(int, void* data, int) {
    auto* c = static_cast<Closer*>(data);
    ++c->calls;
    c->ops->close(c->target);
}

// Two raw sockets get one datagram each; the first one's read callback
// closes its own socket, or the other one. The survivor still reads its copy,
// no freed sock is touched (freed blocks are poisoned), and a protocol no
// layer above IP carries (99) is not answered as unknown once a raw socket
// read it.
TEST_F(Raw, ReadCallbacksThatCloseSockets) {
    for (uint8_t protocol : {1, 99}) {
        for (bool closesItself : {true, false}) {
            SCOPED_TRACE(std::string(closesItself ? "closes itself" : "closes the other") + ", protocol " +
                         std::to_string(protocol));
            int a = open(protocol), b = open(protocol);
            int first = raw_prot.sock_array[protocol] == sockOf(a) ? a : b;
            int second = first == a ? b : a;
            Closer c{&ops, closesItself ? first : second};
            ASSERT_EQ(ops.eventNotify(first, 1, closeOnRead, &c, 0), 0);
            Bytes datagram16 = datagram(peer, self, protocol, 16);
            uint8_t answer[16] = {ICMP_ECHOREPLY, 0, 0, 0, 0, 1, 0, 1};
            uint16_t sum = ip_fast_csum(answer, 16);
            memcpy(answer + 2, &sum, 2);
            memcpy(datagram16.data() + 34, answer, 16);
            in(datagram16);
            flush();
            EXPECT_TRUE(eth->sent.empty()) << "nothing answered";
            EXPECT_EQ(c.calls, 1);
            int survivor = closesItself ? second : first;
            uint8_t got[64];
            uint8_t from[16];
            int fromLen = sizeof from;
            EXPECT_EQ(ops.recvfrom(survivor, got, sizeof got, 0, from, &fromLen), 36);
            ops.close(survivor);
            stepTicks(1001);
            eth->sent.clear();
        }
    }
}

}  // namespace
