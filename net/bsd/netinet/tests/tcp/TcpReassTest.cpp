// Input's pieces: the reassembly queue, received options and the urgent byte.
#include <gtest/gtest.h>
#include "net/bsd/netinet/tests/tcp/TcpFixture.h"

using namespace tcptest;

namespace {
class TcpReassTest : public TcpTest {
protected:
    // A segment's header (kept by the queue while it waits) and its data.
    struct Piece {
        struct tcphdr th;
        struct mbuf* m;
        int len;
    };
    std::deque<Piece> pieces;  // stable addresses for the queued headers
    int reass(struct tcpcb* tp, uint32_t seq, const std::string& data, int flags = TH_ACK) {
        pieces.push_back({});
        Piece& p = pieces.back();
        p.th.th_seq = seq;
        p.th.th_flags = u_char(flags);
        p.len = int(data.size());
        p.m = m_gethdr(M_DONTWAIT, MT_DATA);
        memcpy(mtod(p.m, char*), data.data(), data.size());
        p.m->m_len = p.m->m_pkthdr.len = p.len;
        return tcp_reass(tp, &p.th, &p.len, p.m);
    }
    static std::string received(struct tcpcb* tp) {
        struct sockbuf* sb = &so(tp)->so_rcv;
        std::string out(sb->sb_cc, '\0');
        m_copydata(sb->sb_mb, 0, int(sb->sb_cc), out.data());
        return out;
    }
    static int queued(struct tcpcb* tp) {
        int n = 0;
        for (struct tseg_qent* q = LIST_FIRST(&tp->t_segq); q; q = LIST_NEXT(q, tqe_q))
            n++;
        return n;
    }
};

TEST_F(TcpReassTest, OutOfOrderSegmentsWaitThenArriveInOrder) {
    struct tcpcb* tp = connection();
    EXPECT_EQ(reass(tp, 5006, "ghij"), 0);
    EXPECT_EQ(reass(tp, 5003, "def"), 0);
    EXPECT_EQ(received(tp), "");
    EXPECT_EQ(queued(tp), 2);
    EXPECT_EQ(tcpstat.tcps_rcvoopack, 2u);
    EXPECT_EQ(tcpstat.tcps_rcvoobyte, 7u);
    EXPECT_EQ(reass(tp, 5000, "abc", TH_ACK), 0);
    EXPECT_EQ(received(tp), "abcdefghij");
    EXPECT_EQ(tp->rcv_nxt, 5010u);
    EXPECT_EQ(queued(tp), 0);
}

TEST_F(TcpReassTest, OverlapsAreCutAndDuplicatesFreed) {
    struct tcpcb* tp = connection();
    reass(tp, 5002, "cdef");
    reass(tp, 5004, "EFgh");  // its first two bytes are covered by the previous entry
    reass(tp, 5003, "DE");    // wholly covered: a duplicate
    EXPECT_EQ(tcpstat.tcps_rcvduppack, 1u);
    EXPECT_EQ(tcpstat.tcps_rcvdupbyte, 2u);
    reass(tp, 5001, "BCDEFGHI");  // covers what follows it: the later entries are trimmed or freed
    EXPECT_EQ(queued(tp), 1);
    EXPECT_EQ(reass(tp, 5000, "a", TH_ACK), 0);
    EXPECT_EQ(received(tp), "aBCDEFGHI");
    EXPECT_EQ(tp->rcv_nxt, 5009u);
}

TEST_F(TcpReassTest, FinOfPresentedDataAndPresentingOnlyWhenEstablished) {
    struct tcpcb* tp = connection(TCPS_SYN_RECEIVED);
    tp->rcv_nxt = 5000;
    EXPECT_EQ(reass(tp, 5000, "xy", TH_ACK | TH_FIN), 0);
    EXPECT_EQ(received(tp), "") << "kept until the connection is established";
    tp->t_state = TCPS_ESTABLISHED;
    EXPECT_EQ(tcp_reass(tp, nullptr, nullptr, nullptr), TH_FIN);
    EXPECT_EQ(received(tp), "xy");
    // A socket that cannot receive loses the data but the sequence moves on.
    socantrcvmore(so(tp));
    EXPECT_EQ(reass(tp, 5002, "zz"), 0);
    EXPECT_EQ(tp->rcv_nxt, 5004u);
    EXPECT_EQ(received(tp), "xy");
}

// Option lists: sizes, lengths that stop parsing, and what a SYN carries.
TEST_F(TcpReassTest, OptionsTable) {
    struct Case {
        std::vector<u_char> bytes;
        int flags;
        u_int maxseg;  // after the options, from 512 before
        bool scale, stamp;
        u_long tsval;
        int shift = 0;
    } cases[] = {
        {{2, 4, 5, 0xb4, 1, 3, 3, 7, 1, 1, 8, 10, 0, 0, 0, 9, 0, 0, 0, 0}, TH_SYN, 1448, true, true, 9, 7},
        {{2, 4, 5, 0xb4}, TH_SYN, 1460, false, false, 0},
        {{2, 4, 5, 0xb4, 1, 3, 3, 7}, TH_SYN | TH_ACK, 1460, true, false, 0, 7},
        {{2, 4, 5, 0xb4}, TH_ACK, 512, false, false, 0},                 // MSS only on a SYN
        {{1, 1, 8, 10, 0, 0, 0, 5, 0, 0, 0, 1}, TH_ACK, 512, false, false, 5},  // stamps noted, not agreed
        {{0, 2, 4, 5, 0xb4}, TH_SYN, 512, false, false, 0},              // end of list
        {{2, 0, 5, 0xb4}, TH_SYN, 512, false, false, 0},                 // length 0 stops
        {{2, 1, 5, 0xb4}, TH_SYN, 512, false, false, 0},                 // length 1 stops
        {{2, 4, 5}, TH_SYN, 512, false, false, 0},                       // beyond the options
        {{3, 3, 20}, TH_SYN, 512, true, false, 0, 14},                   // shift capped
        {{2}, TH_SYN, 512, false, false, 0},
    };
    for (const Case& c : cases) {
        struct tcpcb* tp = connection(TCPS_LISTEN);
        tp->t_flags &= ~TF_RCVD_TSTMP;
        tp->t_maxseg = 512;
        struct tcphdr th = {};
        th.th_flags = u_char(c.flags);
        struct tcpopt to = {};
        std::vector<u_char> bytes = c.bytes;
        tcp_dooptions(tp, bytes.data(), int(bytes.size()), &th, &to);
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(tp->t_maxseg, c.maxseg);
        EXPECT_EQ(bool(tp->t_flags & TF_RCVD_SCALE), c.scale);
        EXPECT_EQ(bool(tp->t_flags & TF_RCVD_TSTMP), c.stamp);
        EXPECT_EQ(to.to_tsval, c.tsval);
        if (c.scale) {
            EXPECT_EQ(tp->requested_s_scale, c.shift);
        }
        if (c.stamp) {
            EXPECT_EQ(tp->ts_recent, c.tsval);
        }
    }
}

TEST_F(TcpReassTest, UrgentByteLeavesTheStream) {
    struct tcpcb* tp = connection();
    struct mbuf* first = m_gethdr(M_DONTWAIT, MT_DATA);
    struct mbuf* second = m_get(M_DONTWAIT, MT_DATA);
    memcpy(mtod(first, char*), "ab", 2);
    memcpy(mtod(second, char*), "cd", 2);
    first->m_len = second->m_len = 2;
    first->m_next = second;
    first->m_pkthdr.len = 4;
    struct tcphdr th = {};
    th.th_urp = 3;  // the urgent byte is the third: "c"
    tcp_pulloutofband(so(tp), &th, first, 0);
    EXPECT_EQ(tp->t_iobc, 'c');
    EXPECT_EQ(tp->t_oobflags, TCPOOB_HAVEDATA);
    EXPECT_EQ(second->m_len, 1);
    EXPECT_EQ(*mtod(second, char*), 'd');
    m_freem(first);
}
}  // namespace
