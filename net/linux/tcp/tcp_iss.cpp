// The keyed part of a new connection's initial send sequence (RFC 6528):
// SipHash-2-4 of the address and port pair under a secret fixed at first
// use from the board's variation source.
#include <string.h>
#include "net/linux/include/tcp.h"
#include "prom/kernel/Cpu.h"

namespace {

uint64_t secret[2];
bool keyed;

uint64_t rotl(uint64_t x, int b) { return x << b | x >> (64 - b); }

struct SipState {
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

uint64_t le64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

uint64_t siphash24(const uint64_t key[2], const uint8_t* data, unsigned len) {
    SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL, key[0] ^ 0x6c7967656e657261ULL,
               key[1] ^ 0x7465646279746573ULL};
    unsigned whole = len & ~7u;
    for (unsigned i = 0; i < whole; i += 8)
        s.absorb(le64(data + i));
    uint8_t last[8] = {};
    memcpy(last, data + whole, len - whole);
    last[7] = uint8_t(len);
    s.absorb(le64(last));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void fix_secret() {
    uint32_t words[4];
    for (uint32_t& w : words)
        w = cpuEntropyWord() ^ (tick ? *tick : 0);
    tcp_iss_set_secret(words);
}

}  // namespace

void tcp_iss_set_secret(const uint32_t key[4]) {
    secret[0] = uint64_t(key[1]) << 32 | key[0];
    secret[1] = uint64_t(key[3]) << 32 | key[2];
    keyed = true;
}

uint32_t tcp_iss_offset(uint32_t saddr, uint16_t sport, uint32_t daddr, uint16_t dport) {
    if (!keyed)
        fix_secret();
    uint8_t pair[12];
    memcpy(pair, &saddr, 4);
    memcpy(pair + 4, &daddr, 4);
    memcpy(pair + 8, &sport, 2);
    memcpy(pair + 10, &dport, 2);
    return uint32_t(siphash24(secret, pair, sizeof pair));
}
