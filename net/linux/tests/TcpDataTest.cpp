// TCP acknowledgement and data reception: segments in sequence order,
// replaced copies, the urgent byte, the peer's FIN, acknowledgements of
// what we sent, round-trip estimates and a window taken back.
#include "net/linux/tests/TcpFixture.h"

namespace {

using TcpData = Tcp;

std::vector<uint32_t> queuedStarts(sock* sk) {
    std::vector<uint32_t> starts;
    for (sk_buff* skb = sk->receive_queue.next; skb != reinterpret_cast<sk_buff*>(&sk->receive_queue);
         skb = skb->next)
        starts.push_back(skb->seq);
    return starts;
}

TEST_F(TcpData, OutOfOrderSegmentsAreQueuedInOrderAndAcknowledgedWhenTheGapFills) {
    sock* sk = connect(listen(80));
    count(sk);
    uint32_t base = sk->acked_seq;
    auto piece = [&](int n) {
        Seg s = on(sk);
        s.seq = base + uint32_t(n - 1) * 100;
        s.payload.assign(100, uint8_t(n));
        return s;
    };
    send(piece(3));
    send(piece(2));
    EXPECT_EQ(queuedStarts(sk), (std::vector<uint32_t>{base + 100, base + 200}));
    auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].ack(), base);
    EXPECT_EQ(out[1].ack(), base);
    EXPECT_EQ(sk->acked_seq, base);
    send(piece(1));
    EXPECT_EQ(queuedStarts(sk), (std::vector<uint32_t>{base, base + 100, base + 200}));
    EXPECT_EQ(sk->acked_seq, base + 300);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ack(), base + 300);
    stepMs(1);
    EXPECT_EQ(readEvents, 3) << "each arrival, in its own receive run, is reported";
}

TEST_F(TcpData, ADuplicateOrLongerCopyReplacesTheQueuedOne) {
    sock* sk = connect(listen(80));
    uint32_t base = sk->acked_seq;
    Seg s = on(sk);
    s.seq = base + 500;  // beyond a gap
    s.payload.assign(50, 1);
    send(s);
    s.payload.assign(50, 2);
    send(s);
    s.payload.assign(80, 3);
    send(s);
    s.payload.assign(30, 4);  // shorter: queued behind
    send(s);
    ASSERT_EQ(queuedStarts(sk).size(), 2u);
    sk_buff* first = sk->receive_queue.next;
    EXPECT_EQ(first->len, 80u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(first->h.th)[20], 3);
    EXPECT_EQ(first->next->len, 30u);
}

TEST_F(TcpData, UrgentPointerFivePointsAtTheFifthByte) {
    sock* sk = connect(listen(80, 5), 40000, 999);
    ASSERT_EQ(sk->acked_seq, 1000u);
    Seg s = on(sk);
    s.urg = true;
    s.urgPtr = 5;
    s.payload = {'a', 'b', 'c', 'd', 'e', 'f'};
    send(s);
    EXPECT_EQ(sk->urg_seq, 1004u);
    EXPECT_EQ(sk->urg_data, URG_BYTE_VALID | 'e');

    // A pointer beyond this segment waits for its byte.
    s = on(sk);
    s.urg = true;
    s.urgPtr = 20;
    s.payload = {'g', 'h'};
    send(s);
    EXPECT_EQ(sk->urg_data, URG_BYTE_PENDING);
    EXPECT_EQ(sk->urg_seq, 1006u + 19);
}

TEST_F(TcpData, FinInFinWait2GivesTimeWaitAndARepeatedFinRestartsIt) {
    sock* sk = connect(listen(80));
    tcp_change_state(sk, TCP_FIN_WAIT2);
    Seg fin = on(sk);
    fin.fin = true;
    send(fin);
    EXPECT_EQ(sk->state, TCP_TIME_WAIT);
    EXPECT_EQ(sk->timeout, TMR_CLOSE);
    stepTicks(1000);
    send(fin);  // the peer did not hear our ACK
    stepTicks(1000);
    EXPECT_EQ(sk->state, TCP_TIME_WAIT) << "the 60 s began again";
    stepTicks(201);
    EXPECT_EQ(sk->state, TCP_CLOSE);
}

TEST_F(TcpData, OurFinAcknowledgedMovesTheClosingStates) {
    const struct {
        int from, to;
    } cases[] = {{TCP_FIN_WAIT1, TCP_FIN_WAIT2}, {TCP_CLOSING, TCP_TIME_WAIT}, {TCP_LAST_ACK, TCP_CLOSE}};
    uint16_t port = 40100;
    for (auto& c : cases) {
        sock* sk = connect(listen(port), port);
        ++port;
        tcp_change_state(sk, c.from);
        sk->inuse = 1;
        tcp_send_fin(sk);
        sk->inuse = 0;
        sent();
        Seg ack = on(sk);
        send(ack);
        EXPECT_EQ(sk->state, c.to) << "from " << c.from;
    }
}

// Two outstanding segments acknowledged together: both freed, one sample
// (from the first), and one more segment of congestion window.
TEST_F(TcpData, AnAcknowledgementOfTwoSegmentsTakesOneSample) {
    sock* sk = connect(listen(80));
    sk->cong_window = 2;
    sk->ssthresh = 8;  // slow start
    sk->rtt = 0;
    sk->mdev = 0;
    sk->rto = 60;
    sendData(sk, 100);
    stepTicks(4);
    sendData(sk, 100);
    EXPECT_EQ(sk->packets_out, 2);
    sent();
    stepTicks(6);
    uint32_t buffers = net_skbcount;
    send(on(sk));
    EXPECT_EQ(sk->packets_out, 0);
    EXPECT_EQ(sk->send_head, nullptr);
    EXPECT_EQ(net_skbcount, buffers - 2);
    // m = 10 ticks from the first: rtt 10, mdev 10, rto ((10 >> 2) + 10) >> 1.
    EXPECT_EQ(sk->rtt, 10u);
    EXPECT_EQ(sk->mdev, 10u);
    EXPECT_EQ(sk->rto, 6u);
    EXPECT_EQ(sk->cong_window, 3);
}

// Round-trip samples and the congestion window from given acknowledgement
// times, one segment acknowledged at a time.
TEST_F(TcpData, RtoAndCongestionWindowFollowTheSamples) {
    sock* sk = connect(listen(80));
    sk->rtt = sk->mdev = 0;
    sk->cong_window = 1;
    sk->cong_count = 0;
    sk->ssthresh = 3;
    sk->rto = 60;
    uint32_t retransmitted = tcp_statistics.TcpRetransSegs;
    // Computed step by step from the estimator's rules rather than copied.
    uint32_t rtt = 0, mdev = 0;
    uint16_t cwnd = 1, count = 0;
    // Each acknowledgement comes before the time-out, so every one is a sample.
    for (unsigned t : {8u, 4u, 2u, 3u, 4u, 1u}) {
        sendData(sk, 10);
        sent();
        stepTicks(t);
        send(on(sk));
        int32_t m = int32_t(t) - int32_t(rtt >> 3);
        rtt = uint32_t(int32_t(rtt) + m);
        m = (m < 0 ? -m : m) - int32_t(mdev >> 2);
        mdev = uint32_t(int32_t(mdev) + m);
        uint32_t rto = ((rtt >> 2) + mdev) >> 1;
        rto = rto < 1 ? 1 : rto > 2400 ? 2400 : rto;
        if (cwnd < 3) {
            ++cwnd;
        } else if (++count >= cwnd) {
            ++cwnd;
            count = 0;
        }
        EXPECT_EQ(sk->rtt, rtt) << t;
        EXPECT_EQ(sk->mdev, mdev) << t;
        EXPECT_EQ(sk->rto, rto) << t;
        EXPECT_EQ(sk->cong_window, cwnd) << t;
    }
    EXPECT_EQ(tcp_statistics.TcpRetransSegs, retransmitted);
    EXPECT_EQ(sk->cong_window, 4);
}

TEST_F(TcpData, AWindowThatMovesBackSendsSegmentsToTheWriteQueue) {
    sock* sk = connect(listen(80));
    sk->cong_window = 4;
    uint32_t start = sk->sent_seq;
    for (int i = 0; i < 3; ++i)
        sendData(sk, 100, uint8_t(i));
    EXPECT_EQ(sk->packets_out, 3);
    sent();
    clearConsole();
    Seg ack = on(sk);
    ack.ack = start;
    ack.window = 150;  // the edge moves back to start + 150
    send(ack);
    std::string text = console();
    EXPECT_EQ(text.find("taking down window, old sendhead="), 0u) << text;
    const std::string moved = "Moving data off send_queue back to write_q\n";
    EXPECT_EQ(text.substr(text.find('\n') + 1), moved + moved);
    EXPECT_EQ(sk->packets_out, 1);
    std::vector<uint32_t> waiting;
    for (sk_buff* skb = sk->write_queue.next; skb != reinterpret_cast<sk_buff*>(&sk->write_queue);
         skb = skb->next)
        waiting.push_back(skb->seq);
    EXPECT_EQ(waiting, (std::vector<uint32_t>{start + 100, start + 200}));
    EXPECT_EQ(sk->send_head->seq, start);

    // The window opens again: both leave, in order.
    ack.window = 1000;
    send(ack);
    auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].seq(), start + 100);
    EXPECT_EQ(out[1].seq(), start + 200);
}

// Short of receive space with a segment beyond a gap: unacknowledged
// buffers are dropped (the new one too) and the acknowledgement still
// answers with the segment's ports.
TEST_F(TcpData, PruningBeyondAGapStillAcknowledges) {
    sock* sk = connect(listen(80));
    sk->rcvbuf = 7000;
    uint32_t base = sk->acked_seq;
    Seg s = on(sk);
    s.seq = base + 1000;
    s.payload.assign(1000, 7);
    send(s);
    EXPECT_EQ(skb_peek(&sk->receive_queue), nullptr);
    EXPECT_EQ(console(), "INET: tcp:tcp_data memory leak detected.\n");
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ack(), base);
    EXPECT_EQ(net16(out[0].th.dest), 40000);
    EXPECT_EQ(net16(out[0].th.source), 80);
}

// A held partial segment leaves after a second, or at once when an
// acknowledgement leaves nothing outstanding.
TEST_F(TcpData, APartialSegmentLeavesAfterASecondOrOnTheLastAcknowledgement) {
    sock* sk = connect(listen(80));
    sk->rto = 600;
    sk->cong_window = 10;
    sendData(sk, 10);
    sent();
    // The next write is held as data calls hold it.
    uint32_t before = sk->write_seq;
    sk->window_seq = sk->sent_seq;  // no room: sendData queues it, and it is taken back
    sendData(sk, 20, 5);
    sk_buff* held = skb_dequeue(&sk->write_queue);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->seq, before);
    sk->window_seq = sk->sent_seq + 1000;
    reset_xmit_timer(sk, TMR_WRITE, long(sk->rto));
    tcp_enqueue_partial(held, sk);
    stepTicks(19);
    EXPECT_TRUE(sent().empty());
    stepTicks(1);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload.size(), 20u);

    // Held again while the first is outstanding: the acknowledgement of
    // everything sends it without waiting.
    sendData(sk, 10);
    sent();
    sk->window_seq = sk->sent_seq;
    sendData(sk, 30, 9);
    held = skb_dequeue(&sk->write_queue);
    ASSERT_NE(held, nullptr);
    sk->window_seq = sk->sent_seq + 1000;
    tcp_enqueue_partial(held, sk);
    send(on(sk));
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload.size(), 30u);
    EXPECT_EQ(sk->partial, nullptr);
}

}  // namespace
