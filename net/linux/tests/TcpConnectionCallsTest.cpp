// TCP's connection calls through the socket driver: the active open and its
// SYN, accept and the listener's queue, close and shutdown with the states
// they lead to, readiness and options.
#include "net/linux/tests/TcpCallsFixture.h"

namespace {

class TcpConnection : public TcpCalls {};

TEST_F(TcpConnection, ConnectSendsTheSynAndCompletesOnTheSynAck) {
    int s = stream();
    sock* sk = sockOf(s);
    Sent syn = connectTo(s);
    EXPECT_EQ(syn.flags(), F_SYN);
    // The header length counts 32-bit words: 6 words are 24 bytes, the plain 20 and the 4 of the
    // MSS option.
    EXPECT_EQ(syn.th.doff, 6);
    EXPECT_EQ(syn.window(), 512);
    // 0x05B4 is 1460, which is 1500 less 40 bytes of IP and TCP headers.
    EXPECT_EQ(syn.options, (Bytes{2, 4, 0x05, 0xB4})) << "the port's MTU less 40";
    EXPECT_EQ(net16(syn.th.dest), 80);
    EXPECT_EQ(net16(syn.th.source), sk->num);
    EXPECT_EQ(syn.ip.daddr, peer);
    // The SYN itself takes one sequence number, so the first data byte will be numbered one past
    // it.
    EXPECT_EQ(syn.seq() + 1, sk->write_seq);
    EXPECT_EQ(sk->state, TCP_SYN_SENT);
    EXPECT_EQ(tcp_statistics.TcpActiveOpens, 1u);
    EXPECT_EQ(tcp_poll(sk, SOCK_EV_WRITE), 0) << "not writable while connecting";
    EXPECT_EQ(tcp_poll(sk, SOCK_EV_READ), 0);

    sockaddr_in a = peerAt(80);
    // The result depends on the progress of the handshake: the first call answered -65 (checked in
    // connectTo), a repeat before the SYN|ACK answers -64, and one after it answers 0.
    EXPECT_EQ(ops.connect(s, &a, 16), -64) << "still connecting";

    send(synAck(syn, 1000));
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_ACK);
    // synAck starts the peer's sequence at 5000 and its SYN counts as one, so 5001 is expected
    // next.
    EXPECT_EQ(out[0].ack(), 5001u);
    EXPECT_EQ(out[0].seq(), syn.seq() + 1);
    EXPECT_EQ(sk->state, TCP_ESTABLISHED);
    EXPECT_EQ(sk->mss, 1000) << "the peer's MSS option";
    // Exactly one event: sending the SYN raises none, completing the handshake does.
    EXPECT_EQ(stateSeen, std::vector<int>{SOCK_EV_STATE});
    EXPECT_EQ(ops.connect(s, &a, 16), 0);
    EXPECT_EQ(ops.poll(s, SOCK_EV_WRITE), SOCK_EV_WRITE);
}

// Two connections to one peer port take initial sequences apart by more
// than the generator's step: the keyed offset of the pair is added.
TEST_F(TcpConnection, InitialSequencesTakeTheKeyedOffset) {
    Sent first = connectTo(stream());
    Sent second = connectTo(stream());
    uint32_t s1 = net16(first.th.source), s2 = net16(second.th.source);
    // What remains after taking away the step is the second offset less the first. The arithmetic
    // is unsigned and wraps the same way on both sides, so it holds even when the second sequence
    // number is the smaller one.
    uint32_t expected = second.seq() - first.seq() - TCP_ISS_STEP;
    // The offset function takes ports in network order, so the host-order values read above are
    // swapped back.
    EXPECT_EQ(expected, tcp_iss_offset(self, net16(uint16_t(s2)), peer, net16(80)) -
                            tcp_iss_offset(self, net16(uint16_t(s1)), peer, net16(80)));
}

TEST_F(TcpConnection, ConnectRefusesBadDestinationsAndRepeats) {
    struct Case {
        const char* what;
        uint32_t addr;
        uint16_t family;
        int length;
        int result;
    } cases[] = {
        {"limited broadcast", ip(255, 255, 255, 255), 2, 16, -52},
        {"the port's broadcast", ip(10, 0, 0, 255), 2, 16, -52},
        {"a group", ip(224, 0, 0, 9), 2, 16, -52},
        {"another family", peer, 3, 16, -48},
        {"a short address", peer, 2, 7, -14},
        {"no route", ip(192, 168, 7, 1), 2, 16, -52},
    };
    // Each case gets a fresh socket, because a failed connect can leave the remote address set and
    // the next attempt would then be refused for that reason instead.
    for (const Case& c : cases) {
        int s = stream();
        sockaddr_in a = address(c.addr, 80);
        a.sin_family = c.family;
        EXPECT_EQ(ops.connect(s, &a, c.length), c.result) << c.what;
        EXPECT_TRUE(sent().empty()) << c.what;
        ops.close(s);
    }
    // A SYN whose headers could not be built leaves the remote address
    // set: another connect on the socket is refused.
    int s = stream();
    sockaddr_in far = address(ip(192, 168, 7, 1), 80);
    EXPECT_EQ(ops.connect(s, &far, 16), -52);
    sockaddr_in a = peerAt(80);
    EXPECT_EQ(ops.connect(s, &a, 16), -14);
    // Calls the transport directly: ops.connect on an established socket answers 0, as
    // established() itself checks, and would hide TCP's own refusal.
    EXPECT_EQ(tcp_connect(sockOf(established()), &a, 16), -57);
}

TEST_F(TcpConnection, TheSynCarriesTheUsersSegmentSize) {
    struct Case {
        int option;
        uint16_t announced;
    } cases[] = {{700, 700}, {20, 32}, {8142, 1460}};
    // The option is brought into range when the SYN is built, not when it is set: 700 goes out as
    // it is, 20 is raised to 32, and 8142 is cut to the 1460 the port allows.
    for (const Case& c : cases) {
        int s = stream();
        ASSERT_EQ(ops.setsockopt(s, SOL_TCP, TCP_MAXSEG, &c.option, 4), 0);
        Sent syn = connectTo(s);
        EXPECT_EQ(syn.options, (Bytes{2, 4, uint8_t(c.announced >> 8), uint8_t(c.announced)})) << c.option;
    }
}

TEST_F(TcpConnection, OptionsOfLevelSixAndTheOthers) {
    int s = stream();
    sock* sk = sockOf(s);
    struct Case {
        int option, value, result;
    } sets[] = {{TCP_MAXSEG, 0, -14},  {TCP_MAXSEG, 9000, -14}, {TCP_MAXSEG, 8143, -14},
                {TCP_MAXSEG, 1, 0},    {TCP_MAXSEG, 1200, 0},   {TCP_NODELAY, 5, 0},
                {5, 1, -43}};
    // The order of the cases matters, as the checks below see what the last accepted calls left: 1
    // and then 1200 for the segment size, and a 5 that is stored as 1. The refused values change
    // nothing.
    for (const Case& c : sets)
        EXPECT_EQ(ops.setsockopt(s, SOL_TCP, c.option, &c.value, 4), c.result) << c.option << " " << c.value;
    EXPECT_EQ(sk->user_mss, 1200);
    EXPECT_EQ(sk->nonagle, 1);
    EXPECT_EQ(ops.setsockopt(s, SOL_TCP, TCP_NODELAY, nullptr, 4), -14);

    int value = 0, length = 4;
    EXPECT_EQ(ops.getsockopt(s, SOL_TCP, TCP_MAXSEG, &value, &length), 0);
    EXPECT_EQ(value, 1200);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(ops.getsockopt(s, SOL_TCP, TCP_NODELAY, &value, &length), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(ops.getsockopt(s, SOL_TCP, 5, &value, &length), -43);

    // Room for one byte: nothing is written.
    unsigned char room[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The length goes in as the caller's room and comes out as the size written. On failure it
    // must stay as it was, along with the buffer.
    length = 1;
    EXPECT_EQ(ops.getsockopt(s, SOL_TCP, TCP_MAXSEG, room, &length), -1);
    EXPECT_EQ(room[0], 0xEE);
    EXPECT_EQ(length, 1);

    // Level 0 is IP's.
    int ttl = 17;
    EXPECT_EQ(ops.setsockopt(s, 0, 2, &ttl, 4), 0);
    EXPECT_EQ(sk->ip_ttl, 17);
    EXPECT_EQ(tcp_ioctl(sk, 0x541B, 0), -14);
}

// An unanswered SYN goes out at 0, 3, 9 and 21 s; then the connect
// reports the time-out.
TEST_F(TcpConnection, AnUnansweredSynIsGivenUpAfterTwentyOneSeconds) {
    int s = stream();
    connectTo(s);
    std::vector<uint32_t> times;
    // Twenty ticks make a second, so 60, 180 and 420 are the 3, 9 and 21 s of the retransmissions,
    // the wait doubling from 60 to 120 to 240 ticks. The first SYN is missing from the list
    // because connectTo has already read it. Running to 500 leaves 80 ticks for the connect to be
    // given up, far less than another doubled wait of 480.
    for (uint32_t t = 1; t <= 500; ++t) {
        stepTicks(1);
        for (auto& seg : sent()) {
            EXPECT_EQ(seg.flags(), F_SYN);
            times.push_back(t);
        }
    }
    EXPECT_EQ(times, (std::vector<uint32_t>{60, 180, 420}));
    EXPECT_EQ(sockOf(s)->state, TCP_CLOSE);
    EXPECT_FALSE(stateSeen.empty()) << "the owner hears of the failure";
    sockaddr_in a = peerAt(80);
    EXPECT_EQ(ops.connect(s, &a, 16), -60);
    EXPECT_EQ(tcp_statistics.TcpAttemptFails, 1u);
}

TEST_F(TcpConnection, ARefusedConnectReportsConnectionRefused) {
    int s = stream();
    Sent syn = connectTo(s);
    Seg rst;
    rst.sport = 80;
    rst.dport = net16(syn.th.source);
    rst.seq = 0;
    // Before the connection is synchronized a reset is judged by its acknowledgement, not by its
    // sequence number, so seq may be 0 but ack must cover the SYN.
    rst.ack = syn.seq() + 1;
    rst.rst = rst.ackf = true;
    send(rst);
    sockaddr_in a = peerAt(80);
    EXPECT_EQ(ops.connect(s, &a, 16), -61);
}

TEST_F(TcpConnection, AcceptHandsOutEstablishedConnectionsInOrder) {
    int l = listening();
    sock* listener = sockOf(l);
    EXPECT_EQ(ops.accept(l, nullptr, nullptr), -6) << "nothing queued";
    EXPECT_EQ(ops.poll(l, SOCK_EV_READ), 0);

    // A request still in the handshake is passed over.
    Seg syn;
    syn.sport = 41000;
    syn.syn = true;
    send(syn);
    // Reads and drops the answer to the SYN, so that it is not taken for a segment of the next
    // connection.
    sent();
    sock* second = connect(listener, 42000);
    // The backlog counts the unfinished request as well as the complete connection.
    EXPECT_EQ(listener->ack_backlog, 2);
    EXPECT_EQ(ops.poll(l, SOCK_EV_READ | SOCK_EV_WRITE), SOCK_EV_READ);

    sockaddr_in from{};
    int length = 16;
    int s = ops.accept(l, &from, &length);
    ASSERT_GE(s, 0);
    EXPECT_EQ(sockOf(s), second);
    EXPECT_EQ(second->socket, &sox[s]);
    EXPECT_EQ(net16(from.sin_port), 42000);
    EXPECT_EQ(from.sin_addr, peer);
    EXPECT_EQ(listener->ack_backlog, 1);
    // One entry is still queued, but its handshake is not done, so accept would block just as on
    // an empty queue.
    EXPECT_EQ(ops.accept(l, nullptr, nullptr), -6);
    EXPECT_EQ(tcp_accept(second, &second), -14) << "not listening";
}

// A connection reset while it waited is still handed out; its user sees
// the error.
TEST_F(TcpConnection, AConnectionResetWhileQueuedShowsItsError) {
    int l = listening();
    sock* sk = connect(sockOf(l));
    Seg rst = on(sk);
    rst.rst = true;
    send(rst);
    EXPECT_EQ(sk->state, TCP_CLOSE);
    int s = acceptOne(l);
    EXPECT_EQ(sockOf(s), sk);
    // Three reads give three answers: the pending error, which reading clears, then the end of the
    // stream, then not connected.
    EXPECT_EQ(recv(s), "#-55");
    EXPECT_EQ(recv(s), "") << "the end, reported once";
    EXPECT_EQ(recv(s), "#-58");
    ops.close(s);
    stepTicks(TCP_TIMEWAIT_LEN);
    EXPECT_TRUE(wasFreed(sk));
}

// Closing a listener closes every connection still queued: a FIN for
// those past the handshake's first step.
TEST_F(TcpConnection, ClosingAListenerClosesItsQueuedConnections) {
    int l = listening();
    sock* listener = sockOf(l);
    sock* one = connect(listener, 41000);
    sock* two = connect(listener, 42000);
    Seg syn;
    syn.sport = 43000;
    syn.syn = true;
    send(syn);
    sent();
    sock* three = queued(listener, 2);
    ASSERT_EQ(three->state, TCP_SYN_RECV);

    ops.close(l);
    std::vector<uint16_t> fins;
    for (auto& seg : sent())
        if (seg.flags() & F_FIN)
            fins.push_back(net16(seg.th.dest));
    // The FINs leave in queue order, and the third connection gets one although its handshake was
    // never completed.
    EXPECT_EQ(fins, (std::vector<uint16_t>{41000, 42000, 43000}));
    for (sock* sk : {one, two, three}) {
        EXPECT_EQ(sk->state, TCP_FIN_WAIT1);
        EXPECT_TRUE(sk->dead);
    }
    // The peers acknowledge and close their sides: the records end after
    // TIME_WAIT.
    for (sock* sk : {one, two, three}) {
        // This one segment both acknowledges our FIN and carries the peer's, which takes the
        // connection from FIN_WAIT1 to TIME_WAIT without a stop in FIN_WAIT2.
        Seg fin = on(sk);
        fin.fin = true;
        send(fin);
    }
    sent();
    stepTicks(TCP_TIMEWAIT_LEN + 251);
    EXPECT_TRUE(wasFreed(one));
    EXPECT_TRUE(wasFreed(two));
    EXPECT_TRUE(wasFreed(listener));
}

// Active close: FIN_WAIT1, FIN_WAIT2 on the peer's ACK, TIME_WAIT on its
// FIN for 60 s; then the record is freed.
TEST_F(TcpConnection, AnActiveCloseWaitsInTimeWaitThenFreesTheRecord) {
    int s = established();
    sock* sk = sockOf(s);
    ops.close(s);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_FIN | F_ACK);
    EXPECT_EQ(sk->state, TCP_FIN_WAIT1);
    // on(sk) is called after the close, so the segment it builds acknowledges the FIN just sent;
    // built earlier, it would not move the state.
    Seg ack = on(sk);
    send(ack);
    EXPECT_EQ(sk->state, TCP_FIN_WAIT2);
    Seg fin = on(sk);
    fin.fin = true;
    send(fin);
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    // The peer's FIN occupies one sequence number, so the ACK is one past it.
    EXPECT_EQ(out[0].ack(), fin.seq + 1);
    EXPECT_EQ(sk->state, TCP_TIME_WAIT);
    stepTicks(TCP_TIMEWAIT_LEN - 1);
    EXPECT_EQ(sk->state, TCP_TIME_WAIT);
    stepTicks(1);
    EXPECT_EQ(sk->state, TCP_CLOSE);
    // Leaving TIME_WAIT and freeing the record are separate steps: the state is already TCP_CLOSE
    // here, but the memory goes only when a later timer has run, which 251 more ticks allow for.
    // sk must not be read after that.
    EXPECT_FALSE(wasFreed(sk));
    stepTicks(251);
    EXPECT_TRUE(wasFreed(sk));
}

// Passive close: the peer's FIN reads as the end of the stream, the
// close sends ours (LAST_ACK) and its acknowledgement ends the record.
TEST_F(TcpConnection, APassiveCloseGoesThroughLastAck) {
    int s = established();
    sock* sk = sockOf(s);
    // Data and FIN share one segment, so the state changes before the data is read; the three
    // bytes must still come out ahead of the end of the stream.
    peerSends(sk, "bye", true);
    sent();
    EXPECT_EQ(sk->state, TCP_CLOSE_WAIT);
    EXPECT_EQ(recv(s), "bye");
    EXPECT_EQ(recv(s), "");
    EXPECT_EQ(ops.poll(s, SOCK_EV_READ), SOCK_EV_READ) << "the end of the stream is readable";
    ops.close(s);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_FIN | F_ACK);
    EXPECT_EQ(sk->state, TCP_LAST_ACK);
    send(on(sk));
    EXPECT_EQ(sk->state, TCP_CLOSE);
    stepTicks(251);
    EXPECT_TRUE(wasFreed(sk));
}

// Closing with unread data throws it away and sends a FIN, not a reset.
TEST_F(TcpConnection, CloseWithUnreadDataSendsAFin) {
    int s = established();
    sock* sk = sockOf(s);
    peerSends(sk, "unread");
    sent();
    ops.close(s);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_FIN | F_ACK);
    EXPECT_EQ(skb_peek(&sk->receive_queue), nullptr);
    // The memory charged to the socket for received data is given back along with the discarded
    // buffers.
    EXPECT_EQ(sk->rmem_alloc, 0u);
}

TEST_F(TcpConnection, ShuttingTheSendingSideSendsAFinAndRefusesWrites) {
    int s = established();
    sock* sk = sockOf(s);
    EXPECT_EQ(ops.shutdown(s, 0), 0) << "reading side only: no FIN";
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(ops.shutdown(s, 1), 0);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags(), F_FIN | F_ACK);
    EXPECT_EQ(sk->state, TCP_FIN_WAIT1);
    // Writing is refused from the moment of the shutdown, even though the peer has not yet
    // acknowledged the FIN.
    EXPECT_EQ(ops.send(s, "x", 1, 0), -17);
    EXPECT_EQ(ops.poll(s, SOCK_EV_WRITE), 0);
    EXPECT_EQ(ops.shutdown(s, 2), 0) << "a second shutdown sends nothing";
    EXPECT_TRUE(sent().empty());
    // Reading goes on.
    peerSends(sk, "still");
    // Arriving data is delivered in FIN_WAIT1, and neither of the shutdown calls with 0 and 2
    // above prevents it.
    EXPECT_EQ(recv(s), "still");
}

TEST_F(TcpConnection, TheCloseStateTable) {
    struct Case {
        uint8_t from, to;
        int fin;
    } cases[] = {
        {TCP_ESTABLISHED, TCP_FIN_WAIT1, 1}, {TCP_SYN_RECV, TCP_FIN_WAIT1, 1}, {TCP_CLOSE_WAIT, TCP_LAST_ACK, 1},
        {TCP_FIN_WAIT1, TCP_FIN_WAIT1, 0},   {TCP_FIN_WAIT2, TCP_FIN_WAIT2, 0}, {TCP_CLOSING, TCP_CLOSING, 0},
        {TCP_SYN_SENT, TCP_CLOSE, 0},        {TCP_LAST_ACK, TCP_CLOSE, 0},      {TCP_TIME_WAIT, TCP_CLOSE, 0},
        {TCP_CLOSE, TCP_CLOSE, 0},           {TCP_LISTEN, TCP_CLOSE, 0},
    };
    // No connection is needed: the state is written straight into the record before each call, so
    // the table is checked apart from any traffic.
    sock* sk = sockOf(stream());
    for (const Case& c : cases) {
        sk->state = c.from;
        // The answer tells the caller whether a FIN has to be sent. It is 1 for the three states
        // in which this side has a connection and has not sent its FIN yet; where one is already
        // out, or there is no peer to tell, it is 0.
        EXPECT_EQ(tcp_close_state(sk, 0), c.fin) << int(c.from);
        EXPECT_EQ(sk->state, c.to) << int(c.from);
    }
    // A closed socket left in FIN_WAIT2 waits at most 180 s.
    sk->state = TCP_FIN_WAIT2;
    // The second argument of 1 starts the close timer; the calls in the loop pass 0.
    tcp_close_state(sk, 1);
    EXPECT_EQ(sk->timeout, TMR_CLOSE);
    stepTicks(TCP_FIN_WAIT2_LEN);
    EXPECT_EQ(sk->state, TCP_CLOSE);
}

TEST_F(TcpConnection, ReadinessFollowsTheStream) {
    int s = established();
    sock* sk = sockOf(s);
    EXPECT_EQ(ops.poll(s, SOCK_EV_READ | SOCK_EV_STATE), 0);
    peerSends(sk, "ab");
    EXPECT_EQ(ops.poll(s, SOCK_EV_READ), SOCK_EV_READ);
    EXPECT_EQ(recv(s), "ab");
    EXPECT_EQ(ops.poll(s, SOCK_EV_READ), 0);

    // Send space for a full segment and 256 bytes.
    unsigned need = sk->mtu + sk->prot->max_header + 128;
    // Free space is sndbuf less wmem_alloc, so adding need to the bytes in use puts the socket
    // exactly on the limit: writable here, and not with one byte less. The sum has to fit in 16
    // bits for this to hold.
    sk->sndbuf = uint16_t(sk->wmem_alloc + need);
    EXPECT_EQ(tcp_poll(sk, SOCK_EV_WRITE), 1);
    sk->sndbuf = uint16_t(sk->wmem_alloc + need - 1);
    EXPECT_EQ(tcp_poll(sk, SOCK_EV_WRITE), 0);

    sk->err = 55;
    EXPECT_EQ(tcp_poll(sk, SOCK_EV_READ), 1) << "a pending error is readable";
    sk->err = 0;
}

}  // namespace
