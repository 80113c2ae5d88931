// Receiving datagrams without waiting, and readiness of UDP and raw socks.
#include "net/linux/include/af_inet.h"
#include "net/linux/include/skbuff.h"
#include "net/linux/include/sock.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {
constexpr unsigned MSG_PEEK = 2;
constexpr uint16_t SOCK_TYPE_4 = 4;
}  // namespace

sk_buff* skb_recv_datagram(sock* sk, unsigned flags, int* err) {
    sk->inuse = 1;
    unsigned level = Koral_driverDisableInterrupts();
    sk_buff* skb = skb_peek(&sk->receive_queue);
    if (skb) {
        if (!(flags & MSG_PEEK))
            skb_unlink(skb);
        ++skb->users;
        Koral_driverEnableInterrupts(level);
        return skb;
    }
    Koral_driverEnableInterrupts(level);
    release_sock(sk);
    if (sk->shutdown & RCV_SHUTDOWN) {
        *err = 0;
    } else if (sk->err) {
        *err = -sk->err;
        sk->err = 0;
    } else if (sk->type == SOCK_TYPE_4 && sk->state != TCP_ESTABLISHED) {
        *err = -osErrNotConnected;
    } else {
        *err = -osErrWouldBlock;
    }
    return nullptr;
}

void skb_free_datagram(sk_buff* skb) {
    unsigned level = Koral_driverDisableInterrupts();
    bool last = skb->users == 1;
    if (skb->users)
        --skb->users;
    bool unqueued = !skb->next;
    Koral_driverEnableInterrupts(level);
    if (last && unqueued)
        kfree_skb(skb, 1);
}

int skb_copy_datagram(sk_buff* skb, int offset, unsigned char* to, int size) {
    return skb2mem(to, skb->h.raw + offset, skb, unsigned(size));
}

int datagram_select(sock* sk, int code) {
    switch (code) {
    case 1:
        return (sk->type == SOCK_TYPE_4 && sk->state == TCP_CLOSE) || skb_peek(&sk->receive_queue) || sk->err;
    case 2:
        if (!sk->prot)
            return long(sk->sndbuf) - long(sk->wmem_alloc) > 2047;
        if (sock_writable(sk, false))
            return 1;
        sk->wrsp_waiting |= WRSP_WANTED;
        return 0;
    case 4:
        return sk->err != 0;
    default:
        return 0;
    }
}
