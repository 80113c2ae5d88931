// Local ports: the per-protocol hash of bound socks, the port rotor and
// the lookups of the input paths.
#include "net/linux/include/af_inet.h"
#include "net/linux/include/layers.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/NetBytes.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// Automatically chosen ports lie above this number.
constexpr int PROT_SOCK = 1024;
int start;  // the port rotor, 0..1023

// The mask picks a chain correctly only if SOCK_ARRAY_SIZE is a power of two.
int chain_length(proto* prot, unsigned num) {
    int n = 0;
    for (sock* sk = prot->sock_array[num & (SOCK_ARRAY_SIZE - 1)]; sk; sk = sk->next)
        ++n;
    return n;
}

// Such a sock is just waiting to be freed, so the lookups below pass it over.
bool dead_and_closed(const sock* sk) { return sk->dead && sk->state == TCP_CLOSE; }

// The mask under which put_sock orders a chain by local address.
uint32_t chain_mask(uint32_t saddr) {
    // The mask grows a byte at a time from the top: 0xFF000000, 0xFFFF0000, 0xFFFFFF00,
    // 0xFFFFFFFF. The first one under which saddr is neither all zeros nor all ones decides. For
    // 0x0A000001 that is the first, and shifting it by 8 gives 0. For saddr 0 none decides, and
    // the result is 0xFFFFFFFF.
    for (uint32_t mask = 0xFF000000; mask; mask = (mask >> 8) | 0xFF000000) {
        if ((saddr & mask) != 0 && (saddr & mask) != mask)
            return mask << 8;
        if (mask == 0xFFFFFFFF)
            break;
    }
    return 0xFFFFFFFF;
}

// In network order, like the rnum it is compared with.
uint16_t remote_port(const sock* sk) { return sk->dummy_th.dest; }

}  // namespace

void afinetResetForTest() { start = 0; }

int sk_inuse(proto* prot, int num) {
    for (sock* sk = prot->sock_array[num & (SOCK_ARRAY_SIZE - 1)]; sk; sk = sk->next)
        if (sk->num == num)
            return 1;
    return 0;
}

// Looks for a port whose chain is empty, and failing that takes the shortest chain. With start 0,
// base 0 and an empty table, b is 1025, the answer is 1026 and start becomes 1, so the next search
// begins one higher. The port is not reserved: the caller has to claim it with put_sock.
uint16_t get_new_socknum(proto* prot, uint16_t base) {
    int b = base;
    if (b == 0)
        b = PROT_SOCK + 1 + start;
    else if (b <= PROT_SOCK)
        b += PROT_SOCK + start;
    int best = 0;
    int shortest = -1;
    for (int i = 0; i < int(SOCK_ARRAY_SIZE); ++i) {
        int size = chain_length(prot, unsigned(b + i + 1));
        if (size == 0) {
            start = (start + 1 + i) % 1024;
            return uint16_t(b + i + 1);
        }
        if (shortest < 0 || size < shortest) {
            shortest = size;
            best = i;
        }
    }
    int candidate = b + best + 1;
    // Steps of SOCK_ARRAY_SIZE stay in the chosen chain while looking for an unused number.
    while (sk_inuse(prot, candidate))
        candidate += SOCK_ARRAY_SIZE;
    return uint16_t(candidate);
}

// Needs sk->prot and sk->saddr set and the sock in no chain. The number is in host order.
void put_sock(uint16_t num, sock* sk) {
    sk->num = num;
    sk->next = nullptr;
    proto* prot = sk->prot;
    unsigned level = Koral_driverDisableInterrupts();
    if (++prot->inuse > prot->highestinuse)
        prot->highestinuse = prot->inuse;
    sock*& head = prot->sock_array[num & (SOCK_ARRAY_SIZE - 1)];
    if (!head) {
        head = sk;
        Koral_driverEnableInterrupts(level);
        return;
    }
    uint32_t mask = chain_mask(sk->saddr);
    sock** link = &head;
    // With mask 0 the loop stops at once and the sock goes to the head. With 0xFFFFFFFF, for a
    // sock without local address, it passes those that have one. Bound addresses thus come before
    // open ones, which matters to get_sock_raw and get_sock_mcast, as they take the first match.
    while (*link && ((*link)->saddr & mask) != 0)
        link = &(*link)->next;
    sk->next = *link;
    *link = sk;
    Koral_driverEnableInterrupts(level);
}

// Finds the chain through sk->num, so num must not change while the sock is linked. A sock that
// isn't there leaves inuse as it was, which lets destroy_sock call this repeatedly.
void remove_sock(sock* sk) {
    proto* prot = sk->prot;
    if (!prot)
        return;
    unsigned level = Koral_driverDisableInterrupts();
    for (sock** link = &prot->sock_array[sk->num & (SOCK_ARRAY_SIZE - 1)]; *link; link = &(*link)->next) {
        if (*link == sk) {
            *link = sk->next;
            sk->next = nullptr;
            --prot->inuse;
            break;
        }
    }
    Koral_driverEnableInterrupts(level);
}

// Gives a sock without a number a port of its own; one that has a number, raw socks included, is
// left as it is.
int inet_autobind(sock* sk) {
    if (sk->num)
        return 0;
    uint16_t num = get_new_socknum(sk->prot, 0);
    if (!num)
        return -osErrWouldBlock;
    put_sock(num, sk);
    sk->dummy_th.source = netOrder16(num);
    return 0;
}

// Ports come in network order. A set field that differs rules a sock out, and each one that agrees
// adds a point. A listener with just a port scores 0 and still beats the initial -1, while a fully
// connected sock scores 3 and wins at once. Between equals the first in the chain stays.
sock* get_sock(proto* prot, uint16_t num, uint32_t raddr, uint16_t rnum, uint32_t laddr) {
    uint16_t hnum = netOrder16(num);
    sock* result = nullptr;
    int badness = -1;
    for (sock* s = prot->sock_array[hnum & (SOCK_ARRAY_SIZE - 1)]; s; s = s->next) {
        if (s->num != hnum || dead_and_closed(s))
            continue;
        int score = 0;
        if (s->saddr) {
            if (s->saddr != laddr)
                continue;
            score++;
        }
        if (s->daddr) {
            if (s->daddr != raddr)
                continue;
            score++;
        }
        if (remote_port(s)) {
            if (remote_port(s) != rnum)
                continue;
            score++;
        }
        if (score == 3)
            return s;
        if (score > badness) {
            result = s;
            badness = score;
        }
    }
    return result;
}

// Starts at the given sock rather than a chain head, so passing a match's next finds the following
// one. num is compared unswapped, as raw socks store the protocol number there.
sock* get_sock_raw(sock* sk, uint16_t num, uint32_t raddr, uint32_t laddr) {
    for (sock* s = sk; s; s = s->next) {
        if (s->num != num || dead_and_closed(s))
            continue;
        if (s->daddr && s->daddr != raddr)
            continue;
        if (s->saddr && s->saddr != laddr)
            continue;
        return s;
    }
    return nullptr;
}

// Also walks on from the given sock, but takes the port in network order. A sock bound to a group
// address gets just that group's datagrams.
sock* get_sock_mcast(sock* sk, uint16_t num, uint32_t raddr, uint16_t rnum, uint32_t laddr) {
    uint16_t hnum = netOrder16(num);
    for (sock* s = sk; s; s = s->next) {
        if (s->num != hnum || dead_and_closed(s))
            continue;
        if (s->daddr && s->daddr != raddr)
            continue;
        if (remote_port(s) && remote_port(s) != rnum)
            continue;
        if (s->saddr && s->saddr != laddr)
            continue;
        return s;
    }
    return nullptr;
}
