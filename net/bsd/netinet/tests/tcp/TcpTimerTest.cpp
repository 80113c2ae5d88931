// TCP's timers on the stack clock: retransmission, connection-establishment
// time-out, persist, keepalive, 2MSL, delayed ACK; the estimator; control
// blocks, drop and close.
#include <gtest/gtest.h>
#include "net/bsd/netinet/tests/tcp/TcpFixture.h"

using namespace tcptest;

namespace {
// Checks the TCP timers by putting a control block in a chosen state, letting stepTicks move the
// stack's clock, and reading what happened from the segments list, the tcpstat counters and the
// socket. Where a timer would normally be armed by an earlier exchange, the test arms the callout
// itself with the tcp_timing value. Deadlines are counted in ticks, twenty to the second. The
// estimator, the route cache and tcp_notify are called directly, without moving the clock. Tests
// that read a socket's error after its block has closed hold the socket by clearing SS_NOFDREF and
// release it at the end.
class TcpTimerTest : public TcpTest {
protected:
    // A connection being opened as a connect request opens it.
    struct tcpcb* connecting() {
        struct tcpcb* tp = connection(TCPS_SYN_SENT);
        soisconnecting(so(tp));
        // The keep timer also serves as the establishment time-out. It is armed before the first
        // SYN goes out, so both count from the same tick.
        callout_reset(tp->tt_keep, tcp_timing.keepinit, tcp_timer_keep, tp);
        EXPECT_EQ(tcp_output(tp), 0);
        return tp;
    }
    std::vector<long> secondsOfSegments(long from) {
        std::vector<long> at;
        // The division drops part seconds, so a segment is listed under the whole second it falls
        // in.
        for (const Segment& s : segments)
            at.push_back((s.tick - from) / hz20);
        return at;
    }
};

TEST_F(TcpTimerTest, ControlBlockAndZoneItem) {
    EXPECT_STREQ(tcbinfo.ipi_zone->zname, "tcpcb");
    // A mask of 511 means 512 hash buckets; the mask only works with a power of two.
    EXPECT_EQ(tcbinfo.hashmask, 511u);
    // 144000 ticks are 7200 s, the two hours before the first keepalive probe; the 12000 below are
    // 600 s, or eight probe intervals of 75 s.
    EXPECT_EQ(tcp_timing.keepidle, 144000);
    EXPECT_EQ(tcp_maxidle, 12000);
    struct tcpcb* tp = attached();
    EXPECT_EQ(tp->t_state, TCPS_CLOSED);
    EXPECT_EQ(tp->t_maxseg, 512u);
    EXPECT_EQ(tp->t_maxopd, 512u);
    EXPECT_EQ(tp->t_flags, u_int(TF_REQ_SCALE | TF_REQ_TSTMP));
    // With no round trip measured yet, the first time-out comes from the variance alone: 240 / 4 =
    // 60 ticks, or 3 s.
    EXPECT_EQ(tp->t_rttvar, 240);
    EXPECT_EQ(tp->t_rxtcur, 60);
    EXPECT_EQ(tp->t_rttmin, 20u);
    // This is 65535 shifted left by 14, the largest window at the largest scale, so the congestion
    // window sets no limit yet.
    EXPECT_EQ(tp->snd_cwnd, 0x3FFFC000u);
    EXPECT_EQ(tp->t_inpcb->inp_ip_ttl, 64);
    EXPECT_EQ(so(tp)->so_snd.sb_hiwat, 16384u);
    EXPECT_EQ(so(tp)->so_rcv.sb_hiwat, 16384u);
    // The Internet block and the TCP block share one zone item, the second at a fixed offset. A
    // change to the layout of the first moves it and fails here.
    EXPECT_EQ(reinterpret_cast<char*>(tp) - reinterpret_cast<char*>(tp->t_inpcb), 172);
}

TEST_F(TcpTimerTest, TemplateHoldsAddressesPortsAndPseudoSum) {
    struct tcpcb* tp = connection();
    auto* t = mtod(tp->t_template, struct tcpiphdr*);
    // 20 bytes of IP header and 20 of TCP header, both without options; 0x45 and 0x50 below each
    // say five 32-bit words.
    EXPECT_EQ(tp->t_template->m_len, 40);
    EXPECT_EQ(t->ti_ip.ip_vhl, 0x45);
    EXPECT_EQ(t->ti_ip.ip_p, IPPROTO_TCP);
    EXPECT_EQ(t->ti_ip.ip_src, local);
    EXPECT_EQ(t->ti_ip.ip_dst, peer);
    EXPECT_EQ(t->ti_t.th_sport, htons(1024));
    EXPECT_EQ(t->ti_t.th_dport, htons(7));
    EXPECT_EQ(t->ti_t.th_off, 0x50);
    EXPECT_EQ(t->ti_t.th_sum, tcp_pseudo(local, peer, 0));
}

// SYNs at 0, 3, 9, 21 and 45 s; the connect fails with 60 at 75 s.
TEST_F(TcpTimerTest, UnansweredConnectBacksOffThenTimesOut) {
    long start = nowTicks();
    struct tcpcb* tp = connecting();
    struct socket* s = so(tp);
    // Stops one tick short of the time-out. The gaps of 3, 6, 12 and 24 s double each time, and
    // the next SYN would be due at 93 s, after the connect has failed.
    stepTicks(75 * hz20 - 1);
    EXPECT_EQ(secondsOfSegments(start), (std::vector<long>{0, 3, 9, 21, 45}));
    for (const Segment& syn : segments) {
        EXPECT_EQ(syn.th.th_flags, TH_SYN);
        EXPECT_EQ(syn.seq(), 1000u);
    }
    EXPECT_NE(s->so_pcb, nullptr);
    stepTicks(1);
    EXPECT_EQ(s->so_pcb, nullptr) << "closed by the establishment time-out";
    EXPECT_EQ(tcpstat.tcps_keepdrops, 1u);
    EXPECT_EQ(tcpstat.tcps_conndrops, 1u);
    // Five SYNs but four time-outs, as the first SYN was sent by connecting() itself.
    EXPECT_EQ(tcpstat.tcps_rexmttimeo, 4u);
    EXPECT_EQ(segments.size(), 5u) << "no RST before a SYN was received";
}

TEST_F(TcpTimerTest, RetransmitsGiveUpAfterTwelveWithTheSoftError) {
    struct tcpcb* tp = connection();
    struct socket* s = so(tp);
    // The test takes the socket over: it leaves the sockets list here and is released by the
    // sofree at the end.
    sockets.clear();
    s->so_state &= ~SS_NOFDREF;  // the test reads its error after the close
    queue(tp, "x");
    ASSERT_EQ(tcp_output(tp), 0);
    // A soft error noted earlier is what the socket reports on giving up, in place of the plain
    // time-out.
    tp->t_softerror = osErrHostUnreachable;
    stepTicks(20 * 60 * hz20);
    EXPECT_EQ(s->so_pcb, nullptr);
    EXPECT_EQ(s->so_error, osErrHostUnreachable);
    EXPECT_EQ(tcpstat.tcps_timeoutdrop, 1u);
    EXPECT_EQ(tcpstat.tcps_rexmttimeo, 12u);
    // Unlike the unanswered connect, this peer had a connection, so the drop tells it with a
    // reset.
    EXPECT_EQ(segments.back().th.th_flags, TH_RST | TH_ACK);
    // sofree releases only a socket that no descriptor refers to, so the flag must be set again
    // first.
    s->so_state |= SS_NOFDREF;
    sofree(s);
}

// Probes of one byte at gaps growing from 5 to 60 s while the window is 0.
TEST_F(TcpTimerTest, ZeroWindowStartsPersistProbes) {
    struct tcpcb* tp = connection();
    tcp_xmit_timer(tp, 3);  // a round trip of three ticks: probes from 5 s up to the 60 s cap
    tp->snd_wnd = 0;
    queue(tp, "held");
    ASSERT_EQ(tcp_output(tp), 0);
    // The closed window holds the data back, and tcp_output arms the persist timer instead of
    // sending.
    EXPECT_TRUE(segments.empty());
    ASSERT_TRUE(callout_active(tp->tt_persist));
    // Idle time is measured from t_rcvtime, so the peer counts as just heard from.
    tp->t_rcvtime = u_long(nowTicks());
    long start = nowTicks();
    stepTicks(6 * 60 * hz20);
    ASSERT_GE(segments.size(), 6u);
    std::vector<long> gaps;
    long last = start;
    for (const Segment& probe : segments) {
        // Each probe sends the first held byte again, at the same sequence number, because the
        // peer never acknowledges it.
        EXPECT_EQ(probe.data, "h");
        EXPECT_EQ(probe.seq(), 1001u);
        gaps.push_back((probe.tick - last) / hz20);
        last = probe.tick;
    }
    EXPECT_EQ(gaps[0], 5);
    EXPECT_EQ(gaps.back(), 60);
    // Equal neighbours are allowed, since gaps are held at the 5 s floor and later at the 60 s
    // cap.
    for (size_t i = 1; i < gaps.size(); i++)
        EXPECT_GE(gaps[i], gaps[i - 1]);
    EXPECT_EQ(tcpstat.tcps_sndprobe, segments.size());
    EXPECT_NE(so(tp)->so_pcb, nullptr);
}

TEST_F(TcpTimerTest, KeepaliveProbesAfterTwoHoursThenDrops) {
    struct tcpcb* tp = connection();
    struct socket* s = so(tp);
    sockets.clear();
    s->so_state &= ~SS_NOFDREF;
    s->so_options |= SO_KEEPALIVE;
    tp->t_rcvtime = u_long(nowTicks());
    callout_reset(tp->tt_keep, tcp_timing.keepidle, tcp_timer_keep, tp);
    long start = nowTicks();
    // Runs 750 s past the two hours, beyond the drop that is due 600 s after the first probe.
    stepTicks(2 * 60 * 60 * hz20 + 10 * 75 * hz20);
    ASSERT_EQ(segments.size(), 9u);  // 8 probes and the RST of the drop
    for (size_t i = 0; i < 8; i++) {
        // The probes fall at 7200, 7275 and so on up to 7725 s; the drop follows one interval
        // later, at 7800 s.
        EXPECT_EQ((segments[i].tick - start) / hz20, 7200 + 75 * long(i));
        EXPECT_EQ(segments[i].th.th_flags, TH_ACK);
        EXPECT_EQ(segments[i].seq(), 1000u) << "one below the oldest unacknowledged byte";
        EXPECT_EQ(segments[i].ack(), 5000u);
        EXPECT_TRUE(segments[i].data.empty());
    }
    EXPECT_EQ((segments[8].tick - start) / hz20, 7200 + 600);
    EXPECT_EQ(s->so_error, osErrTimedOut);
    EXPECT_EQ(tcpstat.tcps_keepprobe, 8u);
    EXPECT_EQ(tcpstat.tcps_keepdrops, 1u);
    s->so_state |= SS_NOFDREF;
    sofree(s);
}

TEST_F(TcpTimerTest, WithoutTheOptionKeepaliveOnlyRearms) {
    struct tcpcb* tp = connection();
    callout_reset(tp->tt_keep, tcp_timing.keepidle, tcp_timer_keep, tp);
    // Three hours lie between the first expiry at two hours and the next at four, hence one
    // time-out counted and the timer still active.
    stepTicks(3 * 60 * 60 * hz20);
    EXPECT_TRUE(segments.empty());
    EXPECT_EQ(tcpstat.tcps_keeptimeo, 1u);
    EXPECT_TRUE(callout_active(tp->tt_keep));
}

TEST_F(TcpTimerTest, TimeWaitLastsTwoMsl) {
    struct tcpcb* tp = connection(TCPS_TIME_WAIT);
    struct socket* s = so(tp);
    callout_reset(tp->tt_2msl, 2 * tcp_timing.msl, tcp_timer_2msl, tp);
    // Twice the segment lifetime is 1200 ticks; the block must survive tick 1199 and go on the
    // next one.
    stepTicks(60 * hz20 - 1);
    EXPECT_NE(s->so_pcb, nullptr);
    stepTicks(1);
    EXPECT_EQ(tcpstat.tcps_closed, 1u);
    EXPECT_TRUE(segments.empty());
}

TEST_F(TcpTimerTest, DelayedAckLeavesAfterOneHundredMilliseconds) {
    struct tcpcb* tp = connection();
    callout_reset(tp->tt_delack, tcp_timing.delacktime, tcp_timer_delack, tp);
    // The delay is two ticks of 50 ms, so the first step must send nothing and the second the ACK.
    stepTicks(1);
    EXPECT_TRUE(segments.empty());
    stepTicks(1);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags, TH_ACK);
    EXPECT_EQ(tcpstat.tcps_delack, 1u);
    EXPECT_EQ(tcpstat.tcps_sndacks, 1u);
}

TEST_F(TcpTimerTest, EstimatorFirstSampleThenSmoothing) {
    struct tcpcb* tp = connection();
    tcp_xmit_timer(tp, 10);
    // The first sample sets the estimate outright: 10 ticks kept in 32nds give 320, and half of it
    // kept in 16ths gives a variance of 80.
    EXPECT_EQ(tp->t_srtt, 320);
    EXPECT_EQ(tp->t_rttvar, 80);
    EXPECT_EQ(tp->t_rxtcur, 30);  // (320 / 8 + 80) / 4
    tp->t_softerror = osErrHostDown;
    tcp_xmit_timer(tp, 2);
    // delta = (2 - 1) * 4 - 320 / 8 = -36
    EXPECT_EQ(tp->t_srtt, 284);
    // The variance moves by the size of the error less a quarter of itself: 36 - 80 / 4 = 16,
    // giving 96.
    EXPECT_EQ(tp->t_rttvar, 80 + 36 - 20);
    // A measured round trip shows the path works, so the soft error and the backoff are both
    // cleared.
    EXPECT_EQ(tp->t_softerror, 0);
    EXPECT_EQ(tp->t_rxtshift, 0);
    EXPECT_EQ(tcpstat.tcps_rttupdated, 2u);
}

TEST_F(TcpTimerTest, CloseKeepsTheEstimateInTheRoute) {
    struct tcpcb* tp = connection();
    struct rtentry* rt = tcp_rtlookup(tp->t_inpcb);
    ASSERT_NE(rt, nullptr);
    rt->rt_refcnt++;  // kept for the test's look after the close
    tp->t_srtt = 320;
    tp->t_rttvar = 80;
    // Close stores the estimate only once enough samples stand behind it; 16 is enough.
    tp->t_rttupdated = 16;
    tp->snd_ssthresh = 4 * tp->t_maxseg;
    tcp_close(tp);
    // The integer division gives 1562, so the stored value is 499840 and not the exact 500000
    // microseconds of 10 ticks.
    EXPECT_EQ(rt->rt_rmx.rmx_rtt, 320u * (1000000 / (20 * 32)));  // 10 ticks, in whole units
    EXPECT_EQ(rt->rt_rmx.rmx_rttvar, 250000u);  // 80 / 16 nowTicks()
    // The threshold is kept with 40 header bytes for each segment: four segments of 1448 become 4
    // * 1488 = 5952.
    EXPECT_EQ(rt->rt_rmx.rmx_ssthresh, 4u * (1448 + 40));
    EXPECT_EQ(tcpstat.tcps_cachedrtt, 1u);
    struct tcpcb* next = connection();
    // Zeroed so that tcp_mss takes the cached estimate again; connection() had already used it
    // once, hence the two uses counted below.
    next->t_srtt = 0;
    tcp_mss(next, 1460);
    EXPECT_EQ(next->t_srtt, 320);
    EXPECT_EQ(next->snd_ssthresh, 4u * (1448 + 40));
    EXPECT_EQ(tcpstat.tcps_usedrtt, 2u);
    // Gives back the reference taken above.
    _rtfree(rt);
}

// Errors from ICMP: ignored, kept soft, or given to the socket.
TEST_F(TcpTimerTest, NotifyTable) {
    // The error goes to the socket only while connecting, after more than three retransmissions
    // and with a soft error already noted. Otherwise it becomes the soft error, except that an
    // established connection ignores unreachable and host-down errors.
    struct Case {
        int state, rxtshift, softBefore, error, soError, softAfter;
    } cases[] = {
        {TCPS_ESTABLISHED, 0, 0, osErrHostUnreachable, 0, 0},
        {TCPS_ESTABLISHED, 0, 0, osErrNetworkUnreachable, 0, 0},
        {TCPS_ESTABLISHED, 0, 0, osErrHostDown, 0, 0},
        {TCPS_ESTABLISHED, 0, 0, osErrConnectionRefused, 0, osErrConnectionRefused},
        {TCPS_SYN_SENT, 4, osErrHostDown, osErrHostUnreachable, osErrHostUnreachable, osErrHostDown},
        {TCPS_SYN_SENT, 3, osErrHostDown, osErrHostUnreachable, 0, osErrHostUnreachable},
    };
    for (const Case& c : cases) {
        struct tcpcb* tp = connection(c.state);
        tp->t_rxtshift = c.rxtshift;
        tp->t_softerror = c.softBefore;
        tcp_notify(tp->t_inpcb, c.error);
        EXPECT_EQ(so(tp)->so_error, c.soError) << c.state << " " << c.error;
        EXPECT_EQ(tp->t_softerror, c.softAfter) << c.state << " " << c.error;
    }
}
}  // namespace
