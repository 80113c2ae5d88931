// User requests on a control block: shutdown and close in every state,
// linger 0, out-of-band reads and the socket options of level 6.
#include <gtest/gtest.h>
#include "net/bsd/netinet/tests/tcp/TcpFixture.h"

using namespace tcptest;

namespace {
// Calls TCP's user requests and tcp_ctloutput directly on sockets whose blocks start in a chosen
// state, then checks the returned error, the new state, the recorded segments and the counters. A
// request may close the control block, after which the socket's so_pcb is null and the block must
// not be touched, so such tests keep the socket pointer. Where the socket is examined or used
// further, SS_NOFDREF is cleared to hold it and set again before sofree.
class TcpUsrreqTest : public TcpTest {
protected:
    int setOption(struct tcpcb* tp, int name, int value) {
        // The null process at the end marks the request as coming from the kernel, so the value is
        // copied directly and not from user space.
        struct sockopt sopt = {SOPT_SET, IPPROTO_TCP, name, &value, sizeof value, nullptr};
        return tcp_ctloutput(so(tp), &sopt);
    }
    int getOption(struct tcpcb* tp, int name, int* value) {
        struct sockopt sopt = {SOPT_GET, IPPROTO_TCP, name, value, sizeof *value, nullptr};
        return tcp_ctloutput(so(tp), &sopt);
    }
};

// A shutdown of an unconnected or listening socket closes its block and
// answers 0; nothing is sent and the socket is left without a PCB.
TEST_F(TcpUsrreqTest, ShutdownOfClosedAndListeningSockets) {
    for (int state : {TCPS_CLOSED, TCPS_LISTEN}) {
        // A closed block comes from attached(), with no peer; a listening one is made by
        // connection() in that state.
        struct tcpcb* tp = state == TCPS_CLOSED ? attached() : connection(TCPS_LISTEN);
        struct socket* s = so(tp);
        s->so_state &= ~SS_NOFDREF;  // the descriptor still holds it
        EXPECT_EQ(tcp_usr_shutdown(s), 0) << state;
        EXPECT_EQ(s->so_pcb, nullptr) << state;
        EXPECT_NE(s->so_state & SS_CANTSENDMORE, 0);
        // The first call closed the block, so a repeated shutdown finds nothing to act on and must
        // return an error without following a null pointer.
        EXPECT_EQ(tcp_usr_shutdown(s), osErrInvalid) << "no block any more";
        s->so_state |= SS_NOFDREF;
        sofree(s);
    }
    EXPECT_TRUE(segments.empty());
    // One block closed for each of the two states.
    EXPECT_EQ(tcpstat.tcps_closed, 2u);
}

// What a shutdown or a close (disconnect) does in each state.
TEST_F(TcpUsrreqTest, ClosingTable) {
    struct Case {
        int state;
        int after;  // -1: the block is gone
        int flags;  // of the segment sent, 0 for none
        bool needFin;
    } shutdowns[] = {
        {TCPS_SYN_SENT, TCPS_SYN_SENT, TH_SYN, true},  // the FIN waits for the handshake
        {TCPS_ESTABLISHED, TCPS_FIN_WAIT_1, TH_FIN | TH_ACK, false},
        {TCPS_CLOSE_WAIT, TCPS_LAST_ACK, TH_FIN | TH_ACK, false},
        {TCPS_FIN_WAIT_2, TCPS_FIN_WAIT_2, 0, false},
    };
    for (const Case& c : shutdowns) {
        // Emptied for each case, so that the count of one below covers this shutdown alone.
        segments.clear();
        struct tcpcb* tp = connection(c.state);
        if (c.state == TCPS_SYN_SENT)
            tp->snd_nxt = tp->snd_max = 1000;  // its SYN not yet sent
        EXPECT_EQ(tcp_usr_shutdown(so(tp)), 0);
        EXPECT_EQ(tp->t_state, c.after) << c.state;
        // TF_NEEDFIN is set only where the state cannot yet express the FIN. In the established
        // and close-wait cases the new state does so, and in FIN_WAIT_2 the FIN has already gone.
        EXPECT_EQ(bool(tp->t_flags & TF_NEEDFIN), c.needFin) << c.state;
        if (c.flags) {
            ASSERT_EQ(segments.size(), 1u) << c.state;
            EXPECT_EQ(segments[0].th.th_flags, c.flags) << c.state;
        } else {
            EXPECT_TRUE(segments.empty()) << c.state;
        }
    }
}

TEST_F(TcpUsrreqTest, FinWait2WaitsForTheMaximumIdleTime) {
    struct tcpcb* tp = connection(TCPS_FIN_WAIT_2);
    // The user has closed and only the peer's FIN is missing. The 2MSL timer bounds that wait, so
    // a silent peer cannot hold the block for ever.
    tcp_usrclosed(tp);
    EXPECT_NE(so(tp)->so_state & SS_ISDISCONNECTED, 0);
    ASSERT_TRUE(callout_active(tp->tt_2msl));
    // The callout keeps an absolute expiry tick, so the current tick is subtracted to get the
    // delay.
    EXPECT_EQ(tp->tt_2msl->c_time - nowTicks(), tcp_maxidle);
}

TEST_F(TcpUsrreqTest, CloseWithLingerZeroSendsARst) {
    struct tcpcb* tp = connection();
    struct socket* s = so(tp);
    s->so_options |= SO_LINGER;
    // Linger switched on with a time of zero asks for an abort: the disconnect drops the
    // connection at once and no FIN is sent.
    s->so_linger = 0;
    EXPECT_EQ(tcp_usr_disconnect(s), 0);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags, TH_RST | TH_ACK);
    // The reset carries the next sequence number to send, 1001, as the SYN took 1000.
    EXPECT_EQ(segments[0].seq(), 1001u);
    EXPECT_EQ(s->so_pcb, nullptr);
}

TEST_F(TcpUsrreqTest, CloseBeforeEstablishedSendsNothing) {
    struct tcpcb* tp = connection(TCPS_SYN_SENT);
    // The peer has not answered, so there is no connection to reset; the block is simply closed.
    EXPECT_EQ(tcp_usr_detach(so(tp)), 0);
    EXPECT_TRUE(segments.empty());
    EXPECT_EQ(tcpstat.tcps_closed, 1u);
}

TEST_F(TcpUsrreqTest, AbortDropsWithConnectionAborted) {
    struct tcpcb* tp = connection();
    struct socket* s = so(tp);
    sockets.clear();
    s->so_state &= ~SS_NOFDREF;
    EXPECT_EQ(tcp_usr_abort(s), 0);
    // The abort closes the block, but the reason stays on the socket for its holder to read.
    EXPECT_EQ(s->so_error, osErrConnectionAborted);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].th.th_flags, TH_RST | TH_ACK);
    s->so_state |= SS_NOFDREF;
    sofree(s);
}

TEST_F(TcpUsrreqTest, MaxsegOptionOnlyLowers) {
    struct tcpcb* tp = connection(TCPS_ESTABLISHED, farPeer, 1460, false);
    // The far peer leaves the connection at 512, which makes the 1000 tried next an increase.
    ASSERT_EQ(tp->t_maxseg, 512u);
    EXPECT_EQ(setOption(tp, TCP_MAXSEG, 1000), osErrInvalid);
    EXPECT_EQ(setOption(tp, TCP_MAXSEG, 0), osErrInvalid);
    // 256 lies above zero and below the current 512, so it is taken, and reading the option
    // returns it.
    EXPECT_EQ(setOption(tp, TCP_MAXSEG, 256), 0);
    int value = 0;
    EXPECT_EQ(getOption(tp, TCP_MAXSEG, &value), 0);
    EXPECT_EQ(value, 256);
}

TEST_F(TcpUsrreqTest, FlagOptionsAndUnknownNames) {
    struct tcpcb* tp = connection();
    struct {
        int name;
        u_int flag;
    } flags[] = {{TCP_NODELAY, TF_NODELAY}, {TCP_NOPUSH, TF_NOPUSH}, {TCP_NOOPT, TF_NOOPT}};
    // Each option is set, read and cleared in turn, so a name wired to another option's flag would
    // fail.
    for (auto f : flags) {
        int value = 0;
        EXPECT_EQ(setOption(tp, f.name, 1), 0);
        EXPECT_NE(tp->t_flags & f.flag, 0u);
        EXPECT_EQ(getOption(tp, f.name, &value), 0);
        // Only non-zero is required, as the answer may be the flag's bit and not 1.
        EXPECT_NE(value, 0);
        EXPECT_EQ(setOption(tp, f.name, 0), 0);
        EXPECT_EQ(tp->t_flags & f.flag, 0u);
    }
    EXPECT_EQ(setOption(tp, 0x20, 1), osErrNoProtocolOption);
    struct socket* bare = soalloc(1);
    bare->so_cred = sysp->p_ucred;
    // The socket's credential needs its own reference, because sodealloc gives one back.
    bare->so_cred->cr_ref++;
    // No buffer is needed: the missing block is reported before any value is copied.
    struct sockopt sopt = {SOPT_GET, IPPROTO_TCP, TCP_NODELAY, nullptr, 0, nullptr};
    EXPECT_EQ(tcp_ctloutput(bare, &sopt), osErrConnectionReset) << "without a PCB";
    sodealloc(bare);
}

TEST_F(TcpUsrreqTest, OutOfBandReads) {
    struct tcpcb* tp = connection();
    struct socket* s = so(tp);
    struct mbuf* m = m_get(M_DONTWAIT, MT_DATA);
    EXPECT_EQ(tcp_usr_rcvoob(s, m, 0), osErrInvalid) << "no mark";
    // A mark without TCPOOB_HAVEDATA means urgent data was announced but its byte is still to
    // come.
    s->so_oobmark = 2;
    EXPECT_EQ(tcp_usr_rcvoob(s, m, 0), osErrWouldBlock) << "the byte has not arrived";
    tp->t_iobc = 'c';
    tp->t_oobflags = TCPOOB_HAVEDATA;
    // Peeking returns the byte and leaves it in place, so the plain read after it still succeeds
    // once.
    EXPECT_EQ(tcp_usr_rcvoob(s, m, MSG_PEEK), 0);
    EXPECT_EQ(*mtod(m, char*), 'c');
    EXPECT_EQ(m->m_len, 1);
    EXPECT_EQ(tcp_usr_rcvoob(s, m, 0), 0);
    EXPECT_EQ(tcp_usr_rcvoob(s, m, 0), osErrInvalid) << "already read";
    // The byte is made available again, so that the refusal below comes from SO_OOBINLINE alone.
    tp->t_oobflags = TCPOOB_HAVEDATA;
    s->so_options |= SO_OOBINLINE;
    EXPECT_EQ(tcp_usr_rcvoob(s, m, 0), osErrInvalid) << "kept inline";
    m_free(m);
}
}  // namespace
