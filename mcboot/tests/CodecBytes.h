// Byte helpers for the codec's tests.
#pragma once
#include <cstring>
#include <initializer_list>
#include <stdint.h>
#include <vector>
#include "mcboot/codec/VexMulticastFrame.h"

using Bytes = std::vector<unsigned char>;

// The words, big-endian, one after the other.
inline Bytes bigEndian(std::initializer_list<int32_t> words) {
    Bytes bytes;
    // The cast to unsigned comes before the shift, so a negative word is cut up by its bit
    // pattern: -2 gives ff ff ff fe.
    for (int32_t word : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(static_cast<uint32_t>(word) >> shift));
    return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the bytes out, so a temporary frame may be passed and a later build can't change the
// result.
inline Bytes bytesOf(const VexMulticastFrame& frame) {
    auto* start = reinterpret_cast<const unsigned char*>(frame.getFrame());
    return Bytes(start, start + frame.getFrameSize());
}

inline char* chars(Bytes& bytes) { return reinterpret_cast<char*>(bytes.data()); }

// A node record reachable under two addresses.
inline VexMulticastNodeId makeNode(const char* first, const char* second, int id, int net, int spare) {
    VexMulticastNodeId record;
    // Zeroes the unused address slots and lengths, so records can be compared byte by byte.
    std::memset(&record, 0, sizeof record);
    // strncpy pads with zeros up to addressSize and adds no terminator to an address that fills
    // the slot.
    std::strncpy(record.hwId[0], first, VexMulticastNodeId::addressSize);
    std::strncpy(record.hwId[1], second, VexMulticastNodeId::addressSize);
    record.hwIdlens[0] = static_cast<int32_t>(std::strlen(first));
    record.hwIdlens[1] = static_cast<int32_t>(std::strlen(second));
    record.hwIdSize = 2;
    record.id = id;
    record.net = net;
    record.spare = spare;
    return record;
}
