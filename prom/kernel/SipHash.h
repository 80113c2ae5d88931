// SipHash-2-4, the keyed hash of the initial send sequences (RFC 6528)
// of both network stacks.
#pragma once
#include <stdint.h>
#include <string.h>

namespace siphash {
inline uint64_t rotl(uint64_t x, int b) { return x << b | x >> (64 - b); }

struct State {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

inline uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}
}  // namespace siphash

inline uint64_t siphash24(const uint64_t key[2], const uint8_t* data, unsigned len) {
    siphash::State s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL, key[0] ^ 0x6c7967656e657261ULL,
                     key[1] ^ 0x7465646279746573ULL};
    unsigned whole = len & ~7u;
    for (unsigned i = 0; i < whole; i += 8)
        s.absorb(siphash::le64(data + i));
    uint8_t last[8] = {};
    memcpy(last, data + whole, len - whole);
    last[7] = uint8_t(len);
    s.absorb(siphash::le64(last));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The hash of an address and port pair (addresses and ports as stored,
// in network order): the keyed part of an initial send sequence.
inline uint32_t siphashAddressPair(const uint64_t key[2], uint32_t saddr, uint16_t sport, uint32_t daddr,
                                   uint16_t dport) {
    uint8_t pair[12];
    memcpy(pair, &saddr, 4);
    memcpy(pair + 4, &daddr, 4);
    memcpy(pair + 8, &sport, 2);
    memcpy(pair + 10, &dport, 2);
    return uint32_t(siphash24(key, pair, sizeof pair));
}

// The 128-bit key from four words, lowest first.
inline void siphashKey(uint64_t key[2], const uint32_t words[4]) {
    key[0] = uint64_t(words[1]) << 32 | words[0];
    key[1] = uint64_t(words[3]) << 32 | words[2];
}
