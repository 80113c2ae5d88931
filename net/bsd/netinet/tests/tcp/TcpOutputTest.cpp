// TCP output: options, Nagle, the window, urgent data and the answers of IP
// output.
#include <gtest/gtest.h>
#include "net/bsd/netinet/tests/tcp/TcpFixture.h"

using namespace tcptest;

namespace {
// Calls tcp_output on connections put into a chosen state, then checks the captured segments and
// what the call left in the control block. No segment comes in from a peer: the tests set flags,
// windows and sequence fields by hand to stand for what it sent. Errors from IP output are
// scripted through outputAnswers before the call. The expected numbers rest on the fixture's
// connection, whose SYN is at 1000, first data byte at 1001 and next expected byte at 5000.
// Segments pile up across calls, so a test either clears them or counts on from the earlier ones.
class TcpOutputTest : public TcpTest {};

TEST_F(TcpOutputTest, SynCarriesMssScaleAndTimestampAndRstNone) {
    struct tcpcb* tp = connection(TCPS_SYN_SENT);
    // Nothing has arrived before a first SYN, so the mark of a received timestamp is cleared; the
    // option must go out without it.
    tp->t_flags &= ~TF_RCVD_TSTMP;
    ASSERT_EQ(tcp_output(tp), 0);
    ASSERT_EQ(segments.size(), 1u);
    const Segment& syn = segments[0];
    EXPECT_EQ(syn.th.th_flags, TH_SYN);
    EXPECT_EQ(syn.seq(), 1000u);
    EXPECT_TRUE(syn.checksumOk);
    // Only the first 8 bytes, 4 of MSS and 4 of window scale, are compared exactly; the timestamp
    // after them is checked by hasTimestamp. Its 12 bytes make up the total of 20.
    std::vector<u_char> front(syn.options.begin(), syn.options.begin() + 8);
    std::vector<u_char> expected = mssOption(1460);
    expected.insert(expected.end(), scaleOption0.begin(), scaleOption0.end());
    EXPECT_EQ(front, expected);
    EXPECT_TRUE(hasTimestamp(syn));
    EXPECT_EQ(syn.options.size(), 20u);
    EXPECT_EQ(syn.ip.ip_ttl, IPDEFTTL);
    // The SYN itself takes one sequence number, 1000 to 1001.
    EXPECT_EQ(tp->snd_nxt, 1001u);
    EXPECT_NE(syn.ip.ip_off & IP_DF, 0);

    struct tcpcb* est = connection();
    // Dropping an established connection sends a reset, which must carry no options even though
    // this connection uses timestamps.
    tcp_drop(est, osErrConnectionAborted);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].th.th_flags, TH_RST | TH_ACK);
    EXPECT_TRUE(segments[1].options.empty());
    EXPECT_EQ(tcpstat.tcps_drops, 1u);
}

// A SYN|ACK carries window scale and a timestamp only when the peer's SYN did.
TEST_F(TcpOutputTest, SynAckOptionsFollowThePeersSyn) {
    struct Case {
        u_int peerFlags;
        bool scale, stamp;
    } cases[] = {
        {0, false, false},
        {TF_RCVD_SCALE, true, false},
        {TF_RCVD_TSTMP, false, true},
        {TF_RCVD_SCALE | TF_RCVD_TSTMP, true, true},
    };
    for (const Case& c : cases) {
        segments.clear();
        // Built without timestamps, so that the flags added from the case alone decide which
        // options appear.
        struct tcpcb* tp = connection(TCPS_SYN_RECEIVED, peer, 1460, false);
        tp->t_flags |= c.peerFlags;
        ASSERT_EQ(tcp_output(tp), 0);
        ASSERT_EQ(segments.size(), 1u);
        const Segment& s = segments[0];
        EXPECT_EQ(s.th.th_flags, TH_SYN | TH_ACK);
        EXPECT_EQ(s.ack(), 5000u);
        std::vector<u_char> o = s.options;
        EXPECT_EQ(std::vector<u_char>(o.begin(), o.begin() + 4), mssOption(1460));
        // The size is tested first because an answer with the MSS alone has just 4 bytes. With a
        // timestamp but no scale, bytes 4 to 7 belong to the timestamp and the comparison fails as
        // it should.
        bool scale = o.size() >= 8 && std::vector<u_char>(o.begin() + 4, o.begin() + 8) == scaleOption0;
        EXPECT_EQ(scale, c.scale) << c.peerFlags;
        EXPECT_EQ(hasTimestamp(s), c.stamp) << c.peerFlags;
    }
}

TEST_F(TcpOutputTest, NagleHoldsASecondSmallWriteUnlessNoDelay) {
    struct tcpcb* tp = connection();
    queue(tp, "first");
    ASSERT_EQ(tcp_output(tp), 0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].data, "first");
    EXPECT_NE(segments[0].th.th_flags & TH_PUSH, 0);
    // Six bytes are less than a full segment and "first" is still unacknowledged, so Nagle keeps
    // them in the send buffer.
    queue(tp, "second");
    ASSERT_EQ(tcp_output(tp), 0);
    EXPECT_EQ(segments.size(), 1u) << "held while the first is unacknowledged";
    // The held bytes are still queued, so the next call sends them without another write, at 1001
    // + 5 = 1006.
    tp->t_flags |= TF_NODELAY;
    ASSERT_EQ(tcp_output(tp), 0);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].data, "second");
    EXPECT_EQ(segments[1].seq(), 1006u);
    EXPECT_EQ(tcpstat.tcps_sndpack, 2u);
    EXPECT_EQ(tcpstat.tcps_sndbyte, 11u);
}

TEST_F(TcpOutputTest, FullSegmentsGoAtOnceUpToTheWindow) {
    struct tcpcb* tp = connection();
    // The 1460 of the MSS less 12 bytes of timestamp option in each segment.
    EXPECT_EQ(tp->t_maxseg, 1448u);
    // Room for two full segments, 2 x 1448 = 2896, with 104 bytes over.
    tp->snd_wnd = 3000;
    queue(tp, std::string(4000, 'x'));
    ASSERT_EQ(tcp_output(tp), 0);
    ASSERT_EQ(segments.size(), 2u) << "the 104 bytes left in the window wait (sender silly window)";
    EXPECT_EQ(segments[0].data.size(), 1448u);
    EXPECT_EQ(segments[1].data.size(), 1448u);
    // PUSH marks the segment that empties the send buffer, and more data follows this one.
    EXPECT_EQ(segments[0].th.th_flags & TH_PUSH, 0);
    EXPECT_EQ(tp->snd_max, 1001u + 2896u);
    EXPECT_TRUE(callout_active(tp->tt_rexmt));

    segments.clear();
    struct tcpcb* open = connection();
    // With the fixture's own window the whole buffer fits: 4000 = 1448 + 1448 + 1104.
    queue(open, std::string(4000, 'z'));
    ASSERT_EQ(tcp_output(open), 0);
    ASSERT_EQ(segments.size(), 3u);
    EXPECT_EQ(segments[2].data.size(), 1104u) << "the end of the buffer goes";
    EXPECT_NE(segments[2].th.th_flags & TH_PUSH, 0);
    for (const Segment& s : segments) {
        EXPECT_TRUE(s.checksumOk);
        EXPECT_TRUE(hasTimestamp(s));
    }
}

TEST_F(TcpOutputTest, AdvertisedWindowNeverShrinks) {
    struct tcpcb* tp = connection();
    // The peer may already be sending up to this edge, 5000 + 20000 = 25000, so the window must
    // still reach it.
    tp->rcv_adv = tp->rcv_nxt + 20000;  // advertised before the buffer shrank
    // The send buffer is empty; the pending ACK gives output a reason to send.
    tp->t_flags |= TF_ACKNOW;
    ASSERT_EQ(tcp_output(tp), 0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].win(), 20000);
    EXPECT_EQ(segments[0].th.th_flags, TH_ACK);
    EXPECT_EQ(tcpstat.tcps_sndacks, 1u);
}

TEST_F(TcpOutputTest, ReceiverSillyWindowAdvertisesZero) {
    struct tcpcb* tp = connection();
    // Leaves 1000 bytes free, less than one segment of 1448.
    fill(&so(tp)->so_rcv, std::string(so(tp)->so_rcv.sb_hiwat - 1000, 'r'));
    // Withdraws any earlier promise; otherwise the rule against shrinking the window would keep it
    // above zero.
    tp->rcv_adv = tp->rcv_nxt;
    tp->t_flags |= TF_ACKNOW;
    ASSERT_EQ(tcp_output(tp), 0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].win(), 0) << "below a quarter of the buffer and one segment";
}

TEST_F(TcpOutputTest, UrgentDataSetsThePointer) {
    struct tcpcb* tp = connection();
    queue(tp, "abc");
    // snd_up is a sequence number, 1001 + 3 = 1004, while the header carries the distance from the
    // segment's own sequence, 1004 - 1001 = 3.
    tp->snd_up = tp->snd_una + 3;
    tp->t_force = 1;
    ASSERT_EQ(tcp_output(tp), 0);
    tp->t_force = 0;
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NE(segments[0].th.th_flags & TH_URG, 0);
    EXPECT_EQ(ntohs(segments[0].th.th_urp), 3);
}

TEST_F(TcpOutputTest, NoBuffersAnswersZeroAndTheRetransmitTimerResends) {
    struct tcpcb* tp = connection();
    queue(tp, "data");
    // The segment is captured even though IP output refuses it, which is why one is counted after
    // the failed call.
    outputAnswers = {osErrNoBufferSpace};
    EXPECT_EQ(tcp_output(tp), 0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(tp->snd_nxt, 1001u) << "the advance is undone";
    // A lack of buffers is treated like congestion: the window falls to one segment.
    EXPECT_EQ(tp->snd_cwnd, tp->t_maxseg);
    ASSERT_TRUE(callout_active(tp->tt_rexmt));
    // One tick past the timer's period, so that it has surely fired.
    stepTicks(tp->t_rxtcur + 1);
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].data, "data");
    EXPECT_EQ(segments[1].seq(), 1001u);
}

// Step 13's answers: routing errors after a SYN was received are soft errors.
TEST_F(TcpOutputTest, OutputErrorMapping) {
    // result is what tcp_output returns and softError what it leaves in t_softerror; in each case
    // the error shows up in just one of them.
    struct Case {
        int state, error, result, softError;
    } cases[] = {
        {TCPS_ESTABLISHED, osErrHostUnreachable, 0, osErrHostUnreachable},
        {TCPS_ESTABLISHED, osErrNetworkDown, 0, osErrNetworkDown},
        {TCPS_SYN_SENT, osErrHostUnreachable, osErrHostUnreachable, 0},
        {TCPS_ESTABLISHED, osErrNetworkUnreachable, osErrNetworkUnreachable, 0},
    };
    for (const Case& c : cases) {
        struct tcpcb* tp = connection(c.state);
        // Without data to send, the pending ACK makes sure that IP output is called and the
        // scripted error used.
        tp->t_flags |= TF_ACKNOW;
        outputAnswers = {c.error};
        EXPECT_EQ(tcp_output(tp), c.result) << c.state << " " << c.error;
        EXPECT_EQ(tp->t_softerror, c.softError) << c.state << " " << c.error;
    }
}

TEST_F(TcpOutputTest, MessageTooLongLowersTheMssFromTheRoute) {
    struct tcpcb* tp = connection();
    queue(tp, std::string(1448, 'y'));
    struct rtentry* rt = tcp_rtlookup(tp->t_inpcb);
    ASSERT_NE(rt, nullptr);
    // The new size is read from the route, so it has to be lowered before the send fails: 400 less
    // 40 bytes of IP and TCP headers gives 360, less 12 of timestamp 348.
    rt->rt_rmx.rmx_mtu = 400;
    outputAnswers = {osErrMessageTooLong};
    EXPECT_EQ(tcp_output(tp), 0);
    EXPECT_EQ(tp->t_maxopd, 360u);
    EXPECT_EQ(tp->t_maxseg, 348u) << "less the timestamp option";
    EXPECT_EQ(tcpstat.tcps_mturesent, 1u);
    // The 1448 bytes no longer fit one segment, so more than one may follow the refused one; only
    // the first is checked.
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(segments[1].data.size(), 348u) << "resent at once in the smaller size";
    EXPECT_EQ(segments[1].seq(), 1001u);
}

// The MSS from the route and the peer's offer, with and without timestamps.
TEST_F(TcpOutputTest, MssOnAndOffTheSubnet) {
    struct Case {
        uint32_t faddr;
        bool stamps;
        u_int mss;
    } cases[] = {
        {peer, true, 1448},
        {peer, false, 1460},
        {farPeer, true, 500},
        {farPeer, false, 512},
    };
    // The peer offers 1460 each time. On the subnet that stands, while the far peer is held to
    // 512; timestamps take 12 from either, giving 1448 and 500.
    for (const Case& c : cases) {
        struct tcpcb* tp = connection(TCPS_SYN_RECEIVED, c.faddr, 1460, c.stamps);
        EXPECT_EQ(tp->t_maxseg, c.mss);
        // Slow start applies off the subnet, with a first window of one segment; on it the window
        // opens at 65535 segments.
        EXPECT_EQ(tp->snd_cwnd, u_long(c.mss) * (c.faddr == peer ? 65535 : 1));
    }
}
}  // namespace
