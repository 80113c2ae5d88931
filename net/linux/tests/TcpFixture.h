// TCP on the whole stack over the test Ethernet port "teth0" (10.0.0.5)
// with the peer 10.0.0.9: segments built by the tests, the segments TCP
// sent read back, listeners through the socket driver and connections
// made by a handshake.
#pragma once
#include <string.h>
#include "net/linux/include/tcp.h"
#include "net/linux/tests/IpFixture.h"

// One TCP segment as the peer sends it or as it was sent to the peer.
struct Seg {
    uint16_t sport = 40000, dport = 80;
    uint32_t seq = 1000, ack = 0;
    bool syn = false, ackf = false, fin = false, rst = false, psh = false, urg = false;
    uint16_t window = 8192;
    uint16_t urgPtr = 0;
    Bytes options;         // bytes behind the 20-byte header
    Bytes payload;
    int doff = -1;         // the header's data offset; -1: from the options
    bool badSum = false;
    uint32_t src = 0;      // 0: the peer
};

// A sent frame read back.
struct Sent {
    iphdr ip;
    tcphdr th;
    Bytes options;
    Bytes payload;
    uint32_t seq() const { return net32(th.seq); }
    uint32_t ack() const { return net32(th.ack_seq); }
    uint16_t window() const { return net16(th.window); }
    int flags() const { return th.fin | th.syn << 1 | th.rst << 2 | th.psh << 3 | th.ack << 4 | th.urg << 5; }
};

enum : int { F_FIN = 1, F_SYN = 2, F_RST = 4, F_PSH = 8, F_ACK = 16, F_URG = 32 };

class Tcp : public IpLayer {
public:
    void SetUp() override;
    void TearDown() override;

    // The frame of a segment from the peer (or seg.src) to this host.
    Bytes frame(const Seg& seg) const;
    void send(const Seg& seg) { in(frame(seg)); }
    // Segments sent since the last call (completed on the port).
    std::vector<Sent> sent();
    // A listening socket on `port`.
    sock* listen(uint16_t port, int backlog = 5);
    // The peer's SYN to the listener, our SYN|ACK, the peer's ACK: the new
    // connection, ESTABLISHED, with the peer at `peerIss` + 1.
    sock* connect(sock* listener, uint16_t peerPort = 40000, uint32_t peerIss = 1000);
    // The connection made for the listener's n-th queued request.
    static sock* queued(sock* listener, int n = 0);
    // A segment from the peer on an established connection at its next
    // sequence and our acknowledgement.
    Seg on(sock* sk) const;
    // A data segment of sk's own, built as the data calls build them, handed
    // to tcp_send_skb.
    void sendData(sock* sk, unsigned bytes, uint8_t seed = 1);

    // Callback counters of one socket.
    static inline int readEvents = 0, stateEvents = 0, writeEvents = 0;
    static inline std::vector<int> statesSeen;
    static void count(sock* sk);
};
