// Segments scripted into TCP input: answers without a connection, both
// handshakes, resets, duplicate ACKs, and data in and out of order.
#include <gtest/gtest.h>
#include "net/bsd/netinet/ip_input.h"
#include "net/bsd/netinet/tests/tcp/TcpInputHelpers.h"

using namespace tcptest;

namespace {
// Without a connection a SYN gets RST|ACK at its sequence + 1, an ACK a RST
// at its acknowledgement; a broadcast SYN, a RST and a bad sum get nothing.
TEST_F(TcpInputTest, AnswersWithoutAConnection) {
    struct Case {
        const char* name;
        Incoming in;
        int flags;  // of the answer; 0: none
        uint32_t seq, ack;
    } cases[] = {
        {"syn", seg(700, 0, TH_SYN), TH_RST | TH_ACK, 0, 701},
        {"syn with data", seg(700, 0, TH_SYN, "abc"), TH_RST | TH_ACK, 0, 704},
        {"ack", seg(700, 9000), TH_RST, 9000, 0},
        {"broadcast syn", seg(700, 0, TH_SYN, {}, {}, M_BCAST), 0, 0, 0},
        {"multicast syn", seg(700, 0, TH_SYN, {}, {}, M_MCAST), 0, 0, 0},
        {"rst", seg(700, 0, TH_RST), 0, 0, 0},
        {"bad sum", seg(700, 0, TH_SYN, {}, {}, 0, true), 0, 0, 0},
    };
    for (const Case& c : cases) {
        segments.clear();
        deliver(c.in);
        if (c.flags == 0) {
            EXPECT_TRUE(segments.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(segments.size(), 1u) << c.name;
        const Segment& s = segments[0];
        EXPECT_TRUE(s.checksumOk) << c.name;
        EXPECT_EQ(s.th.th_flags, c.flags) << c.name;
        EXPECT_EQ(s.seq(), c.seq) << c.name;
        EXPECT_EQ(s.ack(), c.ack) << c.name;
        EXPECT_EQ(s.ip.ip_dst, peer) << c.name;
        EXPECT_EQ(ntohs(s.th.th_dport), 7) << c.name;
    }
    EXPECT_EQ(tcpstat.tcps_rcvbadsum, 1u);
    EXPECT_EQ(tcpstat.tcps_rcvtotal, 7u);
}

// A sum the receive path computed decides in place of the header's
// checksum: with the pseudo-header in it (0xffff is right), or without it.
TEST_F(TcpInputTest, TheReceivePathsSumDecides) {
    struct Case {
        const char* name;
        int flags;
        int data;
        bool badHeader;
        bool answered;
    } cases[] = {
        {"with pseudo-header, right", CSUM_DATA_VALID | CSUM_PSEUDO_HDR, 0xffff, true, true},
        {"with pseudo-header, wrong", CSUM_DATA_VALID | CSUM_PSEUDO_HDR, 0xfffe, false, false},
        {"data only, right", CSUM_DATA_VALID, -1, false, true},
        {"data only, wrong", CSUM_DATA_VALID, 0x1234, false, false},
    };
    int bad = 0;
    for (const Case& c : cases) {
        segments.clear();
        Incoming syn = seg(700, 0, TH_SYN, {}, {}, 0, c.badHeader);
        syn.csumFlags = c.flags;
        syn.csumData = c.data;
        deliver(syn);
        EXPECT_EQ(segments.size(), c.answered ? 1u : 0u) << c.name;
        bad += !c.answered;
        EXPECT_EQ(tcpstat.tcps_rcvbadsum, u_long(bad)) << c.name;
    }
}

// Our SYN answered by SYN|ACK: established, the SYN acknowledged at once,
// the round trip sampled and the peer's options taken.
TEST_F(TcpInputTest, ActiveOpenCompletes) {
    struct tcpcb* tp = hashed(TCPS_SYN_SENT, false);
    tp->t_flags |= TF_REQ_SCALE | TF_REQ_TSTMP;
    tp->snd_max = tp->snd_nxt = 1001;
    stepTicks(2);
    tp->t_rtttime = int(nowTicks());
    tp->t_rtseq = 1000;
    stepTicks(3);
    std::vector<u_char> opts = mssOption(1460);
    opts.insert(opts.end(), scaleOption0.begin(), scaleOption0.end());
    deliver(seg(8000, 1001, TH_SYN | TH_ACK, {}, opts));
    EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
    EXPECT_NE(so(tp)->so_state & SS_ISCONNECTED, 0);
    EXPECT_EQ(tp->snd_una, 1001u);
    EXPECT_EQ(tp->rcv_nxt, 8001u);
    EXPECT_EQ(tp->t_maxseg, 1460u);
    EXPECT_EQ(tp->t_rttupdated, 1u);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags, TH_ACK);
    EXPECT_EQ(segments[0].ack(), 8001u);
    EXPECT_EQ(tcpstat.tcps_connects, 1u);
}

// An ACK of the ISS ends a passive open without acknowledging the SYN; the
// next ACK covers the SYN, more than the send buffer holds, and must not
// take the fast path that drops it from the buffer.
TEST_F(TcpInputTest, AnAckOfTheSynAfterTheHandshakeTakesTheSlowPath) {
    struct tcpcb* tp = hashed(TCPS_SYN_RECEIVED, false);
    tp->snd_nxt = tp->snd_max = 1001;
    deliver(seg(5000, 1000));
    ASSERT_EQ(tp->t_state, TCPS_ESTABLISHED);
    EXPECT_EQ(tp->snd_una, 1000u);
    deliver(seg(5000, 1001));
    EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
    EXPECT_EQ(tp->snd_una, 1001u);
    EXPECT_EQ(so(tp)->so_snd.sb_cc, 0u);
    EXPECT_EQ(tcpstat.tcps_predack, 0u);
}

// A RST with an acceptable ACK refuses a connect (61); in the established
// and later states a RST resets (55); a SYN inside the window resets both.
TEST_F(TcpInputTest, ResetsGiveTheirErrors) {
    struct tcpcb* tp = hashed(TCPS_SYN_SENT);
    tp->snd_max = tp->snd_nxt = 1001;
    struct socket* s = so(tp);
    deliver(seg(0, 1001, TH_RST | TH_ACK));
    EXPECT_EQ(s->so_error, osErrConnectionRefused);
    EXPECT_EQ(s->so_pcb, nullptr);

    for (int state : {TCPS_ESTABLISHED, TCPS_CLOSE_WAIT, TCPS_FIN_WAIT_2}) {
        tp = hashed(state);
        s = so(tp);
        deliver(seg(5000, 0, TH_RST));
        EXPECT_EQ(s->so_error, osErrConnectionReset) << state;
        EXPECT_EQ(s->so_pcb, nullptr) << state;
    }
    EXPECT_TRUE(segments.empty()) << "a RST is never answered";

    tp = hashed(TCPS_ESTABLISHED);
    s = so(tp);
    deliver(seg(5100, 0, TH_SYN));
    EXPECT_EQ(s->so_error, osErrConnectionReset);
    EXPECT_EQ(s->so_pcb, nullptr);
    ASSERT_EQ(segments.size(), 2u) << "the drop's RST, then the answer to the SYN";
    EXPECT_EQ(segments[0].th.th_flags, TH_RST | TH_ACK);
    EXPECT_EQ(segments[0].seq(), 1001u);
    EXPECT_EQ(segments[1].th.th_flags, TH_RST | TH_ACK);
    EXPECT_EQ(segments[1].ack(), 5101u);
}

// Three duplicate ACKs resend the first unacknowledged segment once and
// leave the window at the threshold plus three segments; a fourth opens it
// by one more segment; the next new ACK brings it down to the threshold,
// which that ACK then opens by one segment.
TEST_F(TcpInputTest, ThreeDuplicateAcksResendOnce) {
    struct tcpcb* tp = hashed(TCPS_ESTABLISHED);
    tp->t_flags |= TF_NODELAY;
    tp->snd_cwnd = 8 * tp->t_maxseg;
    queue(tp, std::string(8 * tp->t_maxseg, 'x'));
    ASSERT_EQ(tcp_output(tp), 0);
    ASSERT_EQ(segments.size(), 8u);
    segments.clear();
    u_int mss = tp->t_maxseg;
    for (int i = 0; i < 2; i++)
        deliver(seg(5000, 1001));
    EXPECT_TRUE(segments.empty());
    deliver(seg(5000, 1001));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].seq(), 1001u);
    EXPECT_EQ(segments[0].data.size(), mss);
    EXPECT_EQ(tp->snd_ssthresh, 4 * mss);
    EXPECT_EQ(tp->snd_cwnd, 4 * mss + 3 * mss);
    EXPECT_EQ(tp->snd_nxt, 1001 + 8 * mss) << "sending goes on where it stood";
    deliver(seg(5000, 1001));
    EXPECT_EQ(tp->snd_cwnd, 8 * mss);
    deliver(seg(5000, 1001 + 8 * mss));
    EXPECT_EQ(tp->snd_cwnd, 4 * mss + mss);
    EXPECT_EQ(tp->snd_una, 1001 + 8 * mss);
    EXPECT_EQ(tp->t_dupacks, 0);
    EXPECT_EQ(tcpstat.tcps_rcvdupack, 4u);
}

// In-order data is taken on the fast path and acknowledged by the delayed
// ACK; a segment ahead of the next expected byte waits in the queue and is
// acknowledged at once; the missing segment releases both in order.
TEST_F(TcpInputTest, DataInAndOutOfOrder) {
    struct tcpcb* tp = hashed(TCPS_ESTABLISHED);
    deliver(seg(5000, 1001, TH_ACK, "hello "));
    EXPECT_EQ(received(tp), "hello ");
    EXPECT_EQ(tcpstat.tcps_preddat, 1u);
    EXPECT_TRUE(segments.empty());
    EXPECT_NE(callout_active(tp->tt_delack), 0);
    stepTicks(1);
    deliver(seg(5006, 1001, TH_ACK, "big "));
    stepTicks(1);
    EXPECT_TRUE(segments.empty()) << "each in-order segment restarts the delayed ACK";
    stepTicks(1);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].ack(), 5010u);
    segments.clear();

    deliver(seg(5015, 1001, TH_ACK, "world"));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].ack(), 5010u);
    EXPECT_EQ(tcpstat.tcps_rcvoopack, 1u);
    deliver(seg(5010, 1001, TH_ACK, "wide "));
    EXPECT_EQ(received(tp), "hello big wide world");
    EXPECT_EQ(tp->rcv_nxt, 5020u);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].ack(), 5020u);

    deliver(seg(5020, 1001, TH_ACK | TH_FIN));
    EXPECT_EQ(tp->t_state, TCPS_CLOSE_WAIT);
    EXPECT_NE(so(tp)->so_state & SS_CANTRCVMORE, 0);
    EXPECT_EQ(segments.back().ack(), 5021u);
}

// Old data is trimmed and answered with an ACK; data beyond the window is
// cut; an old timestamp is dropped by PAWS with an ACK.
TEST_F(TcpInputTest, TrimmingAndPaws) {
    struct tcpcb* tp = hashed(TCPS_ESTABLISHED);
    deliver(seg(4990, 1001, TH_ACK, "0123456789"));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].ack(), 5000u);
    EXPECT_EQ(received(tp), "");
    EXPECT_EQ(tcpstat.tcps_rcvduppack, 1u);

    deliver(seg(4995, 1001, TH_ACK, "56789ab"));
    EXPECT_EQ(received(tp), "ab");
    EXPECT_EQ(tcpstat.tcps_rcvpartduppack, 1u);

    segments.clear();
    deliver(seg(5002 + 20000, 1001, TH_ACK, "far"));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].ack(), 5002u);
    EXPECT_EQ(tcpstat.tcps_rcvpackafterwin, 1u);

    auto stamp = [](uint32_t value) {
        return std::vector<u_char>{1, 1, 8, 10, u_char(value >> 24), u_char(value >> 16), u_char(value >> 8),
                                   u_char(value), 0, 0, 0, 0};
    };
    tp->t_flags |= TF_REQ_TSTMP;
    tp->ts_recent = 1000;
    tp->ts_recent_age = nowTicks();
    tp->last_ack_sent = tp->rcv_nxt;
    segments.clear();
    deliver(seg(5002, 1001, TH_ACK, "old", stamp(999)));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(tcpstat.tcps_pawsdrop, 1u);
    EXPECT_EQ(received(tp), "ab");
    deliver(seg(5002, 1001, TH_ACK, "new", stamp(1001)));
    EXPECT_EQ(received(tp), "abnew");
    EXPECT_EQ(tp->ts_recent, 1001u);
}

// The echo of an ACK's timestamp gives the round trip only where it is
// plausible: an echo from the future or from too far back (the peer's word)
// leaves the sample to the timed segment, and the estimate stays sane.
TEST_F(TcpInputTest, OnlyAPlausibleTimestampEchoGivesTheRoundTrip) {
    auto stamp = [](uint32_t value, uint32_t echo) {
        return std::vector<u_char>{1,          1,          8,          10,         u_char(value >> 24), u_char(value >> 16),
                                   u_char(value >> 8), u_char(value), u_char(echo >> 24), u_char(echo >> 16),
                                   u_char(echo >> 8), u_char(echo)};
    };
    const uint32_t echoes[] = {uint32_t(nowTicks() + 1000), uint32_t(nowTicks() + 0x80000000u),
                               uint32_t(nowTicks() - 0x10000000u)};
    for (uint32_t echo : echoes) {
        SCOPED_TRACE(echo);
        struct tcpcb* tp = hashed(TCPS_ESTABLISHED);
        tp->t_flags |= TF_REQ_TSTMP | TF_NODELAY;
        stepTicks(2);
        queue(tp, "abc");
        ASSERT_EQ(tcp_output(tp), 0);
        stepTicks(3);
        deliver(seg(5000, 1004, TH_ACK, "", stamp(1, echo)));
        EXPECT_EQ(tp->snd_una, 1004u);
        EXPECT_GT(tp->t_srtt, 0);
        EXPECT_LE(tp->t_srtt, 10 << TCP_RTT_SHIFT) << "the timed segment's few ticks";
        EXPECT_LE(tp->t_rxtcur, tcp_timing.rexmt_max);
    }
}

// Urgent data: "ab" then "c" sent urgent; the urgent byte leaves the stream
// for the out-of-band read, or stays in it with the inline option.
TEST_F(TcpInputTest, UrgentData) {
    for (bool inlineOption : {false, true}) {
        struct tcpcb* tp = hashed(TCPS_ESTABLISHED, false);
        if (inlineOption)
            so(tp)->so_options |= SO_OOBINLINE;
        deliver(seg(5000, 1001, TH_ACK, "ab"));
        Incoming urgent = seg(5002, 1001, TH_ACK | TH_URG, "c");
        urgent.urp = 1;  // just past the urgent byte
        deliver(urgent);
        EXPECT_EQ(so(tp)->so_oobmark, 2) << "the mark after \"ab\"";
        struct mbuf* m = m_get(M_DONTWAIT, MT_DATA);
        if (inlineOption) {
            EXPECT_EQ(received(tp), "abc");
            EXPECT_EQ(tcp_usr_rcvoob(so(tp), m, 0), osErrInvalid);
        } else {
            EXPECT_EQ(received(tp), "ab");
            ASSERT_EQ(tcp_usr_rcvoob(so(tp), m, 0), 0);
            EXPECT_EQ(*mtod(m, char*), 'c');
            EXPECT_EQ(tcp_usr_rcvoob(so(tp), m, 0), osErrInvalid) << "already read";
        }
        m_free(m);
    }
}
}  // namespace
