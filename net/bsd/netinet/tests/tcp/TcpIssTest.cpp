// Initial send sequences: the clock part plus the keyed hash of the four-tuple
// for a connect and for an accepted connection, under a fixed test key; a SYN
// that reuses a time-wait connection starts from its old send point.
#include <gtest/gtest.h>
#include "net/bsd/netinet/tests/tcp/TcpInputHelpers.h"
#include "prom/kernel/SipHash.h"

using namespace tcptest;

namespace {
// The key 00 01 .. 0f, as the words of its bytes.
const uint32_t testKey[4] = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c};
// The keyed hash of 10.0.0.1:1024 with 10.0.0.2:7 and with 10.0.0.2:8 under it.
constexpr uint32_t keyedToPort7 = 2420427549u;
constexpr uint32_t keyedToPort8 = 1353207703u;

class TcpIssTest : public TcpInputTest {
protected:
    void SetUp() override {
        TcpInputTest::SetUp();
        tcp_iss_set_secret(testKey);
    }
    struct socket* boundSocket() {
        struct tcpcb* tp = attached();
        struct sockaddr_in sin = in_sockaddr(0, htons(1024));
        EXPECT_EQ(tcp_usr_bind(so(tp), reinterpret_cast<struct sockaddr*>(&sin), nullptr), 0);
        return so(tp);
    }
};

// The published SipHash-2-4 vector: key 00..0f, message 00..0e.
TEST(SipHash, ReferenceVector) {
    uint64_t key[2];
    siphashKey(key, testKey);
    uint8_t message[15];
    for (int i = 0; i < 15; i++)
        message[i] = uint8_t(i);
    EXPECT_EQ(siphash24(key, message, sizeof message), 0xa129ca6149be45e5ULL);
}

// A connect starts at tcp_iss (read just before) plus the keyed hash of its
// four-tuple, and advances tcp_iss by half a step.
TEST_F(TcpIssTest, ConnectAddsTheKeyedHash) {
    struct socket* s = boundSocket();
    struct sockaddr_in to = in_sockaddr(peer, htons(7));
    tcp_seq clock = tcp_iss;
    ASSERT_EQ(tcp_usr_connect(s, reinterpret_cast<struct sockaddr*>(&to), nullptr), 0);
    EXPECT_EQ(sototcpcb(s)->iss, clock + keyedToPort7);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].seq(), clock + keyedToPort7);
    tcp_seq step = tcp_iss - clock;
    EXPECT_GE(step, tcp_seq(TCP_ISSINCR / 2));
    EXPECT_LE(step, tcp_seq((TCP_ISSINCR + 0x3ffff) / 2));
}

// A listener's new connection starts at tcp_iss plus the keyed hash of its
// four-tuple; two peers' ports in the same tick get different hashes.
TEST_F(TcpIssTest, AcceptedConnectionAddsTheKeyedHash) {
    struct socket* head = boundSocket();
    ASSERT_EQ(solisten(head, 5, nullptr), 0);
    for (auto [sport, keyed] : {std::pair<u_short, uint32_t>{7, keyedToPort7}, {8, keyedToPort8}}) {
        segments.clear();
        Incoming syn = seg(700, 0, TH_SYN);
        syn.sport = sport;
        tcp_seq clock = tcp_iss;
        deliver(syn);
        ASSERT_EQ(segments.size(), 1u) << sport;
        EXPECT_EQ(segments[0].seq(), clock + keyed) << sport;
    }
    EXPECT_NE(keyedToPort7, keyedToPort8);
}

// A SYN above a time-wait connection's last received sequence closes it and
// starts the new connection 122 x 1024 to 122 x 1024 + 2^18 - 1 above its old
// send point, not from the keyed sequence.
TEST_F(TcpIssTest, TimeWaitReuseStartsFromTheOldSendPoint) {
    struct socket* head = boundSocket();
    ASSERT_EQ(solisten(head, 5, nullptr), 0);
    struct tcpcb* old = hashed(TCPS_TIME_WAIT, false);
    tcp_seq sendPoint = old->snd_nxt;
    tcp_seq synSeq = old->rcv_nxt + 100000;  // beyond the window
    deliver(seg(synSeq, 0, TH_SYN));
    EXPECT_NE(TAILQ_FIRST(&head->so_incomp), nullptr);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags, TH_SYN | TH_ACK);
    EXPECT_EQ(segments[0].ack(), synSeq + 1);
    uint32_t above = segments[0].seq() - sendPoint;
    EXPECT_GE(above, uint32_t(TCP_ISSINCR));
    EXPECT_LE(above, uint32_t(TCP_ISSINCR + (1 << 18) - 1));
}
}  // namespace
