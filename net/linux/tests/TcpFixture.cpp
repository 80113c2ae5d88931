/*
 * Plays the peer at the level of raw frames. A Seg becomes checksummed Ethernet bytes fed in
 * through the port, and what the stack transmits collects in eth->sent until it is parsed back
 * into Sent records. Reading empties that list, so a test must read away old segments before it
 * looks for the answer to its next one. The handshake helper uses both directions, taking our
 * initial sequence number from the SYN|ACK it reads back.
 */
#include "net/linux/tests/TcpFixture.h"
#include "net/linux/include/protocol.h"

namespace {

// The close the socket layer calls: the connection calls are not part of
// this program, so a closed socket simply ends (its queued connections are
// given to the destroy timer).
void close_for_tests(sock* sk, int) {
    del_timer(&sk->retransmit_timer);
    tcp_change_state(sk, TCP_CLOSE);
    sk->shutdown = SHUTDOWN_MASK;
    if (sk->dead)
        reset_timer(sk, TMR_DONE, 1);
}

const uint32_t testSecret[4] = {0x01234567, 0x89abcdef, 0x0f1e2d3c, 0x4b5a6978};

}  // namespace

void Tcp::SetUp() {
    IpLayer::SetUp();
    ASSERT_EQ(inet_get_protocol(6)->handler, tcp_rcv);
    tcp_prot.close = close_for_tests;
    tcp_iss_set_secret(testSecret);
    readEvents = stateEvents = writeEvents = 0;
    statesSeen.clear();
    eth->sent.clear();
}

void Tcp::TearDown() {
    while (eth->inFlight.size())
        testeth::complete(*eth);
    IpLayer::TearDown();
}

void Tcp::count(sock* sk) {
    // The callbacks capture nothing, so the counters have to be static; counting two sockets adds
    // their events together.
    sk->data_ready = [](sock*) {
        ++readEvents;
        return 0;
    };
    sk->state_change = [](sock* s) {
        ++stateEvents;
        statesSeen.push_back(s->state);
        return 0;
    };
    sk->write_space = [](sock*) {
        ++writeEvents;
        return 0;
    };
}

Bytes Tcp::frame(const Seg& seg) const {
    unsigned optLen = unsigned(seg.options.size());
    unsigned tcpLen = 20 + optLen + unsigned(seg.payload.size());
    uint32_t src = seg.src ? seg.src : peer;
    Bytes f = datagram(src, self, 6, tcpLen);
    tcphdr th{};
    th.source = net16(seg.sport);
    th.dest = net16(seg.dport);
    th.seq = net32(seg.seq);
    th.ack_seq = net32(seg.ack);
    // Counted in 32-bit words: 4 option bytes give (20 + 4) / 4 = 6. Options that don't fill a
    // word are rounded down, so their last bytes would be read as payload.
    th.doff = seg.doff >= 0 ? uint16_t(seg.doff) : uint16_t((20 + optLen) / 4);
    th.syn = seg.syn;
    th.ack = seg.ackf;
    th.fin = seg.fin;
    th.rst = seg.rst;
    th.psh = seg.psh;
    th.urg = seg.urg;
    th.window = net16(seg.window);
    th.urg_ptr = net16(seg.urgPtr);
    // 14 bytes of Ethernet header and 20 of IP header come first.
    uint8_t* at = f.data() + 34;
    memcpy(at, &th, 20);
    if (optLen)
        memcpy(at + 20, seg.options.data(), optLen);
    if (!seg.payload.empty())
        memcpy(at + 20 + optLen, seg.payload.data(), seg.payload.size());
    uint16_t check = 0;
    {
        uint32_t sum = 0;
        for (unsigned i = 0; i + 1 < tcpLen; i += 2)
            sum += uint32_t(at[i]) | uint32_t(at[i + 1]) << 8;
        // An odd last byte counts as the low half of a word padded with zero.
        if (tcpLen & 1)
            sum += at[tcpLen - 1];
        check = tcp_check(int(tcpLen), src, self, sum);
    }
    if (seg.badSum)
        check = uint16_t(check ^ 0x1111);
    memcpy(at + 16, &check, 2);
    return f;
}

std::vector<Sent> Tcp::sent() {
    while (eth->inFlight.size())
        testeth::complete(*eth);
    std::vector<Sent> out;
    for (auto& f : eth->sent) {
        Sent s{};
        memcpy(&s.ip, f.data() + 14, 20);
        if (f[12] != 0x08 || f[13] != 0x00 || s.ip.protocol != 6)
            continue;
        unsigned ihl = s.ip.ihl * 4u;
        const uint8_t* t = f.data() + 14 + ihl;
        memcpy(&s.th, t, 20);
        unsigned hl = s.th.doff * 4u;
        // The IP length marks the end of the payload, not the frame size: a bare ACK fills only 54
        // bytes, and Ethernet padding up to 60 would otherwise look like data.
        unsigned tot = net16(s.ip.tot_len);
        s.options.assign(t + 20, t + hl);
        s.payload.assign(t + hl, static_cast<const uint8_t*>(f.data()) + 14 + tot);
        // The checksum must hold for every segment sent.
        uint32_t sum = 0;
        unsigned len = tot - ihl;
        for (unsigned i = 0; i + 1 < len; i += 2)
            sum += uint32_t(t[i]) | uint32_t(t[i + 1]) << 8;
        if (len & 1)
            sum += t[len - 1];
        // The sum includes the stored checksum, so an intact segment gives 0.
        EXPECT_EQ(tcp_check(int(len), s.ip.saddr, s.ip.daddr, sum), 0) << "bad TCP checksum";
        out.push_back(s);
    }
    eth->sent.clear();
    return out;
}

sock* Tcp::listen(uint16_t port, int backlog) {
    int s = ops.socket(2, 1, 0);
    EXPECT_GE(s, 0);
    sockaddr_in a = address(0, port);
    EXPECT_EQ(ops.bind(s, &a, 16), 0);
    EXPECT_EQ(ops.listen(s, backlog), 0);
    return sockOf(s);
}

sock* Tcp::queued(sock* listener, int n) {
    sk_buff* skb = listener->receive_queue.next;
    for (int i = 0; i < n; ++i)
        skb = skb->next;
    // The queue is a ring through its head. An n equal to its length stops at the head and gives
    // null; a larger one goes round to an earlier entry.
    if (skb == reinterpret_cast<sk_buff*>(&listener->receive_queue))
        return nullptr;
    return skb->sk;
}

sock* Tcp::connect(sock* listener, uint16_t peerPort, uint32_t peerIss) {
    // With two requests already queued, the new one is expected at index 2.
    int before = 0;
    for (sk_buff* s = listener->receive_queue.next; s != reinterpret_cast<sk_buff*>(&listener->receive_queue);
         s = s->next)
        ++before;
    Seg syn;
    syn.sport = peerPort;
    syn.dport = listener->num;
    syn.seq = peerIss;
    syn.syn = true;
    syn.options = {2, 4, 0x05, 0xB4};
    send(syn);
    auto out = sent();
    EXPECT_EQ(out.size(), 1u) << console();
    if (out.empty())
        return nullptr;
    sock* sk = queued(listener, before);
    Seg ack;
    ack.sport = peerPort;
    ack.dport = listener->num;
    ack.seq = peerIss + 1;
    ack.ackf = true;
    // The SYN itself takes up one sequence number.
    ack.ack = out[0].seq() + 1;
    send(ack);
    EXPECT_EQ(sk->state, TCP_ESTABLISHED);
    return sk;
}

Seg Tcp::on(sock* sk) const {
    Seg s;
    s.sport = net16(sk->dummy_th.dest);
    s.dport = sk->num;
    s.seq = sk->acked_seq;
    // Acknowledges everything sent so far; a test that wants data left outstanding must lower
    // this.
    s.ack = sk->sent_seq;
    s.ackf = true;
    return s;
}

void Tcp::sendData(sock* sk, unsigned bytes, uint8_t seed) {
    sk_buff* skb = sk->prot->wmalloc(sk, bytes + 20 + 128, 0, 0);
    ASSERT_NE(skb, nullptr);
    skb->sk = sk;
    skb->free = FREE_KEEP;
    device* outDev = nullptr;
    // The result is the length of the headers written, hence the offset of the TCP header; a
    // negative one means failure.
    int tmp = sk->prot->build_header(skb, sk->saddr, sk->daddr, &outDev, 6, nullptr, int(skb->mem_len), sk->ip_tos,
                                     sk->ip_ttl, int(skb->mem_len));
    ASSERT_GE(tmp, 0);
    auto* th = reinterpret_cast<tcphdr*>(skb->msgbuf->data + tmp);
    memcpy(th, &sk->dummy_th, 20);
    th->seq = net32(sk->write_seq);
    th->doff = 5;
    th->ack = 1;
    th->psh = 1;
    th->syn = th->fin = th->rst = th->urg = 0;
    for (unsigned i = 0; i < bytes; ++i)
        reinterpret_cast<uint8_t*>(th + 1)[i] = uint8_t(seed + i);
    // Advanced only after the header took its sequence number, so consecutive calls make adjoining
    // segments: 100 bytes at 5000 put the next at 5100.
    sk->write_seq += bytes;
    skb->len = uint32_t(tmp) + 20 + bytes;
    skb->h.th = th;
    skb->dev = outDev;
    tcp_send_skb(sk, skb);
}
