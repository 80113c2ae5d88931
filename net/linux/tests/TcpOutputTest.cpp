// TCP segment output: the advertised window, sending or queueing data,
// resets answering segments, window updates and the owed FIN.
#include "net/linux/tests/TcpFixture.h"

namespace {

using TcpOutput = Tcp;

// rmem_alloc that leaves `space` bytes of receive space with rcvbuf 65535.
uint32_t chargeFor(long space) { return uint32_t(65535 - 2 * (space + 2048)); }

TEST_F(TcpOutput, WindowSelectionKeepsTheRightEdge) {
    sock sk{};
    sk.prot = &tcp_prot;
    sk.rcvbuf = 65535;
    sk.mss = 1460;
    const struct {
        long space;
        uint16_t previous;
        int expected;
    } cases[] = {
        {1000, 500, 500},     // below one segment: the previous window
        {1000, 0, 0},
        {3000, 2000, 3000},   // room for a segment, more than before
        {3000, 4000, 4000},   // never moves the edge back
        {-1, 100, 8142},      // nothing charged: at most 8142
    };
    for (auto& c : cases) {
        sk.rmem_alloc = c.space < 0 ? 0 : chargeFor(c.space);
        sk.window = c.previous;
        EXPECT_EQ(tcp_select_window(&sk), c.expected) << c.space << " / " << c.previous;
    }
    sk.rmem_alloc = 0;
    sk.window = 0;
    sk.window_clamp = 5000;
    EXPECT_EQ(tcp_select_window(&sk), 5000);
}

TEST_F(TcpOutput, AHeaderOnlySegmentWithoutSynOrFinIsABogon) {
    sock* sk = connect(listen(80));
    uint32_t buffers = net_skbcount;
    uint32_t out = tcp_statistics.TcpOutSegs;
    sendData(sk, 0);
    EXPECT_EQ(console(), "tcp_send_skb: attempt to queue a bogon.\n");
    EXPECT_EQ(net_skbcount, buffers);
    EXPECT_EQ(tcp_statistics.TcpOutSegs, out);
    EXPECT_TRUE(sent().empty());
}

TEST_F(TcpOutput, DataBeyondTheWindowWaitsAndStartsTheProbeTimer) {
    sock* sk = connect(listen(80));
    sk->window_seq = sk->sent_seq + 100;
    sendData(sk, 200);
    EXPECT_TRUE(sent().empty());
    ASSERT_NE(skb_peek(&sk->write_queue), nullptr);
    EXPECT_EQ(skb_peek(&sk->write_queue)->end_seq, sk->write_seq);
    EXPECT_EQ(sk->ip_xmit_timeout, TMR_PROBE);

    // Inside the window it leaves at once, acknowledging what we have.
    sock* other = connect(listen(81), 40001);
    sendData(other, 200, 7);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload.size(), 200u);
    EXPECT_EQ(out[0].payload[0], 7);
    EXPECT_EQ(out[0].ack(), other->acked_seq);
    EXPECT_EQ(other->ip_xmit_timeout, TMR_WRITE);
    EXPECT_EQ(other->packets_out, 1);
}

// Resets for segments to a port nobody listens on.
TEST_F(TcpOutput, ResetFieldsAnswerTheSegment) {
    const struct {
        bool syn, ack, rst;
        uint32_t seq, ackNo;
        bool answered;
        int flags;
        uint32_t wantSeq, wantAck;
    } cases[] = {
        {false, false, false, 5000, 0, true, F_RST | F_ACK, 0, 5000},
        {true, false, false, 5000, 0, true, F_RST | F_ACK, 0, 5001},
        {false, true, false, 5000, 777, true, F_RST, 777, 0},
        {true, true, false, 5000, 777, true, F_RST, 777, 0},
        {false, false, true, 5000, 0, false, 0, 0, 0},
    };
    for (auto& c : cases) {
        Seg s;
        s.dport = 9999;
        s.syn = c.syn;
        s.ackf = c.ack;
        s.rst = c.rst;
        s.seq = c.seq;
        s.ack = c.ackNo;
        s.payload.assign(10, 1);  // the payload is not acknowledged
        send(s);
        auto out = sent();
        ASSERT_EQ(out.size(), c.answered ? 1u : 0u);
        if (!c.answered)
            continue;
        EXPECT_EQ(out[0].flags(), c.flags);
        EXPECT_EQ(out[0].seq(), c.wantSeq);
        EXPECT_EQ(out[0].ack(), c.wantAck);
        EXPECT_EQ(net16(out[0].th.source), 9999);
        EXPECT_EQ(net16(out[0].th.dest), 40000);
        EXPECT_EQ(out[0].ip.saddr, self);
        EXPECT_EQ(out[0].window(), 0);
        EXPECT_EQ(out[0].ip.ttl, 255);
    }
}

TEST_F(TcpOutput, WindowUpdateAfterReading) {
    sock* sk = connect(listen(80));
    sk->rcvbuf = 16000;  // small enough for the space to show below the cap
    // Fill the receive side, then let the reader take everything.
    Seg s = on(sk);
    for (int i = 0; i < 5; ++i) {
        s.payload.assign(1000, uint8_t(i));
        send(s);
        s.seq += 1000;
    }
    sent();
    for (sk_buff* skb = sk->receive_queue.next; skb != reinterpret_cast<sk_buff*>(&sk->receive_queue);
         skb = skb->next)
        skb->used = 1;
    sk->copied_seq = sk->acked_seq;
    // The space freed is below what the last window promised: wait 3 s.
    sk->window = 8142;
    sk->bytes_rcv = 0;
    cleanup_rbuf(sk);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sk->ip_xmit_timeout, TMR_WRITE);
    stepTicks(60);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_ACK);
    EXPECT_EQ(out[0].ack(), sk->acked_seq);
    EXPECT_EQ(sk->ack_backlog, 0);

    // More space than the window minus what came since, plus a segment: at once.
    s.payload.assign(1000, 9);
    send(s);
    sent();
    sk->receive_queue.next->used = 1;
    sk->window = 100;
    cleanup_rbuf(sk);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_GT(out[0].window(), 100);
}

// A FIN whose headers or buffer cannot be had stays owed and leaves once
// they can.
TEST_F(TcpOutput, AnOwedFinIsSentOnceItCanBeBuilt) {
    sock* sk = connect(listen(80));
    uint32_t seq = sk->write_seq;
    rt_del(ip(10, 0, 0, 0), nullptr);  // no route: the headers cannot be built
    sk->inuse = 1;
    tcp_send_fin(sk);
    sk->inuse = 0;
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sk->write_seq, seq + 1);
    EXPECT_EQ(sk->fin_owed, 1);
    stepTicks(20);
    EXPECT_TRUE(sent().empty());
    ip_rt_add(0, ip(10, 0, 0, 0), ip(255, 255, 255, 0), 0, dev, 0, 0);
    stepTicks(20);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_FIN | F_ACK);
    EXPECT_EQ(out[0].seq(), seq);
    EXPECT_EQ(sk->fin_owed, 0);
    EXPECT_EQ(sk->sent_seq, seq + 1);

    // No buffer at all: the message, and the FIN still follows.
    sock* other = connect(listen(81), 40001);
    seq = other->write_seq;
    std::vector<sk_buff*> taken;
    while (sk_buff* skb = alloc_skb())
        taken.push_back(skb);
    other->inuse = 1;
    tcp_send_fin(other);
    other->inuse = 0;
    EXPECT_EQ(console().find("tcp_send_fin: Impossible malloc failure"), 0u) << console();
    for (sk_buff* skb : taken) {
        skb->free = FREE_AFTER;
        kfree_skb(skb, 0);
    }
    stepTicks(20);
    out.clear();
    for (auto& s : sent())
        if (net16(s.th.dest) == 40001)
            out.push_back(s);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_FIN | F_ACK);
    EXPECT_EQ(out[0].seq(), seq);
}

}  // namespace
