// libFuzzer target: TCP segments into the uncut Internet drivers on the test
// kernel, reaching TCP input for real. Each input starts from the same state:
// a socket listening on 10.9.0.2:80 and a connection from 10.9.0.1:4000 that
// the harness set up by a handshake (so the segments meet an established
// connection and a listening one), both dropped with everything they
// accepted when the input ends. The input is a list of segments in the form
// tests/fuzz/TcpSegments.h describes (the Linux-derived stack's target reads
// the same): the harness fills in addresses, ports, sequence numbers
// relative to each side's next one, and the checksums.
#include <stdint.h>
#include <string.h>
#include <vector>
#include "net/bsd/netinet/in_cksum.h"
#include "net/bsd/netinet/ip.h"
#include "net/bsd/netinet/tcp.h"
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/netinet/tests/ip/fuzz/InetFuzzStack.h"
#include "tests/fuzz/TcpSegments.h"

namespace {
using tcpfuzz::Peer;

struct Stack : fuzzstack::InetFuzzStack {
    int listener = -1;
    int connection = -1;

    // The segment as it leaves the peer: IP and TCP headers, checksums.
    void send(const tcpfuzz::Segment& segment) {
        std::vector<uint8_t> datagram = tcpfuzz::datagram(segment, tcpfuzz::peerAddress, tcpfuzz::localAddress);
        input(datagram.data(), datagram.size());
    }

    // The stack's next sequence number towards a peer port, from what it sent.
    void learn(Peer& peer) {
        for (const std::vector<uint8_t>& bytes : sent)
            tcpfuzz::learn(peer, bytes.data(), bytes.size());
        sent.clear();
    }

    void start(Peer& established, Peer& fresh) {
        tcp_iss = 1;
        recording = true;
        sent.clear();
        listener = sock_ops.sock_socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        struct sockaddr_in sin = in_sockaddr(htonl(tcpfuzz::localAddress), htons(tcpfuzz::localPort));
        if (listener < 0 || sock_ops.sock_setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            sock_ops.sock_bind(listener, &sin, sizeof sin) != 0 || sock_ops.sock_listen(listener, 8) != 0)
            __builtin_trap();
        tcpfuzz::handshake(established, [this](const tcpfuzz::Segment& s) { send(s); },
                           [this](Peer& p) { learn(p); });
        connection = sock_ops.sock_accept(listener, nullptr, nullptr);
        if (connection < 0)
            __builtin_trap();
        fresh = Peer{tcpfuzz::freshPort, tcpfuzz::freshPeerIss, 0, 0};
    }

    // Reads what arrived, then drops every connection with a reset.
    void finish() {
        static char buffer[70000];
        struct linger abort = {1, 0};
        for (int s; (s = sock_ops.sock_accept(listener, nullptr, nullptr)) >= 0;) {
            sock_ops.sock_setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            sock_ops.sock_close(s);
        }
        while (sock_ops.sock_recvfrom(connection, buffer, sizeof buffer, MSG_DONTWAIT, nullptr, nullptr) > 0) {
        }
        sock_ops.sock_setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        sock_ops.sock_close(connection);
        sock_ops.sock_close(listener);
        sent.clear();
        recording = false;
        kernel.printed.clear();
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Stack stack;
    Peer established{tcpfuzz::establishedPort, tcpfuzz::establishedPeerIss, 0, 0}, fresh;
    try {
        stack.start(established, fresh);
        tcpfuzz::Reader reader(data, size);
        for (tcpfuzz::Record record; reader.next(record);) {
            Peer& peer = record.toListener ? fresh : established;
            stack.send(tcpfuzz::segment(record, peer));
            stack.learn(peer);
            if (record.timerTick)
                tcp_slowtimo();
        }
        stack.finish();
    } catch (const KernelReset& reset) {
        fuzzstack::trapOnReset(reset);
    }
    return 0;
}
