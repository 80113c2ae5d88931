// Receiving datagrams without waiting, and readiness of UDP and raw socks.
#include <string.h>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/skbuff.h"
#include "net/linux/include/sock.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// Moves datagrams from a sock's receive queue to its reader, checks where an outgoing one may go,
// and answers readiness. A read takes the buffer with skb_recv_datagram, copies from it and hands
// it back with skb_free_datagram, and the buffer's user count ties the two together. A successful
// take leaves the sock in use, so the reader must end with release_sock, as datagram_recvfrom
// does.
constexpr unsigned MSG_PEEK = 2;
constexpr uint16_t SOCK_TYPE_4 = 4;
}  // namespace

sk_buff* skb_recv_datagram(sock* sk, unsigned flags, int* err) {
    sk->inuse = 1;
    unsigned level = Koral_driverDisableInterrupts();
    sk_buff* skb = skb_peek(&sk->receive_queue);
    // A peeked buffer stays queued and just gains a user, so a later read finds the same datagram.
    if (skb) {
        if (!(flags & MSG_PEEK))
            skb_unlink(skb);
        ++skb->users;
        Koral_driverEnableInterrupts(level);
        return skb;
    }
    Koral_driverEnableInterrupts(level);
    release_sock(sk);
    // Shutdown comes first and gives 0, the end of data; a pending error is handed out once and
    // cleared.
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
    // After a peek the count goes from 1 to 0, but the buffer is still linked and stays; one taken
    // off the queue has no next and is freed.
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

int datagram_destination(sock* sk, const void* usin, int addr_len, bool needsPort, sockaddr_in* sin) {
    *sin = sockaddr_in{};
    if (usin) {
        if (addr_len < int(sizeof *sin))
            return -osErrInvalid;
        memcpy(sin, usin, sizeof *sin);
        if ((sin->sin_family && sin->sin_family != AF_INET) || (needsPort && sin->sin_port == 0))
            return -osErrInvalid;
    } else {
        if (sk->state != TCP_ESTABLISHED)
            return -osErrInvalid;
        sin->sin_family = AF_INET;
        sin->sin_port = sk->dummy_th.dest;
        sin->sin_addr = sk->daddr;
    }
    // An address of zero means this host.
    if (!sin->sin_addr)
        sin->sin_addr = ip_my_addr();
    if (!sk->broadcast && ip_chk_addr(sin->sin_addr) == IS_BROADCAST)
        return -osErrAccessDenied;
    return 0;
}

sk_buff* datagram_send_skb(sock* sk, int len, int* err) {
    sk->lastLen = uint32_t(len);
    // Set before the allocation, so that when the budget is full a later sock_wfree finds the wish
    // and can signal udp_kick.
    sk->wrsp_waiting |= WRSP_WANTED;
    sk_buff* skb = sock_alloc_send_skb(sk, unsigned(len) + 128, err);
    if (skb) {
        skb->sk = sk;
        skb->free = FREE_AFTER;
    }
    return skb;
}

int datagram_recvfrom(sock* sk, unsigned char* to, int len, unsigned flags, void* usin, int* addr_len, int header) {
    int room = 0;
    if (addr_len) {
        // The caller's room is kept first, since the full address size replaces it even when no
        // datagram is there.
        room = *addr_len;
        *addr_len = int(sizeof(sockaddr_in));
    }
    int err = 0;
    sk_buff* skb = skb_recv_datagram(sk, flags, &err);
    if (!skb)
        return err;
    int total = int(skb->len);
    int copied = len < total ? len : total;
    skb_copy_datagram(skb, header, to, copied);
    sk->stamp = skb->stamp;
    if (usin && room > 0) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        if (header >= 2)
            memcpy(&sin.sin_port, skb->h.raw, 2);
        sin.sin_addr = skb->daddr;
        memcpy(usin, &sin, size_t(room < int(sizeof sin) ? room : int(sizeof sin)));
    }
    skb_free_datagram(skb);
    release_sock(sk);
    // The full length, even when cut: a datagram of 1500 read into 100 bytes copies 100 and
    // returns 1500.
    return total;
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
