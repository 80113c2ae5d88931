// The message header that device ports and their transport share: 32-bit
// big-endian words; port handles are 4 opaque bytes, copied as they lie.
#pragma once
#include <stdint.h>

using KoralPortHandle = uint32_t;

namespace PortHeader {

enum Offset : unsigned {
    controlWord = 0,
    lengthWord = 4,
    sourceNode = 12,
    sourcePort = 16,
    destinationPort = 20,
    nameSourceNode = 28,  // named and by-reference messages
    nameType = 32,
    nameInstance = 36,
    destinationNode = 40,
    extendedSourceNode = 44,
};

constexpr unsigned size = 52;  // the longest (extended) header

// Control word: bits 0-4 the kind, bits 5-7 a returned message's code - 2000,
// bits 8-11 a short header, bit 24 an extended one.
constexpr uint32_t kindMask = 0x1F;
constexpr uint32_t codeMask = 0xE0;
constexpr unsigned codeShift = 5;
constexpr uint32_t shortHeaderMask = 0xF00;
constexpr uint32_t extendedBit = 1u << 24;
constexpr uint32_t totalLengthMask = 0xFFFF;
constexpr unsigned codeBase = 2000;

enum Kind : uint32_t { connectedKind = 0, connectedKindOne = 1, namedKind = 2, referenceKind = 3 };

inline uint32_t word(const unsigned char* header, unsigned offset) {
    const unsigned char* b = header + offset;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

inline void setWord(unsigned char* header, unsigned offset, uint32_t value) {
    for (unsigned i = 0; i < 4; ++i)
        header[offset + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

inline KoralPortHandle handle(const unsigned char* header, unsigned offset) {
    KoralPortHandle value;
    auto* to = reinterpret_cast<unsigned char*>(&value);
    for (unsigned i = 0; i < 4; ++i)
        to[i] = header[offset + i];
    return value;
}

inline void setHandle(unsigned char* header, unsigned offset, KoralPortHandle value) {
    auto* from = reinterpret_cast<const unsigned char*>(&value);
    for (unsigned i = 0; i < 4; ++i)
        header[offset + i] = from[i];
}

inline bool isConnectedKind(uint32_t kind) { return kind == connectedKind || kind == connectedKindOne; }

// The header length that a control word announces.
inline unsigned length(uint32_t control) {
    if (control & extendedBit)
        return 52;
    if (control & shortHeaderMask)
        return 28;
    switch (control & kindMask) {
    case namedKind:
        return 40;
    case referenceKind:
        return 32;
    default:
        return 28;
    }
}

inline unsigned totalLength(const unsigned char* header) { return word(header, lengthWord) & totalLengthMask; }

}  // namespace PortHeader
