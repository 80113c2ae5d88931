// TCP on the virtual clock: retransmission and back-off, the rest of the
// list after a partial acknowledgement, giving up, keepalives, zero-window
// probes and a busy socket's deferred timer.
#include "net/linux/include/arp.h"
#include "net/linux/tests/TcpFixture.h"

namespace {

class TcpTimer : public Tcp {
public:
    // Steps tick by tick; the ticks (from now) at which TCP sent segments.
    std::vector<uint32_t> sendTimes(uint32_t ticks, std::vector<Sent>* all = nullptr) {
        std::vector<uint32_t> times;
        for (uint32_t t = 1; t <= ticks; ++t) {
            stepTicks(1);
            for (auto& s : sent()) {
                times.push_back(t);
                if (all)
                    all->push_back(s);
            }
        }
        return times;
    }
    static bool arpKnows(uint32_t addr) {
        arpreq r{};
        r.arp_pa.sa_family = 2;
        memcpy(r.arp_pa.sa_data + 2, &addr, 4);
        return arp_ioctl(SIOCGARP, &r) == 0;
    }
    // The peer's link address as a learnt (not permanent) entry.
    static void learnDynamic(uint32_t addr) {
        arp_destroy(addr, 1);
        learn(addr, peerMac, ATF_COM);
    }
};

TEST_F(TcpTimer, TheSynAckIsSentAgainAfterThreeSecondsAndBacksOff) {
    listen(80);
    Seg syn;
    syn.syn = true;
    send(syn);
    auto first = sent();
    ASSERT_EQ(first.size(), 1u);
    std::vector<Sent> again;
    EXPECT_EQ(sendTimes(181, &again), (std::vector<uint32_t>{60, 180}));
    for (auto& s : again) {
        EXPECT_EQ(s.flags(), F_SYN | F_ACK);
        EXPECT_EQ(s.seq(), first[0].seq());
    }
}

// A lost segment comes back alone on the time-out; the acknowledgement of
// it sends the rest of the list at once.
TEST_F(TcpTimer, LostSegmentsComeBackOneAtATimeThenTheRest) {
    sock* sk = connect(listen(80));
    sk->rto = 60;
    sk->cong_window = 4;
    uint32_t start = sk->sent_seq;
    for (int i = 0; i < 3; ++i)
        sendData(sk, 100, uint8_t(i));
    EXPECT_EQ(sent().size(), 3u);
    std::vector<Sent> out;
    EXPECT_EQ(sendTimes(60, &out), std::vector<uint32_t>{60});
    EXPECT_EQ(out[0].seq(), start);
    EXPECT_EQ(out[0].payload.size(), 100u);
    EXPECT_EQ(sk->cong_window, 1);
    EXPECT_EQ(sk->ssthresh, 2);
    EXPECT_EQ(sk->rto, 120u);

    Seg ack = on(sk);
    ack.ack = start + 100;
    send(ack);
    std::vector<uint32_t> seqs;
    for (auto& s : sent())
        seqs.push_back(s.seq());
    EXPECT_EQ(seqs, (std::vector<uint32_t>{start + 100, start + 200}));
}

// An established connection whose peer stopped answering: the eighth
// expiry gives up with error 60; at count 8 the peer's ARP entry goes.
TEST_F(TcpTimer, AnUnansweredConnectionGivesUpAtTheEighthExpiry) {
    sock* sk = connect(listen(80));
    learnDynamic(peer);
    sk->rto = 60;
    sendData(sk, 100);
    sent();
    const uint32_t expiries[] = {60, 120, 240, 480, 960, 1920, 2400, 2400};
    int n = 0;
    for (uint32_t gap : expiries) {
        ++n;
        stepTicks(gap - 1);
        EXPECT_EQ(sk->retransmits, 2 * (n - 1)) << "expiry " << n;
        stepTicks(1);
        sent();
        if (n < 8) {
            EXPECT_EQ(sk->retransmits, 2 * n) << "expiry " << n;
        }
        if (n == 3) {
            EXPECT_TRUE(arpKnows(peer));
        }
        if (n == 4) {
            EXPECT_FALSE(arpKnows(peer)) << "count 8 drops the ARP entry";
        }
        if (n == 4)
            learnDynamic(peer);
    }
    EXPECT_EQ(sk->state, TCP_CLOSE);
    EXPECT_EQ(sk->err, 60);
}

TEST_F(TcpTimer, KeepaliveAfterFifteenMinutesAndTheAnswerResetsTheCount) {
    sock* sk = connect(listen(80));
    sk->keepopen = 1;
    send(on(sk));  // an acknowledgement with nothing outstanding starts the keepalive timer
    EXPECT_EQ(sk->ip_xmit_timeout, TMR_KEEPALIVE);
    stepTicks(17999);
    EXPECT_TRUE(sent().empty());
    stepTicks(1);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_ACK);
    EXPECT_EQ(out[0].seq(), sk->sent_seq - 1);
    EXPECT_TRUE(out[0].payload.empty());
    EXPECT_EQ(sk->retransmits, 1);
    send(on(sk));
    EXPECT_EQ(sk->retransmits, 0);
    EXPECT_EQ(sk->state, TCP_ESTABLISHED);
}

// With the peer's window at 0 and data queued, probes go out at rto, 2x,
// 4x... up to 120 s apart.
TEST_F(TcpTimer, ZeroWindowProbesBackOffUpTo120Seconds) {
    sock* sk = connect(listen(80));
    sk->rto = 60;
    Seg closed = on(sk);
    closed.window = 0;
    send(closed);
    sendData(sk, 100);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sk->ip_xmit_timeout, TMR_PROBE);
    std::vector<Sent> probes;
    auto times = sendTimes(60 + 120 + 240 + 480 + 960 + 1920 + 2400 + 2400, &probes);
    std::vector<uint32_t> gaps;
    for (size_t i = 0; i < times.size(); ++i)
        gaps.push_back(times[i] - (i ? times[i - 1] : 0));
    EXPECT_EQ(gaps, (std::vector<uint32_t>{60, 120, 240, 480, 960, 1920, 2400, 2400}));
    for (auto& p : probes) {
        EXPECT_EQ(p.seq(), sk->sent_seq - 1);
        EXPECT_TRUE(p.payload.empty());
    }
    // The window opens by 40 bytes: the next probe carries 40 of them.
    Seg opened = on(sk);
    opened.window = 40;
    send(opened);
    sent();
    sk->inuse = 1;
    tcp_send_probe0(sk);
    sk->inuse = 0;
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].payload.size(), 40u);
    EXPECT_EQ(out[0].payload[0], 1);
}

TEST_F(TcpTimer, ATimerOnABusySocketComesBackASecondLater) {
    sock* sk = connect(listen(80));
    sk->rto = 60;
    sendData(sk, 100);
    sent();
    stepTicks(59);
    sk->inuse = 1;
    stepTicks(1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sk->ip_xmit_timeout, TMR_WRITE);
    sk->inuse = 0;
    EXPECT_EQ(sendTimes(20), std::vector<uint32_t>{20});
}

}  // namespace
