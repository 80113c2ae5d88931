// Byte helpers for the codec's tests.
#pragma once
#include <initializer_list>
#include <stdint.h>
#include <vector>
#include "mcboot/codec/VexMulticastFrame.h"

using Bytes = std::vector<unsigned char>;

// The words, big-endian, one after the other.
inline Bytes bigEndian(std::initializer_list<int32_t> words) {
    Bytes bytes;
    for (int32_t word : words)
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<unsigned char>(static_cast<uint32_t>(word) >> shift));
    return bytes;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes bytesOf(const VexMulticastFrame& frame) {
    auto* start = reinterpret_cast<const unsigned char*>(frame.getFrame());
    return Bytes(start, start + frame.getFrameSize());
}

inline char* chars(Bytes& bytes) { return reinterpret_cast<char*>(bytes.data()); }
