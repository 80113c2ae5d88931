// The input form of the TCP input fuzz targets of both stacks, and the peer
// side around it. An input is a list of records:
//   control byte: bit 0 to the listening port from a fresh peer port (else
//                 into the established connection), bit 1 a slow timer tick
//                 after the segment;
//   seq offset, ack offset: 16-bit little-endian, signed, added to the
//                 peer's next sequence number and to the stack's next one;
//   length byte, then that many bytes of the TCP header from its offset 12
//                 on (data offset and flags, window, checksum, urgent
//                 pointer, options, payload; missing bytes are zero).
// The harness fills in addresses, ports, sequence numbers and checksums, so
// a segment passes IP and reaches TCP input. tcp_segments.py writes seeds.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vector>

namespace tcpfuzz {

constexpr uint32_t peerAddress = 0x0a090001;   // 10.9.0.1
constexpr uint32_t localAddress = 0x0a090002;  // 10.9.0.2, the stack
constexpr uint16_t localPort = 80;
constexpr uint16_t establishedPort = 4000;
constexpr uint16_t freshPort = 4001;
constexpr uint32_t establishedPeerIss = 4999;
constexpr uint32_t freshPeerIss = 999;
constexpr uint8_t finFlag = 0x01, synFlag = 0x02, resetFlag = 0x04, ackFlag = 0x10;

// One side of the talk: its port, its next sequence number, the stack's next
// one towards it and the next one the stack expects from it (both as learnt
// from what the stack sent).
struct Peer {
    uint16_t port;
    uint32_t seq;
    uint32_t ack;
    uint32_t expected;
};

struct Record {
    bool toListener;
    bool timerTick;
    int16_t seqOffset;
    int16_t ackOffset;
    const uint8_t* rest;
    size_t restLength;
};

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : at(data), end(data + size) {}
    bool next(Record& record) {
        if (end - at < 6)
            return false;
        record.toListener = at[0] & 1;
        record.timerTick = at[0] & 2;
        record.seqOffset = static_cast<int16_t>(at[1] | at[2] << 8);
        record.ackOffset = static_cast<int16_t>(at[3] | at[4] << 8);
        size_t length = at[5];
        at += 6;
        record.restLength = length < size_t(end - at) ? length : size_t(end - at);
        record.rest = at;
        at += record.restLength;
        return true;
    }

private:
    const uint8_t* at;
    const uint8_t* end;
};

struct Segment {
    uint16_t sourcePort;
    uint16_t destinationPort;
    uint32_t seq;
    uint32_t ack;
    std::vector<uint8_t> rest;  // from offset 12 of the TCP header on
};

inline void put16(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}
inline void put32(uint8_t* at, uint32_t value) {
    put16(at, value >> 16);
    put16(at + 2, value);
}
inline uint32_t get16(const uint8_t* at) { return uint32_t(at[0]) << 8 | at[1]; }
inline uint32_t get32(const uint8_t* at) { return get16(at) << 16 | get16(at + 2); }

// The ones'-complement sum of big-endian 16-bit words.
inline uint32_t sum16(uint32_t sum, const uint8_t* data, size_t length) {
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += get16(data + i);
    if (length & 1)
        sum += uint32_t(data[length - 1]) << 8;
    return sum;
}
inline uint16_t fold(uint32_t sum) {
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

// The sequence space a segment takes: its payload, SYN and FIN.
inline uint32_t span(const uint8_t* tcp, size_t length) {
    size_t header = size_t(tcp[12] >> 4) * 4;
    uint32_t data = header <= length ? uint32_t(length - header) : 0;
    return data + (tcp[13] & synFlag ? 1 : 0) + (tcp[13] & finFlag ? 1 : 0);
}

// The segment of a record from the peer's side; the peer moves on past
// what a segment at its own next sequence number takes.
inline Segment segment(const Record& record, Peer& peer) {
    Segment s{peer.port, localPort, peer.seq + uint32_t(int32_t(record.seqOffset)),
              peer.ack + uint32_t(int32_t(record.ackOffset)),
              std::vector<uint8_t>(record.rest, record.rest + record.restLength)};
    if (s.rest.size() < 8)
        s.rest.resize(8);
    if (record.seqOffset == 0) {
        std::vector<uint8_t> header(12);
        header.insert(header.end(), s.rest.begin(), s.rest.end());
        peer.seq += span(header.data(), header.size());
    }
    return s;
}

// The IP datagram (no options, TTL 64) carrying the segment, checksums done.
inline std::vector<uint8_t> datagram(const Segment& s, uint32_t source, uint32_t destination) {
    size_t tcpLength = 12 + s.rest.size();
    std::vector<uint8_t> d(20 + tcpLength);
    uint8_t* ip = d.data();
    ip[0] = 0x45;
    put16(ip + 2, uint32_t(d.size()));
    put16(ip + 4, 1);
    ip[8] = 64;
    ip[9] = 6;
    put32(ip + 12, source);
    put32(ip + 16, destination);
    put16(ip + 10, fold(sum16(0, ip, 20)));
    uint8_t* tcp = ip + 20;
    put16(tcp, s.sourcePort);
    put16(tcp + 2, s.destinationPort);
    put32(tcp + 4, s.seq);
    put32(tcp + 8, s.ack);
    for (size_t i = 0; i < s.rest.size(); ++i)
        tcp[12 + i] = s.rest[i];
    put16(tcp + 16, 0);
    uint32_t sum = sum16(0, ip + 12, 8) + 6 + uint32_t(tcpLength);
    put16(tcp + 16, fold(sum16(sum, tcp, tcpLength)));
    return d;
}

// Learns the stack's next sequence number towards the peer from an IP
// datagram the stack sent.
inline void learn(Peer& peer, const uint8_t* ip, size_t length) {
    if (length < 40 || (ip[0] >> 4) != 4 || ip[9] != 6)
        return;
    size_t header = size_t(ip[0] & 15) * 4;
    size_t total = get16(ip + 2);
    if (total > length || header + 20 > total)
        return;
    const uint8_t* tcp = ip + header;
    if (get32(ip + 16) != peerAddress || get16(tcp + 2) != peer.port)
        return;
    peer.ack = get32(tcp + 4) + span(tcp, total - header);
    if (tcp[13] & ackFlag)
        peer.expected = get32(tcp + 8);
}

// A reset at the sequence number the stack expects, which ends the peer's
// connection in any state.
inline Segment reset(const Peer& peer) {
    return Segment{peer.port, localPort, peer.expected, 0, {0x50, resetFlag, 0, 0, 0, 0, 0, 0}};
}

// The peer's side of a handshake: a SYN with an MSS option, then the ACK
// of the stack's SYN; `send` puts a segment in, `learnSent` reads what the
// stack answered into the peer.
template <class Send, class LearnSent>
void handshake(Peer& peer, Send send, LearnSent learnSent) {
    const uint8_t syn[] = {0x60, synFlag, 0x20, 0x00, 0, 0, 0, 0, 2, 4, 0x05, 0xb4};
    Record open{false, false, 0, 0, syn, sizeof syn};
    send(segment(open, peer));
    learnSent(peer);
    const uint8_t ack[] = {0x50, ackFlag, 0x20, 0x00, 0, 0, 0, 0};
    Record complete{false, false, 0, 0, ack, sizeof ack};
    send(segment(complete, peer));
    learnSent(peer);
}

}  // namespace tcpfuzz
