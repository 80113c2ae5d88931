// TCP segment input: the listener's connections, the checks of an
// arriving segment, resets, crossed and own SYNs, TIME_WAIT reuse and ICMP
// errors.
#include "net/linux/include/icmp.h"
#include "net/linux/include/ip.h"
#include "net/linux/tests/TcpFixture.h"

namespace {

using TcpInput = Tcp;

TEST_F(TcpInput, AListenerAnswersASynAndQueuesTheConnection) {
    sock* l = listen(80);
    count(l);
    ip_mc_socklist groups{};
    l->ip_mc_list = &groups;  // the listener's memberships stay its own
    Seg syn;
    syn.syn = true;
    syn.seq = 7000;
    syn.options = {2, 4, 0x05, 0xB4};
    send(syn);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_SYN | F_ACK);
    EXPECT_EQ(out[0].th.doff, 6);
    EXPECT_EQ(out[0].options, (Bytes{2, 4, 0x05, 0xB4}));
    EXPECT_LE(out[0].window(), 8142);
    EXPECT_GT(out[0].window(), 0);
    EXPECT_EQ(out[0].ack(), 7001u);
    EXPECT_EQ(l->ack_backlog, 1);
    sock* sk = queued(l);
    ASSERT_NE(sk, nullptr);
    EXPECT_EQ(sk->state, TCP_SYN_RECV);
    EXPECT_EQ(sk->parent, l);
    EXPECT_EQ(sk->ip_mc_list, nullptr);
    l->ip_mc_list = nullptr;
    EXPECT_EQ(sk->mtu, 1460);
    EXPECT_EQ(readEvents, 0) << "no event before the connection is established";

    // The peer's SYN again is dropped without an answer.
    send(syn);
    EXPECT_TRUE(sent().empty());

    uint32_t estab = tcp_statistics.TcpCurrEstab;
    Seg ack;
    ack.seq = 7001;
    ack.ackf = true;
    ack.ack = out[0].seq() + 1;
    send(ack);
    stepMs(1);
    EXPECT_EQ(sk->state, TCP_ESTABLISHED);
    EXPECT_EQ(tcp_statistics.TcpCurrEstab, estab + 1);
    EXPECT_EQ(readEvents, 1) << "the listener hears of it once";

    // Data is acknowledged at once; the FIN moves it to CLOSE_WAIT.
    Seg data = on(sk);
    data.payload.assign(100, 0x41);
    send(data);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_ACK);
    EXPECT_EQ(out[0].ack(), 7101u);
    Seg fin = on(sk);
    fin.fin = true;
    send(fin);
    EXPECT_EQ(sk->state, TCP_CLOSE_WAIT);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].ack(), 7102u);
}

// A cached pair whose lookup now gives another socket: the text, and the
// fresh answer is the one used.
TEST_F(TcpInput, ACacheMismatchUsesTheFreshLookup) {
    EXPECT_EQ(tcp_lookup(peer, net16(40000), self, net16(90)), nullptr);
    sock* l = listen(90);
    EXPECT_EQ(tcp_lookup(peer, net16(40000), self, net16(90)), l);
    EXPECT_EQ(console(), "Cache mismatch on TCP.\n");
    clearConsole();
    EXPECT_EQ(tcp_lookup(peer, net16(40000), self, net16(90)), l);
    EXPECT_EQ(console(), "");
}

TEST_F(TcpInput, TheBacklogTakesOneMoreThanItsLimit) {
    sock* l = listen(80, 2);
    count(l);
    for (uint16_t port = 40001; port <= 40003; ++port) {
        Seg syn;
        syn.sport = port;
        syn.syn = true;
        send(syn);
    }
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(l->ack_backlog, 3);
    uint32_t fails = tcp_statistics.TcpAttemptFails;
    Seg syn;
    syn.sport = 40004;
    syn.syn = true;
    send(syn);
    stepMs(1);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(console(), "tcp_conn_req: to many syns in backlog\n");
    EXPECT_EQ(readEvents, 1);
    EXPECT_EQ(tcp_statistics.TcpAttemptFails, fails + 1);
}

// The MSS option of the SYN limits `mtu`; missing it means 536, values
// below 64 count as 64.
TEST_F(TcpInput, TheMssOptionSetsTheSegmentLimit) {
    sock* l = listen(80, 10);
    const struct {
        Bytes options;
        uint16_t mtu;
    } cases[] = {
        {{}, 536},
        {{2, 4, 0x05, 0xB4}, 1460},
        {{2, 4, 0x02, 0x00}, 512},
        {{2, 4, 0, 0}, 64},
        {{1, 1, 2, 4, 0x01, 0x00, 1, 1}, 256},  // after two no-ops
        {{2, 4, 0x20, 0x00}, 1460},        // never above the device's
        {{0, 0, 0, 0}, 1460},              // end of options: no 536 rule
    };
    uint16_t port = 41000;
    for (auto& c : cases) {
        Seg syn;
        syn.sport = port++;
        syn.syn = true;
        syn.options = c.options;
        send(syn);
        sock* sk = queued(l, l->ack_backlog - 1);
        ASSERT_NE(sk, nullptr);
        EXPECT_EQ(sk->mtu, c.mtu) << int(syn.sport);
        auto out = sent();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].options[2] << 8 | out[0].options[3], c.mtu);
        // The first acknowledgement sets the sending size.
        Seg ack;
        ack.sport = syn.sport;
        ack.seq = syn.seq + 1;
        ack.ackf = true;
        ack.ack = out[0].seq() + 1;
        send(ack);
        EXPECT_EQ(sk->mss, c.mtu);
        sent();
    }
}

// Segments that fail the first checks change nothing and get no answer.
TEST_F(TcpInput, BadChecksumAndBadOffsetsAreDropped) {
    sock* sk = connect(listen(80));
    uint32_t acked = sk->acked_seq;
    uint32_t buffers = net_skbcount;
    Seg bad = on(sk);
    bad.payload.assign(20, 1);
    bad.badSum = true;
    send(bad);
    EXPECT_NE(console().find("th: "), std::string::npos);
    EXPECT_NE(console().find("len: 40\n"), std::string::npos);
    clearConsole();
    const int offsets[] = {4, 15, 0};
    for (int doff : offsets) {
        Seg s = on(sk);
        s.doff = doff;
        send(s);
    }
    // doff 6 on a bare 20-byte header: also longer than the segment.
    Seg s = on(sk);
    s.doff = 6;
    send(s);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(sk->acked_seq, acked);
    EXPECT_EQ(sk->state, TCP_ESTABLISHED);
    EXPECT_EQ(skb_peek(&sk->receive_queue), nullptr);
    EXPECT_EQ(net_skbcount, buffers);
    EXPECT_EQ(console(), "");
}

TEST_F(TcpInput, ASynInsideTheWindowResetsTheConnection) {
    sock* sk = connect(listen(80));
    Seg syn = on(sk);
    syn.syn = true;
    syn.ackf = false;
    send(syn);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].th.rst);
    EXPECT_EQ(sk->state, TCP_CLOSE);
    EXPECT_EQ(sk->err, 55);
    EXPECT_EQ(sk->zapped, 1);
}

TEST_F(TcpInput, AnAcceptedResetGivesTheErrorOfTheState) {
    const struct {
        int state;
        int err;
    } cases[] = {{TCP_ESTABLISHED, 55}, {TCP_CLOSE_WAIT, 17}, {TCP_FIN_WAIT1, 55}};
    uint16_t port = 40010;
    for (auto& c : cases) {
        sock* sk = connect(listen(port), port);
        ++port;
        sk->state = uint8_t(c.state);
        Seg rst = on(sk);
        rst.rst = true;
        send(rst);
        EXPECT_EQ(sk->state, TCP_CLOSE);
        EXPECT_EQ(sk->err, c.err);
        EXPECT_TRUE(sent().empty());
    }
}

// A socket made to look as if it had sent a SYN to `to`:`toPort`.
sock* openingSocket(Tcp& t, uint16_t port, uint32_t to, uint16_t toPort) {
    sock* sk = t.listen(port);
    tcp_change_state(sk, TCP_SYN_SENT);
    sk->daddr = to;
    sk->saddr = ip(10, 0, 0, 5);
    sk->dummy_th.dest = net16(toPort);
    sk->write_seq = sk->sent_seq = 5001;
    sk->rcv_ack_seq = 4999;
    sk->window_seq = 5000;
    return sk;
}

TEST_F(TcpInput, CrossedSynsGoToSynRecvWithoutAnswer) {
    sock* sk = openingSocket(*this, 2000, peer, 40000);
    Seg syn;
    syn.dport = 2000;
    syn.syn = true;
    send(syn);
    EXPECT_EQ(sk->state, TCP_SYN_RECV);
    EXPECT_TRUE(sent().empty());
}

TEST_F(TcpInput, AConnectionToItselfFails) {
    sock* sk = openingSocket(*this, 2001, self, 2001);
    Seg syn;
    syn.src = self;
    syn.sport = 2001;
    syn.dport = 2001;
    syn.syn = true;
    send(syn);
    EXPECT_EQ(sk->state, TCP_CLOSE);
    EXPECT_EQ(sk->err, 61);
}

TEST_F(TcpInput, ASynAckBeyondWhatWasSentIsAnsweredByAReset) {
    sock* sk = openingSocket(*this, 2002, peer, 40000);
    uint32_t fails = tcp_statistics.TcpAttemptFails;
    Seg synack;
    synack.dport = 2002;
    synack.syn = synack.ackf = true;
    synack.ack = 6000;
    send(synack);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_RST);
    EXPECT_EQ(out[0].seq(), 6000u);
    EXPECT_EQ(tcp_statistics.TcpAttemptFails, fails + 1);
    EXPECT_EQ(sk->state, TCP_SYN_SENT);

    // An acceptable SYN|ACK completes it and is acknowledged.
    synack.ack = 5001;
    send(synack);
    EXPECT_EQ(sk->state, TCP_ESTABLISHED);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_ACK);
    EXPECT_EQ(out[0].ack(), synack.seq + 1);
}

// A dead TIME_WAIT connection's pair taken by a new SYN beyond its
// sequence numbers: the new connection starts at the old send sequence
// + 128000, without the keyed hash.
TEST_F(TcpInput, ADeadTimeWaitPairIsReusedByALaterSyn) {
    sock* l = listen(80);
    sock* old = connect(l, 40000, 1000);
    uint32_t oldSeq = old->write_seq;
    sk_buff* request = l->receive_queue.next;  // taken as accept takes it
    skb_unlink(request);
    request->free = FREE_AFTER;
    kfree_skb(request, 1);
    old->dead = 1;
    tcp_change_state(old, TCP_TIME_WAIT);
    uint32_t resets = tcp_statistics.TcpEstabResets;
    Seg syn;
    syn.syn = true;
    syn.seq = old->acked_seq + 5000;
    send(syn);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_SYN | F_ACK);
    EXPECT_EQ(out[0].seq(), oldSeq + 128000);
    EXPECT_EQ(tcp_statistics.TcpEstabResets, resets + 1);
    EXPECT_EQ(old->state, TCP_CLOSE);
    EXPECT_EQ(old->err, 55);
    ASSERT_NE(queued(l), nullptr);
    EXPECT_NE(queued(l), old);
}

// An ICMP error quoting one of our segments.
Bytes icmpError(Tcp& t, uint8_t type, uint8_t code, uint16_t ourPort, uint16_t theirPort, uint32_t seq) {
    Bytes f = Tcp::datagram(t.peer, t.self, 1, 8 + 20 + 8);
    uint8_t* m = f.data() + 34;
    memset(m, 0, 36);
    m[0] = type;
    m[1] = code;
    iphdr q{};
    q.version = 4;
    q.ihl = 5;
    q.tot_len = net16(40);
    q.ttl = 64;
    q.protocol = 6;
    q.saddr = t.self;
    q.daddr = t.peer;
    ip_send_check(&q);
    memcpy(m + 8, &q, 20);
    uint16_t sp = net16(ourPort), dp = net16(theirPort);
    uint32_t s = net32(seq);
    memcpy(m + 28, &sp, 2);
    memcpy(m + 30, &dp, 2);
    memcpy(m + 32, &s, 4);
    uint16_t sum = ip_fast_csum(m, 36);
    memcpy(m + 2, &sum, 2);
    return f;
}

TEST_F(TcpInput, IcmpErrorsActOnlyOnSequenceNumbersInFlight) {
    sock* l = listen(80);
    Seg syn;
    syn.syn = true;
    send(syn);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    sock* sk = queued(l);
    uint32_t iss = out[0].seq();
    in(icmpError(*this, 3, 3, 80, 40000, iss + 50000));
    EXPECT_EQ(sk->state, TCP_SYN_RECV) << "a guessed error leaves it alone";
    EXPECT_EQ(sk->err, 0);
    in(icmpError(*this, 3, 3, 80, 40000, iss));
    EXPECT_EQ(sk->state, TCP_CLOSE);
    EXPECT_EQ(sk->err, 61);

    // An established connection keeps going with the error pending; a
    // source quench lowers the congestion window, never below 4.
    sock* est = connect(listen(81), 40001);
    est->cong_window = 6;
    in(icmpError(*this, 3, 3, 81, 40001, est->sent_seq));
    EXPECT_EQ(est->state, TCP_ESTABLISHED);
    EXPECT_EQ(est->err, 61);
    for (int i = 0; i < 4; ++i)
        in(icmpError(*this, 4, 0, 81, 40001, est->sent_seq));
    EXPECT_EQ(est->cong_window, 4);
}

}  // namespace
