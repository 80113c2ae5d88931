// Charging buffers to a sock's send and receive budgets, the level-1
// options, deferred input and the write-space kick.
#include "net/linux/include/af_inet.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/sock.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// Charges buffers to a sock's send and receive budgets and wakes a sender once there is room
// again. sock_wmalloc and sock_rmalloc raise a counter by the buffer's mem_len, and sock_wfree and
// sock_rfree lower it by the same figure, so mem_len must not change in between. A sender short of
// room leaves WRSP_WANTED; sock_wfree then signals udp_kick, which calls write_space. release_sock
// ends a sock's use and feeds it the input that waited on back_log.
constexpr uint8_t IPPROTO_TCP = 6;
constexpr unsigned long kickSpace = 2048;  // send space worth waking a sender for

sk_buff* charged_alloc(sock* sk, unsigned long size, int force, uint32_t sock::*alloc, uint16_t sock::*limit) {
    // The sum must stay below the limit, so a limit of 2048 takes 2047 bytes but not 2048; force
    // skips the test, and without a sock nothing is charged. The caller has to set skb->sk, or
    // kfree_skb finds no sock to give the charge back to.
    if (sk && !(sk->*alloc + size < sk->*limit || force))
        return nullptr;
    sk_buff* skb = alloc_skb();
    if (!skb)
        return nullptr;
    skb->mem_len = uint32_t(size);
    if (sk) {
        unsigned level = Koral_driverDisableInterrupts();
        sk->*alloc += uint32_t(size);
        Koral_driverEnableInterrupts(level);
    }
    return skb;
}

unsigned long send_space(sock* sk) {
    if (sk->prot && sk->prot->wspace)
        return sk->prot->wspace(sk);
    return sk->sndbuf > sk->wmem_alloc ? sk->sndbuf - sk->wmem_alloc : 0;
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

sk_buff* sock_wmalloc(sock* sk, unsigned long size, int force, int) {
    return charged_alloc(sk, size, force, &sock::wmem_alloc, &sock::sndbuf);
}

sk_buff* sock_rmalloc(sock* sk, unsigned long size, int force, int) {
    return charged_alloc(sk, size, force, &sock::rmem_alloc, &sock::rcvbuf);
}

void sock_wfree(sock* sk, sk_buff* skb, unsigned long size) {
    // Read first, because kfree_skbmem returns the header to the pool, where it can be reused at
    // once.
    uint32_t charged = skb->mem_len;
    kfree_skbmem(skb, unsigned(size));
    if (!sk)
        return;
    unsigned level = Koral_driverDisableInterrupts();
    int32_t left = int32_t(sk->wmem_alloc - charged);
    if (left < 0) {
        Koral_driverPrintf("wmem_alloc got negative\n");
        left = 0;
    }
    sk->wmem_alloc = uint32_t(left);
    Koral_driverEnableInterrupts(level);
    if (sk->protocol == IPPROTO_TCP)
        return;
    // The WRSP_KICK bit keeps a single signal on its way; udp_kick clears it.
    if (send_space(sk) >= kickSpace && !sk->dead && sk->wrsp_waiting && !(sk->wrsp_waiting & WRSP_KICK)) {
        sk->wrsp_waiting |= WRSP_KICK;
        Koral_driverSendSignal(udp_kick, sk);
    }
}

void sock_rfree(sock* sk, sk_buff* skb, unsigned long size) {
    uint32_t charged = skb->mem_len;
    kfree_skbmem(skb, unsigned(size));
    if (!sk)
        return;
    unsigned level = Koral_driverDisableInterrupts();
    sk->rmem_alloc = sk->rmem_alloc > charged ? sk->rmem_alloc - charged : 0;
    Koral_driverEnableInterrupts(level);
}

unsigned long sock_wspace(sock* sk) {
    if (!sk || (sk->shutdown & SEND_SHUTDOWN) || sk->wmem_alloc >= sk->sndbuf)
        return 0;
    return sk->sndbuf - sk->wmem_alloc;
}

unsigned long sock_rspace(sock* sk) {
    if (!sk)
        return 0;
    long rcvbuf = sk->rcvbuf;
    long rmem = long(sk->rmem_alloc);
    // At least 4097 free bytes pass this test, and 4097 / 2 - 2048 is 0, so the result cannot go
    // negative. With rcvbuf 32767 and 20000 charged it is 12767 / 2 - 2048 = 4335.
    if (rmem >= rcvbuf - 4096)
        return 0;
    long space = (rcvbuf - rmem) / 2 - 2048;
    return space < 8142 ? space : 8142;
}

sk_buff* sock_alloc_send_skb(sock* sk, unsigned long size, int* err) {
    sk->inuse = 1;
    if (sk->err) {
        *err = -sk->err;
        sk->err = 0;
        return nullptr;
    }
    if (sk->shutdown & SEND_SHUTDOWN) {
        *err = -osErrBrokenPipe;
        return nullptr;
    }
    sk_buff* skb = sock_wmalloc(sk, size, 0, 0);
    if (!skb)
        *err = -osErrWouldBlock;
    return skb;
}

int sock_queue_rcv_skb(sock* sk, sk_buff* skb) {
    // On refusal the buffer is neither charged nor queued and stays with the caller.
    if (sk->rmem_alloc + skb->mem_len >= sk->rcvbuf)
        return -osErrNoMemory;
    unsigned level = Koral_driverDisableInterrupts();
    sk->rmem_alloc += skb->mem_len;
    Koral_driverEnableInterrupts(level);
    // Lets kfree_skb find the sock whose charge it must return.
    skb->sk = sk;
    skb_queue_tail(&sk->receive_queue, skb);
    if (!sk->dead) {
        sock_hold_delivery(sk);
        // The callback may take the buffer off the queue and free it, so skb is not touched after
        // this.
        sk->data_ready(sk);
        sock_end_delivery(sk);
    }
    return 0;
}

void sock_hold_delivery(sock* sk) { ++sk->delivering; }

void sock_end_delivery(sock* sk) { --sk->delivering; }

void release_sock(sock* sk) {
    if (!sk->prot)
        return;
    unsigned level = Koral_driverDisableInterrupts();
    // A call from inside rcv finds blog set and leaves, so the outer loop alone empties back_log
    // and rcv is not entered again from here.
    if (sk->blog) {
        Koral_driverEnableInterrupts(level);
        return;
    }
    sk->blog = 1;
    sk->inuse = 1;
    Koral_driverEnableInterrupts(level);
    while (sk_buff* skb = skb_dequeue(&sk->back_log)) {
        if (sk->prot->rcv)
            sk->prot->rcv(skb, skb->dev, sk->opt, skb->saddr, uint16_t(skb->len), skb->daddr, 1, sk->pair);
        else
            kfree_skb(skb, 1);
    }
    sk->blog = 0;
    sk->inuse = 0;
    if (sk->dead && sk->state == TCP_CLOSE && sk->protocol == IPPROTO_TCP) {
        // Twice rtt, at most 250: an rtt of 100 gives 200, one of 200 gives 250.
        uint32_t twice = 2 * sk->rtt;
        reset_timer(sk, TIME_DONE, twice < 250 ? long(twice) : 250);
    }
}

int sock_writable(sock* sk, bool precheck) {
    uint32_t last = sk->lastLen;
    // After a large send the next is taken to need as much: with lastLen 4000 a space of 3000 is
    // not enough, while smaller sends ask for 2048.
    if (last > 2048 && last <= 65535)
        return dev_bufcheck(sk, int(last)) && last <= send_space(sk);
    if (precheck && send_space(sk) < kickSpace)
        return 0;
    return dev_bufcheck(sk, int(kickSpace)) && send_space(sk) >= kickSpace;
}

void udp_kick(void* info) {
    auto* sk = static_cast<sock*>(info);
    // Cleared first, so a buffer freed from now on can signal again; WRSP_WANTED stays set while
    // there is still no room.
    sk->wrsp_waiting &= ~WRSP_KICK;
    if (sk->dead || !(sk->wrsp_waiting & WRSP_WANTED))
        return;
    if (sock_writable(sk, true)) {
        sk->wrsp_waiting &= ~WRSP_WANTED;
        sk->write_space(sk);
    }
}

int sock_setsockopt(sock* sk, int, int optname, const void* optval, int) {
    if (!optval)
        return -osErrInvalid;
    int value = *static_cast<const int*>(optval);
    switch (optname) {
    case 0x1: sk->debug = value != 0; return 0;
    case 0x4: sk->reuse = value != 0; return 0;
    case 0x8: sk->keepopen = value != 0; return 0;
    case 0x10: sk->localroute = value != 0; return 0;
    case 0x20: sk->broadcast = value != 0; return 0;
    case 0x80: {
        auto* ling = static_cast<const linger*>(optval);
        if (ling->l_onoff) {
            sk->linger = 1;
            sk->lingertime = uint32_t(ling->l_linger);
        } else {
            sk->linger = 0;
        }
        return 0;
    }
    case 0x100: sk->urginline = value != 0; return 0;
    // The clamp keeps the size within the 16-bit field: 100000 becomes 32767 and 100 becomes 2048.
    case 0x1001: sk->sndbuf = uint16_t(clamp(value, 2048, 32767)); return 0;
    case 0x1002: sk->rcvbuf = uint16_t(clamp(value, 256, 32767)); return 0;
    default: return -osErrNoProtocolOption;
    }
}

int sock_getsockopt(sock* sk, int, int optname, void* optval, int* optlen) {
    if (!optval || !optlen)
        return -osErrInvalid;
    if (*optlen < 4)
        return -1;
    int value;
    switch (optname) {
    case 0x1: value = sk->debug; break;
    case 0x4: value = sk->reuse; break;
    case 0x8: value = sk->keepopen; break;
    case 0x10: value = sk->localroute; break;
    case 0x20: value = sk->broadcast; break;
    case 0x80: return 0;
    case 0x100: value = sk->urginline; break;
    case 0x1001: value = sk->sndbuf; break;
    case 0x1002: value = sk->rcvbuf; break;
    // Reading the error clears it, so it is reported once.
    case 0x1007: value = sk->err; sk->err = 0; break;
    case 0x1008: value = sk->type; break;
    default: return -osErrNoProtocolOption;
    }
    *static_cast<int*>(optval) = value;
    *optlen = 4;
    return 0;
}
