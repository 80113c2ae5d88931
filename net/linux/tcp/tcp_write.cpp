// TCP's write: the caller's bytes cut into segments of the sending size,
// small writes gathered in the held partial segment while data is
// outstanding (the Nagle rule). A write never waits: it takes what the
// buffers allow.
#include <string.h>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/ip.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/tcp.h"
#include "net/linux/include/tcp_calls.h"
#include "net/linux/tcp/tcp_user_copy.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

constexpr unsigned BUFFER_SLACK = 15;

// skb->len also counts the link and IP headers, so they must be included here. A TCP header at
// offset 34 gives 54, and a len of 154 then means 100 payload bytes. The fixed 20 bytes fit
// because fill_header sets doff to 5.
unsigned header_bytes(sk_buff* skb) {
    return unsigned(reinterpret_cast<unsigned char*>(skb->h.th) - skb->msgbuf->data) + sizeof(tcphdr);
}

int payload_of(sk_buff* skb) { return int(skb->len) - int(header_bytes(skb)); }

// Appends n caller bytes behind the segment's payload.
void append(sk_buff* skb, const unsigned char* from, unsigned n) {
    // The place is worked out from the current len, so len may grow only after the copy.
    ChainPos to = tcp_chain_pos(skb, reinterpret_cast<unsigned char*>(skb->h.th), sizeof(tcphdr) + payload_of(skb));
    UserBytes bytes(from, n);
    tcp_chain_copy(to, bytes.place(), n);
    skb->len += n;
}

// Must run before write_seq is advanced, because write_seq becomes the segment's sequence number.
void fill_header(sock* sk, tcphdr* th, bool push, bool urgent, int copy) {
    memcpy(th, &sk->dummy_th, sizeof(tcphdr));
    th->seq = net32(sk->write_seq);
    th->res1 = th->res2 = 0;
    th->syn = th->rst = th->fin = 0;
    th->psh = push;
    th->doff = 5;
    th->ack = 1;
    // This segment carries the current acknowledgement itself, so the record of owed
    // acknowledgements is cleared.
    sk->ack_backlog = 0;
    sk->bytes_rcv = 0;
    sk->ack_timed = 0;
    th->ack_seq = net32(sk->acked_seq);
    sk->window = uint16_t(tcp_select_window(sk));
    th->window = net16(sk->window);
    th->urg = urgent;
    th->urg_ptr = urgent ? net16(uint16_t(copy)) : 0;
}

}  // namespace

int tcp_write(sock* sk, const unsigned char* from, int len, int, unsigned flags) {
    if (flags & ~(MSG_OOB | MSG_DONTROUTE))
        return -osErrInvalid;
    const bool oob = flags & MSG_OOB;
    sk->inuse = 1;
    int copied = 0;
    while (len > 0) {
        // Bytes already taken are reported first. The error then stays in the sock, and the next
        // call returns it.
        if (sk->err) {
            release_sock(sk);
            return copied ? copied : tcp_take_error(sk);
        }
        if (sk->shutdown & SEND_SHUTDOWN) {
            release_sock(sk);
            // After a partial write the broken pipe is left pending for the next call; with
            // nothing written it is returned now and must not remain to be reported twice.
            sk->err = osErrBrokenPipe;
            if (copied)
                return copied;
            sk->err = 0;
            return -osErrBrokenPipe;
        }
        if (sk->state != TCP_ESTABLISHED && sk->state != TCP_CLOSE_WAIT) {
            release_sock(sk);
            if (copied)
                return copied;
            if (sk->err)
                return tcp_take_error(sk);
            if (sk->state == TCP_SYN_SENT || sk->state == TCP_SYN_RECV)
                return -osErrWouldBlock;
            return -osErrBrokenPipe;
        }

        // The held partial segment takes what fits first.
        if (sk_buff* skb = tcp_dequeue_partial(sk)) {
            // Urgent data never joins the held segment. That segment is sent as it stands, and the
            // next pass builds a separate one for the urgent bytes.
            if (!oob) {
                int copy = int(sk->mss) - payload_of(skb);
                if (copy > len)
                    copy = len;
                if (copy <= 0) {
                    Koral_driverPrintf("TCP: **bug**: \"copy\" <= 0\n");
                    tcp_enqueue_partial(skb, sk);
                    release_sock(sk);
                    return -osErrBadAddress;
                }
                append(skb, from, unsigned(copy));
                from += copy;
                copied += copy;
                len -= copy;
                sk->write_seq += uint32_t(copy);
            }
            // With an mss of 512 and 500 bytes held, a write of 100 adds 12 and sends the full
            // segment; the other 88 go round the loop again. A segment still short is held only
            // while packets are outstanding.
            if (payload_of(skb) >= int(sk->mss) || oob || !sk->packets_out)
                tcp_send_skb(sk, skb);
            else
                tcp_enqueue_partial(skb, sk);
            continue;
        }

        int copy = int(sk->window_seq - sk->write_seq);
        // The rest of the window sets the size only if it is at least half the largest window seen
        // and no more than the mss. With mss 536 and max_window 800, a rest of 450 is used, but
        // one of 300 falls back to 536.
        if (copy <= 0 || copy < int(sk->max_window >> 1) || copy > int(sk->mss))
            copy = sk->mss;
        if (copy > len)
            copy = len;

        const bool hold = copy < int(sk->mss) && !oob;
        // A segment that may be held gets room for a full mtu, so that later writes can be
        // appended; any other gets just what it carries.
        unsigned long size = hold ? static_cast<unsigned long>(sk->mtu) + 128 + sk->prot->max_header + BUFFER_SLACK
                                  : static_cast<unsigned long>(copy) + sk->prot->max_header + BUFFER_SLACK;
        release_sock(sk);
        sk_buff* skb = sk->prot->wmalloc(sk, size, 0, 0);
        // The sock was let go for the allocation and is claimed again before the result is looked
        // at, since the failure path releases it too.
        sk->inuse = 1;
        if (!skb) {
            release_sock(sk);
            return copied ? copied : -osErrWouldBlock;
        }

        skb->len = 0;
        skb->sk = sk;
        skb->free = FREE_KEEP;
        skb->localroute = uint8_t(sk->localroute | ((flags & MSG_DONTROUTE) ? 1 : 0));
        device* dev = nullptr;
        int tmp = sk->prot->build_header(skb, sk->saddr, sk->daddr, &dev, IPPROTO_TCP, sk->opt, int(skb->mem_len),
                                         sk->ip_tos, sk->ip_ttl, int(skb->mem_len));
        if (tmp < 0) {
            skb->free = FREE_AFTER;
            kfree_skb(skb, 0);
            release_sock(sk);
            return copied ? copied : tmp;
        }
        skb->len = uint32_t(tmp) + sizeof(tcphdr);
        skb->dev = dev;
        auto* th = reinterpret_cast<tcphdr*>(skb->msgbuf->data + tmp);
        skb->h.th = th;
        // Push is set only on the segment that takes the last of the caller's bytes, so copy is
        // compared with len before len is reduced.
        fill_header(sk, th, copy == len, oob, copy);

        append(skb, from, unsigned(copy));
        from += copy;
        copied += copy;
        len -= copy;
        sk->write_seq += uint32_t(copy);
        skb->free = FREE_KEEP;

        if (hold && sk->packets_out)
            tcp_enqueue_partial(skb, sk);
        else
            tcp_send_skb(sk, skb);
    }
    sk->err = 0;
    // A held segment with nothing outstanding would have no acknowledgement to wait for, so it
    // goes out now. With nonagle set it also goes if the window has room.
    if (sk->partial && (!sk->packets_out || (sk->nonagle && before(sk->write_seq, sk->window_seq))))
        tcp_send_partial(sk);
    release_sock(sk);
    return copied;
}

int tcp_sendto(sock* sk, const unsigned char* from, int len, int nonblock, unsigned flags, const void* usin,
               int addr_len) {
    if (flags & ~(MSG_OOB | MSG_DONTROUTE))
        return -osErrInvalid;
    if (sk->state == TCP_CLOSE)
        return -osErrNotConnected;
    if (addr_len < int(sizeof(sockaddr_in)) || !usin)
        return -osErrInvalid;
    sockaddr_in sin;
    memcpy(&sin, usin, sizeof sin);
    if (sin.sin_family != 0 && sin.sin_family != AF_INET)
        return -osErrInvalid;
    // The address may only repeat the connected peer. Port and address are compared in network
    // order, as the sock keeps them.
    if (sin.sin_port != sk->dummy_th.dest || sin.sin_addr != sk->daddr)
        return -osErrAlreadyConnected;
    return tcp_write(sk, from, len, nonblock, flags);
}
