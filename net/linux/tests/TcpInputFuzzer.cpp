// libFuzzer target: TCP segments from the wire into minboot's whole stack on
// the PROM kernel and the hosted board, reaching TCP input for real. The
// stack's "teth0" is 10.9.0.2/24 and knows the peer 10.9.0.1 by a permanent
// ARP entry. Each input starts from the same state: a socket listening on
// port 80 and a connection from the peer's port 4000 that the harness set up
// by a handshake; when the input ends, both are closed with what they
// accepted, the peer resets its connections and the clock moves on until the
// stack has let them go. The input is a list of
// segments in the form tests/fuzz/TcpSegments.h describes (the BSD-derived
// stack's target reads the same); a record's timer bit moves the clock on
// by one retransmission tick.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <vector>
#include "net/linux/include/tcp.h"
#include "net/linux/tests/FuzzBoard.h"
#include "tests/fuzz/TcpSegments.h"

using namespace fuzzboard;
using tcpfuzz::Peer;

namespace {

constexpr uint8_t stackMac[6] = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x01};
constexpr uint8_t peerMac[6] = {0x02, 0xAA, 0x00, 0x00, 0x00, 0x01};
constexpr uint32_t tickMs = 200;
constexpr uint32_t settleMs = 1000;
constexpr int socketLevel = 1;
constexpr int reuseAddress = 4;  // a connection still closing keeps the port

int listener = -1;
int connection = -1;

uint32_t networkOrder(uint32_t hostOrder) { return __builtin_bswap32(hostOrder); }

// The segment in an Ethernet frame from the peer.
void send(const tcpfuzz::Segment& segment) {
    std::vector<uint8_t> frame(stackMac, stackMac + 6);
    frame.insert(frame.end(), peerMac, peerMac + 6);
    frame.push_back(0x08);
    frame.push_back(0x00);
    std::vector<uint8_t> datagram = tcpfuzz::datagram(segment, tcpfuzz::peerAddress, tcpfuzz::localAddress);
    frame.insert(frame.end(), datagram.begin(), datagram.end());
    testeth::receive(*eth, frame);
}

// The stack's next sequence number towards the peer, from what it sent.
void learn(Peer& peer) {
    for (const std::vector<uint8_t>& frame : eth->sent)
        if (frame.size() > 14)
            tcpfuzz::learn(peer, frame.data() + 14, frame.size() - 14);
    completeSent();
}

void start(Peer& established) {
    KoralSockAddr address{};
    address.family = 2;
    address.port = __builtin_bswap16(tcpfuzz::localPort);
    address.address = networkOrder(tcpfuzz::localAddress);
    listener = ops.socket(2, 1, 0);
    int on = 1;
    if (listener < 0 || ops.setsockopt(listener, socketLevel, reuseAddress, &on, sizeof on) < 0 ||
        ops.bind(listener, &address, sizeof address) < 0 || ops.listen(listener, 8) < 0)
        __builtin_trap();
    tcpfuzz::handshake(established, send, learn);
    connection = ops.accept(listener, nullptr, nullptr);
    if (connection < 0)
        __builtin_trap();
}

// Reads what arrived, closes every connection and the listener, and resets
// the peer's connections.
void finish(Peer (&peers)[2]) {
    static uint8_t buffer[65536];
    for (int s; (s = ops.accept(listener, nullptr, nullptr)) >= 0;)
        ops.close(s);
    while (ops.recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    ops.close(connection);
    ops.close(listener);
    for (Peer& peer : peers) {
        learn(peer);
        send(tcpfuzz::reset(peer));
    }
    step(settleMs);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    boot(networkOrder(tcpfuzz::localAddress), ip(255, 255, 255, 0));
    addPermanentArp(networkOrder(tcpfuzz::peerAddress), peerMac);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Peer peers[2] = {{tcpfuzz::establishedPort, tcpfuzz::establishedPeerIss, 0, 0},
                     {tcpfuzz::freshPort, tcpfuzz::freshPeerIss, 0, 0}};
    Peer& established = peers[0];
    Peer& fresh = peers[1];
    start(established);
    tcpfuzz::Reader reader(data, size);
    for (tcpfuzz::Record record; reader.next(record);) {
        Peer& peer = record.toListener ? fresh : established;
        send(tcpfuzz::segment(record, peer));
        learn(peer);
        if (record.timerTick) {
            step(tickMs);
            learn(peer);
        }
    }
    finish(peers);
    return 0;
}
