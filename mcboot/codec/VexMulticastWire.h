// The multicast loading protocol's wire records: the frame header and the
// node record that CONN and ICONN frames carry. Every word is big-endian on
// the wire; the codec converts. Also the byte helpers the codec's modules
// carry inline (the driver C library has no string or memory routines).
#pragma once
#include <stddef.h>
#include <stdint.h>

// The 32-byte frame header, as eight words in the order they travel.
struct VexMulticastFrameHeader {
    int32_t type;
    int32_t msgNo;
    int32_t frNo;
    int32_t dataSize;
    int32_t sourceId;
    int32_t checksum;
    int32_t destId;
    int32_t key;
};

// How one node can be reached: up to 8 address texts with their lengths.
struct VexMulticastNodeId {
    static constexpr int addresses = 8;
    static constexpr int addressSize = 32;
    static constexpr int words = 12;  // hwIdlens, hwIdSize, id, net, spare

    char hwId[addresses][addressSize];
    int32_t hwIdlens[addresses];
    int32_t hwIdSize;
    int32_t id;
    int32_t net;
    int32_t spare;
};

static_assert(sizeof(VexMulticastFrameHeader) == 32 && offsetof(VexMulticastFrameHeader, dataSize) == 12 &&
                  offsetof(VexMulticastFrameHeader, key) == 28,
              "frame header: eight words");
static_assert(sizeof(VexMulticastNodeId) == 304 && offsetof(VexMulticastNodeId, hwIdlens) == 256 &&
                  offsetof(VexMulticastNodeId, hwIdSize) == 288 && offsetof(VexMulticastNodeId, id) == 292 &&
                  offsetof(VexMulticastNodeId, spare) == 300,
              "node record: 304 bytes");

namespace VexWire {

inline int32_t readWord(const char* at) {
    auto* b = reinterpret_cast<const unsigned char*>(at);
    return static_cast<int32_t>(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

inline void writeWord(char* at, int32_t value) {
    auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<char>(v >> (24 - 8 * i));
}

// Turns a big-endian word where it lies into host order (or back: the swap is its own inverse).
inline void swapWord(char* at) {
    int32_t host = readWord(at);
    auto* to = reinterpret_cast<unsigned char*>(at);
    auto* from = reinterpret_cast<const unsigned char*>(&host);
    for (int i = 0; i < 4; ++i)
        to[i] = from[i];
}

inline void copyBytes(char* to, const char* from, long count) {
    for (long i = 0; i < count; ++i)
        to[i] = from[i];
}

inline void fillBytes(char* to, char value, long count) {
    for (long i = 0; i < count; ++i)
        to[i] = value;
}

}  // namespace VexWire
