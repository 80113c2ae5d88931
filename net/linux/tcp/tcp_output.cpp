// TCP segment output: checksums, the advertised window, sending or queueing
// data segments, the held partial segment, acknowledgements, window
// updates, draining the write queue, the FIN and resets.
#include <string.h>
#include "net/linux/include/ip.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/tcp.h"
#include "net/linux/tcp/tcp_segment.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// Builds and sends what a connection transmits. Data segments enter through tcp_send_skb, which
// sends at once or puts them on write_queue when the peer's window, the congestion window or a
// running retransmission forbids it; tcp_write_xmit later works through that queue from the front.
// Acknowledgements, window updates, FINs and resets start from tcp_build_ctl instead, and its
// callers correct the copied header. One retransmit_timer per socket, set through
// reset_xmit_timer, serves sending, probing and keepalive. The acknowledgement number and window
// go in shortly before the checksum, which has to come last.
void send_partial_timer(uint32_t data) { tcp_send_partial(reinterpret_cast<sock*>(uintptr_t(data))); }

bool acknowledging_state(uint8_t state) {
    switch (state) {
    case TCP_ESTABLISHED:
    case TCP_CLOSE_WAIT:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_SYN_RECV:
        return true;
    default:
        return false;
    }
}

}  // namespace

tcphdr* tcp_header_of(sk_buff* skb) { return skb->h.th; }

uint32_t tcp_sum(sk_buff* skb, tcphdr* th, int len) {
    int inverted = ip_chain_csum(skb, reinterpret_cast<unsigned char*>(th), len);
    // ip_chain_csum returns the sum already inverted; turning it back lets tcp_check add the
    // pseudo-header before the one final inversion.
    return inverted < 0 ? 0 : uint16_t(~inverted);
}

// With the check field at 0 this yields the value to store; over an intact segment with the field
// filled in it yields 0, which tcp_rcv tests for.
uint16_t tcp_check(int len, uint32_t saddr, uint32_t daddr, uint32_t base) {
    // Words as they lie in memory, like the sum of the segment.
    uint32_t sum = base;
    sum += (saddr & 0xFFFF) + (saddr >> 16) + (daddr & 0xFFFF) + (daddr >> 16);
    sum += net16(IPPROTO_TCP) + net16(uint16_t(len));
    // One fold can carry again, hence the loop: 0x2FFFF becomes 0xFFFF + 2 = 0x10001, and that
    // becomes 0x0001 + 1 = 2.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void tcp_send_check(tcphdr* th, uint32_t saddr, uint32_t daddr, int len, sk_buff* skb) {
    th->check = 0;
    th->check = tcp_check(len, saddr, daddr, tcp_sum(skb, th, len));
}

int tcp_select_window(sock* sk) {
    long w = long(sk->prot->rspace(sk));
    if (sk->window_clamp && w > long(sk->window_clamp))
        w = long(sk->window_clamp);
    long floor = sk->mss < TCP_WINDOW_FLOOR ? sk->mss : TCP_WINDOW_FLOOR;
    // Small openings are not announced, and an offer already made is not taken back. With a floor
    // of 536 and a window of 0, 500 free bytes give 0 and 600 give 600; with a window of 2000,
    // 1500 free bytes still give 2000.
    if (w < floor || w < sk->window)
        return sk->window;
    return int(w);
}

// On either failure skb and th are null and a buffer already taken has been freed. sk may be null,
// as it is for tcp_reset. The header is a plain copy of pattern, so ports, flags, numbers and
// checksum are the caller's to correct.
CtlSegment tcp_build_ctl(sock* sk, proto* prot, uint32_t saddr, uint32_t daddr, device* dev, options* opt,
                         int length, int tos, int ttl, const tcphdr* pattern) {
    CtlSegment c{};
    c.skb = prot->wmalloc(sk, TCP_CTL_SIZE, 1, 0);
    if (!c.skb) {
        c.failure = CTL_NO_BUFFER;
        return c;
    }
    c.skb->sk = sk;
    c.skb->localroute = sk ? sk->localroute : 0;
    c.skb->dev = dev;
    c.dev = dev;
    int tmp = prot->build_header(c.skb, saddr, daddr, &c.dev, IPPROTO_TCP, opt, length, tos, ttl, TCP_CTL_SIZE);
    if (tmp < 0) {
        c.skb->free = FREE_AFTER;
        kfree_skb(c.skb, 0);
        c.skb = nullptr;
        c.failure = CTL_NO_HEADER;
        return c;
    }
    c.skb->len = uint32_t(tmp) + sizeof(tcphdr);
    c.skb->dev = c.dev;
    c.th = reinterpret_cast<tcphdr*>(c.skb->msgbuf->data + tmp);
    c.skb->h.th = c.th;
    memcpy(c.th, pattern, sizeof(tcphdr));
    return c;
}

void tcp_clear_flags(tcphdr* th) {
    th->res1 = 0;
    th->res2 = 0;
    th->fin = th->syn = th->rst = th->psh = th->ack = th->urg = 0;
}

void tcp_send_skb(sock* sk, sk_buff* skb) {
    if (!skb->msgbuf) {
        Koral_driverPrintf("send_skb:Freeing skb without msgbuf\n");
        kfree_skb(skb, 0);
        return;
    }
    tcphdr* th = skb->h.th;
    long size = tcp_segment_size(skb);
    if (size < long(sizeof(tcphdr)) || size > long(skb->len)) {
        kfree_skb(skb, 0);
        return;
    }
    if (size == long(sizeof(tcphdr)) && !th->syn && !th->fin) {
        Koral_driverPrintf("tcp_send_skb: attempt to queue a bogon.\n");
        kfree_skb(skb, 0);
        return;
    }
    ++tcp_statistics.TcpOutSegs;
    skb->seq = net32(th->seq);
    skb->end_seq = skb->seq + uint32_t(size) - 4 * th->doff;

    if (after(skb->end_seq, sk->window_seq) || (sk->retransmits && sk->ip_xmit_timeout == TMR_WRITE) ||
        sk->packets_out >= sk->cong_window) {
        // Acknowledgement and window could be out of date when the segment leaves, so
        // tcp_write_xmit fills them in and computes the checksum then.
        th->check = 0;
        if (skb->next)
            skb_unlink(skb);
        skb_queue_tail(&sk->write_queue, skb);
        sk_buff* first = skb_peek(&sk->write_queue);
        // When the first queued segment does not fit the window and send_head is empty, no
        // acknowledgement is due that could announce more room, so a probe has to ask for it.
        if (before(sk->window_seq, first->end_seq) && !sk->send_head && !sk->ack_backlog)
            reset_xmit_timer(sk, TMR_PROBE, long(sk->rto));
        return;
    }
    th->ack_seq = net32(sk->acked_seq);
    th->window = net16(uint16_t(tcp_select_window(sk)));
    tcp_send_check(th, sk->saddr, sk->daddr, int(size), skb);
    unsigned level = Koral_driverDisableInterrupts();
    sk->sent_seq = sk->write_seq;
    sk->prot->queue_xmit(sk, skb->dev, skb, 0);
    Koral_driverEnableInterrupts(level);
    reset_xmit_timer(sk, TMR_WRITE, long(sk->rto));
}

// Detaches the held segment with interrupts off, so that its timer and another caller cannot both
// take it. The caller then owns it.
sk_buff* tcp_dequeue_partial(sock* sk) {
    unsigned level = Koral_driverDisableInterrupts();
    sk_buff* skb = sk->partial;
    if (skb) {
        sk->partial = nullptr;
        del_timer(&sk->partial_timer);
    }
    Koral_driverEnableInterrupts(level);
    return skb;
}

void tcp_send_partial(sock* sk) {
    if (!sk)
        return;
    while (sk_buff* skb = tcp_dequeue_partial(sk))
        tcp_send_skb(sk, skb);
}

// Holds one segment at a time: the newcomer takes the place, and the older one is sent once
// interrupts are back on. The timer sends the newcomer after TCP_RETRY if nothing else has.
void tcp_enqueue_partial(sk_buff* skb, sock* sk) {
    unsigned level = Koral_driverDisableInterrupts();
    sk_buff* held = sk->partial;
    del_timer(&sk->partial_timer);
    sk->partial = skb;
    sk->partial_timer.expires = TCP_RETRY;
    sk->partial_timer.function = send_partial_timer;
    sk->partial_timer.data = uint32_t(reinterpret_cast<uintptr_t>(sk));
    add_timer(&sk->partial_timer);
    Koral_driverEnableInterrupts(level);
    if (held)
        tcp_send_skb(sk, held);
}

void tcp_send_ack(uint32_t sequence, uint32_t ack, sock* sk, tcphdr* th, uint32_t daddr) {
    if (sk->zapped)
        return;
    CtlSegment c = tcp_build_ctl(sk, sk->prot, sk->saddr, daddr, nullptr, sk->opt, TCP_CTL_SIZE, sk->ip_tos,
                                 sk->ip_ttl, th);
    // The acknowledgement is counted as owed and an early retry is set, unless the timer is
    // already running for a write.
    if (c.failure == CTL_NO_BUFFER) {
        ++sk->ack_backlog;
        if (sk->ip_xmit_timeout != TMR_WRITE && acknowledging_state(sk->state))
            reset_xmit_timer(sk, TMR_WRITE, TCP_RETRY);
        return;
    }
    if (c.failure)
        return;
    tcphdr* t1 = c.th;
    t1->dest = th->source;
    t1->source = th->dest;
    t1->seq = net32(sequence);
    tcp_clear_flags(t1);
    t1->ack = 1;
    t1->urg_ptr = 0;
    sk->window = uint16_t(tcp_select_window(sk));
    t1->window = net16(sk->window);
    if (ack == sk->acked_seq) {
        sk->ack_backlog = 0;
        sk->bytes_rcv = 0;
        sk->ack_timed = 0;
        // With nothing sent or queued that might need repeating, the write timer has no more work
        // and gives way to keepalive or is removed.
        if (!sk->send_head && !skb_peek(&sk->write_queue) && sk->ip_xmit_timeout == TMR_WRITE) {
            if (sk->keepopen)
                reset_xmit_timer(sk, TMR_KEEPALIVE, TCP_KEEPALIVE_TIME);
            else
                delete_timer(sk);
        }
    }
    t1->ack_seq = net32(ack);
    t1->doff = 5;
    tcp_send_check(t1, c.skb->saddr, daddr, sizeof(tcphdr), c.skb);
    if (sk->debug)
        Koral_driverPrintf("\rtcp_ack: seq %x ack %x\n", sequence, ack);
    ++tcp_statistics.TcpOutSegs;
    sk->prot->queue_xmit(sk, c.dev, c.skb, 1);
}

void tcp_read_wakeup(sock* sk) {
    if (!sk->ack_backlog || sk->state == TCP_CLOSE || sk->state == TCP_TIME_WAIT)
        return;
    // dummy_th already has this side's port as its source, so the ports are not swapped as in
    // tcp_send_ack.
    CtlSegment c = tcp_build_ctl(sk, sk->prot, sk->saddr, sk->daddr, nullptr, sk->opt, TCP_CTL_SIZE, sk->ip_tos,
                                 sk->ip_ttl, &sk->dummy_th);
    if (c.failure == CTL_NO_BUFFER) {
        reset_xmit_timer(sk, TMR_WRITE, TCP_RETRY);
        return;
    }
    if (c.failure)
        return;
    tcphdr* t1 = c.th;
    t1->seq = net32(sk->sent_seq);
    tcp_clear_flags(t1);
    t1->ack = 1;
    sk->ack_backlog = 0;
    sk->bytes_rcv = 0;
    sk->window = uint16_t(tcp_select_window(sk));
    t1->window = net16(sk->window);
    t1->ack_seq = net32(sk->acked_seq);
    t1->doff = 5;
    tcp_send_check(t1, c.skb->saddr, sk->daddr, sizeof(tcphdr), c.skb);
    sk->prot->queue_xmit(sk, c.dev, c.skb, 1);
    ++tcp_statistics.TcpOutSegs;
}

void cleanup_rbuf(sock* sk) {
    if (sk->debug)
        Koral_driverPrintf("cleaning rbuf for sk=%p\n", static_cast<void*>(sk));
    unsigned level = Koral_driverDisableInterrupts();
    unsigned long left = sk->prot->rspace(sk);
    while (sk_buff* skb = skb_peek(&sk->receive_queue)) {
        // Freeing stops at the first buffer that is unread or has users, even if later ones are
        // finished.
        if (!skb->used || skb->users)
            break;
        skb_unlink(skb);
        skb->sk = sk;
        if (!skb->msgbuf)
            Koral_driverPrintf("Releasing skb without buffer\n");
        kfree_skb(skb, 1);
    }
    Koral_driverEnableInterrupts(level);

    unsigned long space = sk->prot->rspace(sk);
    if (space == left)
        return;
    // tcp_read_wakeup returns at once while ack_backlog is 0, so it is raised first.
    ++sk->ack_backlog;
    // window less bytes_rcv is what the peer may still send, and an update goes out now if the
    // space exceeds that by more than a segment. With window 4096, bytes_rcv 3000 and mtu 1460,
    // the space must be above 2556.
    if (long(space) > long(sk->window) - long(sk->bytes_rcv) + long(sk->mtu)) {
        tcp_read_wakeup(sk);
        return;
    }
    level = Koral_driverDisableInterrupts();
    int was_pending = del_timer(&sk->retransmit_timer);
    // Read after del_timer, as the time left. A timer due within TCP_RTO_INIT is put back with
    // that time, so repeated reads do not postpone it.
    uint32_t remaining = sk->retransmit_timer.expires;
    if (!was_pending || remaining > TCP_RTO_INIT) {
        reset_xmit_timer(sk, TMR_WRITE, TCP_RTO_INIT);
    } else {
        sk->retransmit_timer.expires = remaining;
        add_timer(&sk->retransmit_timer);
    }
    Koral_driverEnableInterrupts(level);
}

void tcp_write_xmit(sock* sk) {
    if (sk->zapped)
        return;
    bool freed = false;
    while (sk_buff* skb = skb_peek(&sk->write_queue)) {
        if (after(skb->end_seq, sk->window_seq))
            break;
        // New data waits while a retransmission is running, but segments already acknowledged get
        // past this test and are freed below.
        if (sk->retransmits && sk->ip_xmit_timeout == TMR_WRITE && after(skb->end_seq, sk->rcv_ack_seq))
            break;
        if (sk->packets_out >= sk->cong_window)
            break;
        unsigned level = Koral_driverDisableInterrupts();
        skb_unlink(skb);
        Koral_driverEnableInterrupts(level);
        if (!after(skb->end_seq, sk->rcv_ack_seq)) {
            sk->retransmits = 0;
            if (!skb->msgbuf)
                Koral_driverPrintf("can not occur: freeing skb without buffer\n");
            kfree_skb(skb, 0);
            freed = true;
            continue;
        }
        tcphdr* th = skb->h.th;
        long size = tcp_segment_size(skb);
        // Clearing DF lets a segment that is too large for the present mtu be fragmented; the
        // changed IP header then needs a new checksum. With mtu 1460 this starts at 1441 bytes.
        if (size > long(sk->mtu) - 20 && skb->ip_hdr) {
            skb->ip_hdr->frag_off &= uint16_t(~net16(IP_DF));
            ip_send_check(skb->ip_hdr);
        }
        th->ack_seq = net32(sk->acked_seq);
        th->window = net16(uint16_t(tcp_select_window(sk)));
        tcp_send_check(th, sk->saddr, sk->daddr, int(size), skb);
        sk->sent_seq = skb->end_seq;
        sk->prot->queue_xmit(sk, skb->dev, skb, skb->free);
        reset_xmit_timer(sk, TMR_WRITE, long(sk->rto));
    }
    if (freed && !sk->dead)
        tcp_write_space(sk);
}

// A new purpose replaces the old one, as the socket has a single timer for them. when is an
// interval, not a point in time.
void reset_xmit_timer(sock* sk, int why, long when) {
    del_timer(&sk->retransmit_timer);
    sk->ip_xmit_timeout = why;
    if (when < 0) {
        when = 3;
        Koral_driverPrintf("Error: Negative timer in xmit_timer\n");
    }
    if (!sk->retransmit_timer.function) {
        sk->retransmit_timer.function = retransmit_timer;
        sk->retransmit_timer.data = uint32_t(reinterpret_cast<uintptr_t>(sk));
    }
    sk->retransmit_timer.expires = uint32_t(when);
    add_timer(&sk->retransmit_timer);
}

void tcp_send_fin(sock* sk) {
    release_sock(sk);
    // The FIN takes its sequence number once; a FIN that could not be built
    // stays owed and the retransmission timer tries again.
    if (!sk->fin_owed) {
        ++sk->write_seq;
        sk->fin_owed = 1;
    }
    CtlSegment c = tcp_build_ctl(sk, sk->prot, sk->saddr, sk->daddr, nullptr, sk->opt, sizeof(tcphdr),
                                 sk->ip_tos, sk->ip_ttl, &sk->dummy_th);
    sk->inuse = 1;
    if (c.failure) {
        if (c.failure == CTL_NO_BUFFER)
            Koral_driverPrintf("tcp_send_fin: Impossible malloc failure");
        reset_xmit_timer(sk, TMR_WRITE, TCP_RETRY);
        // Started only if it is not already linked, so repeated failures do not push back the end
        // of the close.
        if (!sk->timer.next)
            reset_timer(sk, TMR_CLOSE, TCP_TIMEWAIT_LEN);
        return;
    }
    sk->fin_owed = 0;
    sk_buff* skb = c.skb;
    tcphdr* t1 = c.th;
    // write_seq already counts the FIN: if it was 8000 before, it is now 8001 and the FIN has seq
    // 8000, on a later try too.
    skb->seq = sk->write_seq - 1;
    skb->end_seq = sk->write_seq;
    t1->seq = net32(skb->seq);
    tcp_clear_flags(t1);
    t1->ack = 1;
    t1->fin = 1;
    t1->ack_seq = net32(sk->acked_seq);
    sk->window = uint16_t(tcp_select_window(sk));
    t1->window = net16(sk->window);
    t1->doff = 5;
    tcp_send_check(t1, skb->saddr, sk->daddr, sizeof(tcphdr), skb);
    // Waiting data has lower numbers and must go first, so the FIN joins the end of the queue for
    // tcp_write_xmit to send.
    if (skb_peek(&sk->write_queue)) {
        skb->free = FREE_KEEP;
        if (skb->next) {
            Koral_driverPrintf("tcp_send_fin: next != NULL\n");
            skb_unlink(skb);
        }
        skb_queue_tail(&sk->write_queue, skb);
        return;
    }
    sk->sent_seq = sk->write_seq;
    sk->prot->queue_xmit(sk, c.dev, skb, 0);
    reset_xmit_timer(sk, TMR_WRITE, long(sk->rto));
}

void tcp_reset(uint32_t saddr, uint32_t daddr, tcphdr* th, proto* prot, options* opt, device* dev, int tos,
               int ttl) {
    // Two ends answering resets with resets could go on without end.
    if (th->rst)
        return;
    CtlSegment c = tcp_build_ctl(nullptr, prot, saddr, daddr, dev, opt, sizeof(tcphdr), tos, ttl, th);
    if (c.failure)
        return;
    tcphdr* t1 = c.th;
    t1->dest = th->source;
    t1->source = th->dest;
    tcp_clear_flags(t1);
    t1->rst = 1;
    t1->window = 0;
    t1->urg_ptr = 0;
    if (th->ack) {
        // Copied unconverted, as it is still in network order; it is the number the peer expects
        // next. Without an ACK there is no such number, so the reset acknowledges the segment
        // instead: a SYN at 7000 gets 7001.
        t1->seq = th->ack_seq;
        t1->ack_seq = 0;
    } else {
        t1->ack = 1;
        t1->seq = 0;
        t1->ack_seq = net32(net32(th->seq) + (th->syn ? 1 : 0));
    }
    t1->doff = 5;
    tcp_send_check(t1, c.skb->saddr, daddr, sizeof(tcphdr), c.skb);
    prot->queue_xmit(nullptr, c.dev, c.skb, 1);
    ++tcp_statistics.TcpOutSegs;
}
