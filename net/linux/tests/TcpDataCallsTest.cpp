// TCP's data calls through the socket driver: writes cut into segments
// and gathered by the Nagle rule, reads up to the peer's FIN, the urgent
// byte, peeking and the peer's address.
#include "net/linux/tests/TcpCallsFixture.h"

namespace {

class TcpDataCalls : public TcpCalls {
public:
    // The payload sizes of the segments sent (read back).
    std::vector<size_t> sizes() {
        std::vector<size_t> out;
        for (auto& s : sent())
            out.push_back(s.payload.size());
        return out;
    }
    static unsigned queuedBytes(sock* sk) {
        unsigned n = 0;
        for (sk_buff* skb = sk->write_queue.next; skb != reinterpret_cast<sk_buff*>(&sk->write_queue);
             skb = skb->next)
            n += unsigned(skb->end_seq - skb->seq);
        return n;
    }
    static unsigned heldBytes(sock* sk) {
        sk_buff* p = sk->partial;
        return p ? unsigned(p->len - (reinterpret_cast<unsigned char*>(p->h.th) - p->msgbuf->data) - 20) : 0;
    }
    // One write of n pattern bytes.
    int write(int s, unsigned n, int flags = 0) {
        std::string data(n, '\0');
        for (unsigned i = 0; i < n; ++i)
            data[i] = char('a' + i % 26);
        return ops.send(s, data.data(), int(n), flags);
    }
};

// The peer's window of 8142, mss 1460, data outstanding: six full segments
// sent or queued, the last 1240 bytes held.
TEST_F(TcpDataCalls, ALargeWriteIsCutIntoFullSegmentsAndTheRestHeld) {
    int s = established(1460, 8142);
    sock* sk = sockOf(s);
    EXPECT_EQ(write(s, 100), 100);
    EXPECT_EQ(sizes(), std::vector<size_t>{100});
    uint32_t start = sk->write_seq;
    EXPECT_EQ(write(s, 10000), 10000);
    auto out = sizes();
    for (size_t n : out)
        EXPECT_EQ(n, 1460u);
    EXPECT_EQ(out.size() * 1460 + queuedBytes(sk), 6u * 1460);
    EXPECT_EQ(heldBytes(sk), 1240u);
    EXPECT_EQ(sk->write_seq, start + 10000);

    // No send buffer at all: -6; a part taken: its count.
    sk->sndbuf = uint16_t(sk->wmem_alloc);
    EXPECT_EQ(write(s, 5000), 1460 - 1240) << "only the held segment's room";
    EXPECT_EQ(write(s, 5000), -6);
}

// Ten small writes while data is outstanding leave as one segment on the
// acknowledgement; held alone, they leave after a second.
TEST_F(TcpDataCalls, SmallWritesAreGatheredWhileDataIsOutstanding) {
    int s = established();
    sock* sk = sockOf(s);
    EXPECT_EQ(write(s, 10), 10);
    EXPECT_EQ(sizes(), std::vector<size_t>{10});
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(write(s, 10), 10);
    EXPECT_TRUE(sent().empty());
    send(on(sk));
    EXPECT_EQ(sizes(), std::vector<size_t>{100}) << "sent on the acknowledgement";
    send(on(sk));

    sk->rto = 600;
    EXPECT_EQ(write(s, 10), 10);
    EXPECT_EQ(sizes(), std::vector<size_t>{10}) << "nothing outstanding: sent at once";
    EXPECT_EQ(write(s, 10), 10);
    EXPECT_TRUE(sent().empty());
    stepTicks(TCP_RETRY - 1);
    EXPECT_TRUE(sent().empty());
    stepTicks(1);
    EXPECT_EQ(sizes(), std::vector<size_t>{10}) << "sent by the partial timer";
}

TEST_F(TcpDataCalls, WithNoDelayEachWriteLeavesWhileTheWindowAllows) {
    int s = established();
    sock* sk = sockOf(s);
    int on = 1;
    ASSERT_EQ(ops.setsockopt(s, SOL_TCP, TCP_NODELAY, &on, 4), 0);
    sk->cong_window = 20;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(write(s, 10), 10);
        EXPECT_EQ(sizes(), std::vector<size_t>{10}) << i;
    }
    // The window full: held like any other.
    sk->window_seq = sk->write_seq;
    EXPECT_EQ(write(s, 10), 10);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(heldBytes(sk), 10u);
}

TEST_F(TcpDataCalls, WritesRefusedByState) {
    int s = stream();
    connectTo(s);
    EXPECT_EQ(write(s, 10), -6) << "still connecting";
    EXPECT_EQ(ops.send(s, "x", 1, MSG_PEEK), -14);

    int e = established();
    sock* sk = sockOf(e);
    sk->err = 55;
    EXPECT_EQ(tcp_write(sk, reinterpret_cast<const unsigned char*>("x"), 1, 1, 0), -55);
    EXPECT_EQ(sk->err, 0) << "reported once";
    sk->shutdown |= SEND_SHUTDOWN;
    EXPECT_EQ(tcp_write(sk, reinterpret_cast<const unsigned char*>("x"), 1, 1, 0), -17);
    EXPECT_EQ(sk->err, 0);
    sk->shutdown = 0;
    sk->state = TCP_FIN_WAIT2;
    EXPECT_EQ(tcp_write(sk, reinterpret_cast<const unsigned char*>("x"), 1, 1, 0), -17);
    sk->state = TCP_ESTABLISHED;
}

TEST_F(TcpDataCalls, AnUrgentWriteMarksItsSegment) {
    int s = established();
    EXPECT_EQ(write(s, 3, MSG_OOB), 3);
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].flags() & F_URG);
    EXPECT_EQ(net16(out[0].th.urg_ptr), 3);
}

TEST_F(TcpDataCalls, SendtoChecksTheAddressAgainstTheConnection) {
    int s = established();
    sockaddr_in right = peerAt(80), port = peerAt(81), other = address(ip(10, 0, 0, 8), 80);
    EXPECT_EQ(ops.sendto(s, "abc", 3, 0, &right, 16), 3);
    EXPECT_EQ(ops.sendto(s, "abc", 3, 0, &port, 16), -57);
    EXPECT_EQ(ops.sendto(s, "abc", 3, 0, &other, 16), -57);
    EXPECT_EQ(ops.sendto(s, "abc", 3, 0, &right, 8), -14);
    right.sin_family = 3;
    EXPECT_EQ(ops.sendto(s, "abc", 3, 0, &right, 16), -14);
    EXPECT_EQ(ops.sendto(ops.socket(2, 1, 0), "abc", 3, 0, &right, 16), -58);
}

// Reads: nothing yet, the bytes up to the FIN, 0 while half closed, -58
// once closed and the end reported.
TEST_F(TcpDataCalls, ReadsEndAtThePeersFinOnce) {
    int s = established();
    sock* sk = sockOf(s);
    EXPECT_EQ(recv(s), "#-6");
    peerSends(sk, "hello ");
    peerSends(sk, "world", true);
    EXPECT_EQ(recv(s, 3), "hel");
    EXPECT_EQ(recv(s), "lo world");
    EXPECT_EQ(recv(s), "");
    EXPECT_EQ(recv(s), "") << "half closed";
    EXPECT_EQ(sk->state, TCP_CLOSE_WAIT);
    EXPECT_EQ(ops.send(s, "more", 4, 0), 4) << "this side may still send";
    EXPECT_EQ(ops.shutdown(s, 1), 0);
    sent();
    send(on(sk));
    EXPECT_EQ(sk->state, TCP_CLOSE);
    EXPECT_EQ(recv(s), "#-58");
    EXPECT_EQ(sk->rmem_alloc, 0u) << "read buffers are freed";
}

// Data behind a gap waits for the missing bytes.
TEST_F(TcpDataCalls, ReadsStopAtAGap) {
    int s = established();
    sock* sk = sockOf(s);
    Seg later = on(sk);
    later.seq += 3;
    later.payload = {'d', 'e', 'f'};
    send(later);
    EXPECT_EQ(recv(s), "#-6");
    peerSends(sk, "abc");
    EXPECT_EQ(recv(s), "abcdef");
}

TEST_F(TcpDataCalls, PeekingLeavesTheDataQueued) {
    int s = established();
    sock* sk = sockOf(s);
    peerSends(sk, "peek", true);
    EXPECT_EQ(recv(s, 200, MSG_PEEK), "peek");
    EXPECT_EQ(recv(s, 2, MSG_PEEK), "pe");
    EXPECT_EQ(sk->shutdown & RCV_SHUTDOWN, 0);
    EXPECT_EQ(recv(s), "peek");
    EXPECT_EQ(recv(s), "");
}

// The peer's urgent byte X in "abcXdef": a read stops in front of it, the
// urgent call takes it, the stream skips it.
TEST_F(TcpDataCalls, TheUrgentByteIsReadApartFromTheStream) {
    int s = established();
    sock* sk = sockOf(s);
    Seg u = on(sk);
    u.payload = {'a', 'b', 'c', 'X', 'd', 'e', 'f'};
    u.urg = true;
    u.urgPtr = 4;
    send(u);
    EXPECT_EQ(ops.poll(s, SOCK_EV_STATE), SOCK_EV_STATE) << "urgent data is noted";
    EXPECT_EQ(recv(s), "abc");
    EXPECT_NE(console().find("read, read some, now at urg\n"), std::string::npos);
    EXPECT_EQ(recv(s, 10, MSG_OOB | MSG_PEEK), "X");
    EXPECT_EQ(recv(s, 10, MSG_OOB), "X");
    EXPECT_EQ(recv(s, 10, MSG_OOB), "#-14") << "already read";
    EXPECT_EQ(recv(s), "def");
    EXPECT_EQ(sk->urg_data, 0u);
}

TEST_F(TcpDataCalls, TheUrgentByteStaysInTheStreamWhenInline) {
    int s = established();
    sock* sk = sockOf(s);
    int on = 1;
    ASSERT_EQ(ops.setsockopt(s, 1, 0x100, &on, 4), 0);
    Seg u = this->on(sk);
    u.payload = {'a', 'b', 'X', 'c'};
    u.urg = true;
    u.urgPtr = 3;
    send(u);
    EXPECT_EQ(recv(s, 10, MSG_OOB), "#-14");
    EXPECT_EQ(recv(s), "ab");
    EXPECT_EQ(recv(s), "Xc");
}

// Only the unseen urgent byte left: not readable; announced but not
// arrived: the urgent call would block.
TEST_F(TcpDataCalls, TheUrgentByteAloneIsNotReadable) {
    int s = established();
    sock* sk = sockOf(s);
    Seg ahead = on(sk);
    ahead.payload = {'a'};
    ahead.urg = true;
    ahead.urgPtr = 3;
    send(ahead);
    EXPECT_EQ(recv(s, 10, MSG_OOB), "#-6");
    EXPECT_EQ(recv(s), "a");
    peerSends(sk, "bX");
    EXPECT_EQ(recv(s), "b");
    EXPECT_EQ(ops.poll(s, SOCK_EV_READ), 0);
    EXPECT_EQ(recv(s, 10, MSG_OOB), "X");
}

// The peer's address is written up to the caller's length; the full
// length is reported.
TEST_F(TcpDataCalls, RecvfromWritesAtMostTheCallersAddressLength) {
    int s = established();
    sock* sk = sockOf(s);
    peerSends(sk, "data");
    unsigned char room[16];
    memset(room, 0xEE, sizeof room);
    int length = 4;
    char buffer[10];
    EXPECT_EQ(ops.recvfrom(s, buffer, 2, 0, room, &length), 2);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(room[0], 2);
    EXPECT_EQ(room[2] << 8 | room[3], 80);
    EXPECT_EQ(room[4], 0xEE) << "nothing past the caller's length";
    length = 16;
    EXPECT_EQ(ops.recvfrom(s, buffer, 10, 0, room, &length), 2);
    uint32_t addr;
    memcpy(&addr, room + 4, 4);
    EXPECT_EQ(addr, peer);
}

// A listener reads nothing.
TEST_F(TcpDataCalls, AListenerHasNoStream) {
    int l = ops.socket(2, 1, 0);
    ASSERT_EQ(ops.listen(l, 1), 0);
    unsigned char byte;
    EXPECT_EQ(tcp_read(sockOf(l), &byte, 1, 1, 0), -58);
}

}  // namespace
