// Initial send sequences: the clock part `tcp_iss`, stepped by known
// amounts, plus a keyed hash of the connection's addresses and ports
// (RFC 6528), so that an off-path host cannot predict them. The key is fixed
// at its first use from the board's variation source (the processor's
// time-stamp counter and the microsecond timer, read at start-up, at frame
// arrivals and at that use; getrandom on the hosted board).
#include "net/bsd/netinet/tcp_var.h"
#include "net/bsd/sys/bsd_random.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/SipHash.h"

namespace {
uint32_t pool[4];
unsigned stirs;
uint64_t secret[2];
bool keyed;

uint32_t variation() { return cpuEntropyWord() ^ (Koral_driverGetTimerUsValue() * 0x9e3779b9u); }
}  // namespace

void tcp_iss_step(int divisor) { tcp_iss += (TCP_ISSINCR + (arc4random() & 0x3ffff)) / divisor; }

void tcp_iss_stir(void) {
    if (keyed)
        return;
    uint32_t& word = pool[stirs++ % 4];
    word = (word << 7 | word >> 25) ^ variation();
}

void tcp_iss_set_secret(const uint32_t key[4]) {
    siphashKey(secret, key);
    keyed = true;
}

tcp_seq tcp_keyed_iss(const struct inpcb* inp) {
    if (!keyed) {
        uint32_t words[4];
        for (int i = 0; i < 4; i++)
            words[i] = pool[i] ^ variation();
        tcp_iss_set_secret(words);
    }
    return tcp_iss + siphashAddressPair(secret, inp->inp_laddr, inp->inp_lport, inp->inp_faddr, inp->inp_fport);
}
