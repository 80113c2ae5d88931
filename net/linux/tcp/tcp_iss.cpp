// The keyed part of a new connection's initial send sequence (RFC 6528):
// SipHash-2-4 of the address and port pair under a secret fixed at first
// use from the board's variation source.
#include "net/linux/include/tcp.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/SipHash.h"

namespace {

uint64_t secret[2];
bool keyed;

void fix_secret() {
    uint32_t words[4];
    for (uint32_t& w : words)
        w = cpuEntropyWord() ^ (tick ? *tick : 0);
    tcp_iss_set_secret(words);
}

}  // namespace

void tcp_iss_set_secret(const uint32_t key[4]) {
    siphashKey(secret, key);
    keyed = true;
}

uint32_t tcp_iss_offset(uint32_t saddr, uint16_t sport, uint32_t daddr, uint16_t dport) {
    if (!keyed)
        fix_secret();
    return siphashAddressPair(secret, saddr, sport, daddr, dport);
}
