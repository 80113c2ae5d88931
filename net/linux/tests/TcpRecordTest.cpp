// TCP's shared record: state changes and their count, the coalesced
// signals, initial sequence numbers and the tangle queue.
#include "net/linux/tests/TcpFixture.h"

namespace {

using TcpRecord = Tcp;

// Carries the socket into the signal lambdas: they capture nothing, so they reach it through a
// global that must be set before inSignal.
sock* signalled;

TEST_F(TcpRecord, TwoStateChangesBeforeTheRingRunsGiveOneCallbackWithTheLaterState) {
    sock* sk = connect(listen(80));
    count(sk);
    signalled = sk;
    inSignal(
        [](void*) {
            // The first request is made before the state is set to TCP_CLOSE_WAIT, so statesSeen
            // also proves that the callback reads the state when it runs, not when it was asked
            // for.
            tcp_state_change(signalled);
            signalled->state = TCP_CLOSE_WAIT;
            tcp_state_change(signalled);
        },
        nullptr);
    stepMs(1);
    EXPECT_EQ(stateEvents, 1);
    EXPECT_EQ(statesSeen, std::vector<int>{TCP_CLOSE_WAIT});
    EXPECT_EQ(sk->stch_waiting, 0);

    // A socket dead by the time the signal runs gets no call.
    inSignal(
        [](void*) {
            tcp_state_change(signalled);
            signalled->dead = 1;
        },
        nullptr);
    stepMs(1);
    // Still the one call from the first half. The waiting flag must drop even when a dead socket's
    // call is skipped.
    EXPECT_EQ(stateEvents, 1);
    EXPECT_EQ(sk->stch_waiting, 0);
    sk->dead = 0;
}

TEST_F(TcpRecord, CurrEstabFollowsEveryChangeToAndFromEstablished) {
    sock sk{};
    sk.state = TCP_CLOSE;
    // The counter is global, so the steps are compared with its value at the start.
    uint32_t base = tcp_statistics.TcpCurrEstab;
    const struct {
        int to;
        uint32_t expected;
    } steps[] = {{TCP_SYN_RECV, 0}, {TCP_ESTABLISHED, 1}, {TCP_ESTABLISHED, 1}, {TCP_CLOSE_WAIT, 0},
                 {TCP_ESTABLISHED, 1}, {TCP_CLOSE, 0}};
    // The count follows transitions, not calls: the second change to TCP_ESTABLISHED in a row
    // leaves it at 1, and leaving for TCP_CLOSE_WAIT brings it back to 0.
    for (auto& s : steps) {
        tcp_change_state(&sk, s.to);
        EXPECT_EQ(tcp_statistics.TcpCurrEstab - base, s.expected) << "to " << s.to;
    }
}

TEST_F(TcpRecord, InitialSequenceStartsAtTheTickAndSteps904) {
    uint32_t now = tick();
    // The step is added before the value is returned, so the first number is already 904 past the
    // tick. No tick passes before the second call, which gives 2 * 904 = 1808.
    EXPECT_EQ(tcp_next_iss(), now + 904);
    EXPECT_EQ(tcp_next_iss(), now + 1808);
}

// Two requests in one tick from two ports of one peer: the generator's
// steps plus each pair's keyed hash.
TEST_F(TcpRecord, ListenerConnectionsAddTheKeyedHashOfTheirPair) {
    sock* l = listen(80);
    uint32_t now = tick();
    for (uint16_t port : {40001, 40002}) {
        Seg syn;
        syn.sport = port;
        syn.syn = true;
        send(syn);
    }
    auto out = sent();
    ASSERT_EQ(out.size(), 2u);
    uint32_t h1 = tcp_iss_offset(self, net16(80), peer, net16(40001));
    uint32_t h2 = tcp_iss_offset(self, net16(80), peer, net16(40002));
    EXPECT_NE(h1, h2);
    EXPECT_EQ(out[0].seq(), now + 904 + h1);
    EXPECT_EQ(out[1].seq(), now + 1808 + h2);
    // The hash depends on every part of the pair and on the secret.
    EXPECT_NE(tcp_iss_offset(self, net16(81), peer, net16(40001)), h1);
    EXPECT_NE(tcp_iss_offset(self, net16(80), peer + 1, net16(40001)), h1);
    const uint32_t other[4] = {1, 2, 3, 4};
    // Replaced last, because h1 and h2 were computed under the earlier secret.
    tcp_iss_set_secret(other);
    EXPECT_NE(tcp_iss_offset(self, net16(80), peer, net16(40001)), h1);
    (void)l;
}

// A 40-segment burst handled in one receive run leaves one data-ready
// signal queued, and every byte is in the receive queue.
TEST_F(TcpRecord, ABurstOfSegmentsQueuesOneDataReady) {
    sock* sk = connect(listen(80));
    count(sk);
    // Static so that the captureless lambda can use it, which also means it outlives the test and
    // has to be emptied first.
    static std::vector<Bytes> frames;
    frames.clear();
    Seg s = on(sk);
    for (int i = 0; i < 40; ++i) {
        s.payload.assign(50, uint8_t(i));
        frames.push_back(frame(s));
        // Keeps the segments contiguous: 40 of 50 bytes make the 2000 bytes counted below, and
        // s.seq ends as the acknowledgement expected.
        s.seq += 50;
    }
    static Tcp* self_;
    self_ = this;
    inSignal(
        [](void*) {
            for (auto& f : frames)
                self_->in(f);
        },
        nullptr);
    stepMs(1);
    EXPECT_EQ(readEvents, 1);
    EXPECT_EQ(sk->data_waiting, 0);
    uint32_t bytes = 0;
    // The queue is circular and its head is cast to a buffer, so the walk ends on coming back to
    // the head, not on null.
    for (sk_buff* skb = sk->receive_queue.next; skb != reinterpret_cast<sk_buff*>(&sk->receive_queue);
         skb = skb->next)
        bytes += skb->len;
    EXPECT_EQ(bytes, 2000u);
    EXPECT_EQ(sk->acked_seq, s.seq);
    EXPECT_EQ(console().find("overrun"), std::string::npos);
}

TEST_F(TcpRecord, TangleQueueWaitsForTheDeviceBuffer) {
    free_tangles(0);
    EXPECT_EQ(console(), "tangle timeout: No buffers\n");
    clearConsole();

    sk_buff* a = alloc_skb();
    sk_buff* b = alloc_skb();
    a->free = b->free = FREE_AFTER;
    // Held back unattached until the end, when giving it to the first buffer unblocks the queue.
    NetMsg* kept = dev_allocate(60);
    tangle_buf(a);  // no device buffer
    b->msgbuf = dev_allocate(60);
    tangle_buf(b);
    EXPECT_NE(console().find("tangle queue: added first buf"), std::string::npos);
    EXPECT_NE(console().find("tangle queue: added another buf"), std::string::npos);
    clearConsole();
    uint32_t before = net_skbcount;
    // Buffers leave in queue order: b has its device buffer but stands behind a, which has none,
    // so neither is freed.
    stepTicks(1);
    EXPECT_EQ(console(), "reEnabling tangle timer\n");
    EXPECT_EQ(net_skbcount, before) << "the buffer behind waits too";
    clearConsole();
    // The message came at tick 1; ticks 2 to 20 stay silent and tick 21 repeats it, 20 ticks of 50
    // ms later.
    stepTicks(19);
    EXPECT_EQ(console(), "") << "the wait is reported at most once a second";
    stepTicks(1);
    EXPECT_EQ(console(), "reEnabling tangle timer\n");
    clearConsole();
    a->msgbuf = kept;
    stepTicks(1);
    EXPECT_EQ(net_skbcount, before - 2);
    EXPECT_NE(console().find("freeing Tangle buf"), std::string::npos);
    EXPECT_NE(console().find("Tangle queue, drained\n"), std::string::npos);
    clearConsole();
    stepTicks(3);
    EXPECT_EQ(console(), "") << "a drained queue stops its timer";
}

}  // namespace
