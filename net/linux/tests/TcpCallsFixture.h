// TCP through the socket driver's calls on the whole stack: connections
// opened by this side (the peer's answers built by the tests) or accepted
// from a listener, with the real close.
#pragma once
#include "net/linux/include/tcp_calls.h"
#include "net/linux/tests/TcpFixture.h"

class TcpCalls : public Tcp {
public:
    void SetUp() override {
        Tcp::SetUp();
        tcp_prot.close = tcp_close;
        stateSeen.clear();
    }
    // Connections still winding down (a FIN retransmitted for minutes) end
    // here, so that no timer of this test runs in the next.
    void TearDown() override {
        for (int s = 0; s < NSOCKETS; ++s)
            if (sox[s].state != SS_FREE)
                so_close(s);
        for (sock* chain : tcp_prot.sock_array)
            for (sock* sk = chain; sk; sk = sk->next) {
                del_timer(&sk->retransmit_timer);
                sk->zapped = 1;
                tcp_change_state(sk, TCP_CLOSE);
                sk->shutdown = SHUTDOWN_MASK;
                reset_timer(sk, TMR_DONE, 1);
            }
        Tcp::TearDown();
    }

    sockaddr_in peerAt(uint16_t port) const { return address(peer, port); }

    // A stream socket whose state events are counted in stateSeen.
    int stream() {
        int s = ops.socket(2, 1, 0);
        EXPECT_GE(s, 0);
        ops.eventNotify(s, SOCK_EV_STATE, noteState, nullptr, 1);
        return s;
    }

    // Connects s to the peer's `port`: the SYN this side sent.
    Sent connectTo(int s, uint16_t port = 80) {
        sockaddr_in a = peerAt(port);
        EXPECT_EQ(ops.connect(s, &a, 16), -65);
        auto out = sent();
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? Sent{} : out[0];
    }

    // The peer's SYN|ACK to a SYN; its MSS option unless mss is 0.
    Seg synAck(const Sent& syn, uint16_t mss = 1460, uint16_t window = 8142, uint32_t peerIss = 5000) {
        Seg s;
        s.sport = net16(syn.th.dest);
        s.dport = net16(syn.th.source);
        s.seq = peerIss;
        s.ack = syn.seq() + 1;
        s.syn = s.ackf = true;
        s.window = window;
        if (mss)
            s.options = {2, 4, uint8_t(mss >> 8), uint8_t(mss)};
        return s;
    }

    // A socket connected to the peer's port 80 (its ACK of the SYN|ACK read).
    int established(uint16_t mss = 1460, uint16_t window = 8142) {
        int s = stream();
        Sent syn = connectTo(s);
        send(synAck(syn, mss, window));
        EXPECT_EQ(sent().size(), 1u) << "the handshake's last ACK";
        sockaddr_in a = peerAt(80);
        EXPECT_EQ(ops.connect(s, &a, 16), 0);
        return s;
    }

    // A socket listening on `port`.
    int listening(uint16_t port = 80, int backlog = 5) {
        int s = ops.socket(2, 1, 0);
        sockaddr_in a = address(0, port);
        EXPECT_EQ(ops.bind(s, &a, 16), 0);
        EXPECT_EQ(ops.listen(s, backlog), 0);
        return s;
    }

    // The socket number of a connection accepted from `listener` (a socket).
    int acceptOne(int listener) {
        int s = ops.accept(listener, nullptr, nullptr);
        EXPECT_GE(s, 0);
        return s;
    }

    // Data from the peer on sk's connection.
    void peerSends(sock* sk, const std::string& text, bool fin = false) {
        Seg s = on(sk);
        s.payload.assign(text.begin(), text.end());
        s.fin = fin;
        s.psh = !text.empty();
        send(s);
    }

    // A receive of at most n bytes: the text, or the negated error as "#N".
    std::string recv(int s, int n = 200, int flags = 0) {
        std::string buffer(size_t(n), '\0');
        int r = ops.recv(s, buffer.data(), n, flags);
        if (r < 0)
            return "#" + std::to_string(r);
        buffer.resize(size_t(r));
        return buffer;
    }

    static inline std::vector<int> stateSeen;
    static void noteState(int, void*, int events) { stateSeen.push_back(events); }
};
