// TCP acknowledgement and data reception: the send window, the
// retransmission list, round-trip estimates and the congestion window, the
// urgent pointer, received data in sequence order and the peer's FIN.
#include <string.h>
#include "net/linux/include/netdevice.h"
#include "net/linux/include/tcp.h"
#include "net/linux/tcp/tcp_segment.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// Moves a socket forward on an arriving segment, in two halves. tcp_ack_in serves the sending
// side: it checks the acknowledgement number, sets the window edge, frees acknowledged buffers
// from the send_head list, then sends or arms a timer, with one flag word telling later steps what
// earlier ones did. tcp_data serves the receiving side: it queues the buffer by sequence number,
// advances acked_seq over whatever is now contiguous and calls tcp_fin when that run reaches a
// FIN. Both halves share the socket's state, ip_xmit_timeout and ack_backlog, so either can change
// which timer runs.
enum : int {
    FLAG_DATA = 1,     // the segment carried data or this step sent something
    FLAG_NO_RTT = 2,   // no round-trip sample may be taken
    FLAG_WINDOW = 4,   // the window was cut or data was acknowledged
};

// The floor of 1 keeps a zero estimate from arming a timer with no delay at all.
uint32_t clamp_rto(uint32_t rto) { return rto > TCP_RTO_MAX ? TCP_RTO_MAX : rto < 1 ? 1 : rto; }

// rtt holds eight times the smoothed time and mdev four times the mean deviation, so this yields
// the time plus twice the deviation. With rtt 80 (10 ticks) and mdev 8 (2 ticks), (20 + 8) >> 1
// gives 14.
void set_rto(sock* sk) { sk->rto = clamp_rto(((sk->rtt >> 2) + sk->mdev) >> 1); }

// Puts skb into a queue right after `at` (the queue head itself for the front).
void insert_after(sk_buff* at, sk_buff* skb) {
    // at->next must be read for skb and for the old neighbour before it is overwritten. Callers
    // keep interrupts off around this.
    skb->prev = at;
    skb->next = at->next;
    at->next->prev = skb;
    at->next = skb;
}

// The queue is circular and its head serves as a node, so walks end on it and inserting after it
// puts a buffer first. The cast needs next and prev to lie at the same place in both types.
sk_buff* head_of(sk_buff_head* queue) { return reinterpret_cast<sk_buff*>(queue); }

// Jacobson's estimator on one sample of the segment's round trip.
void rtt_sample(sock* sk, sk_buff* skb) {
    // Unsigned subtraction read back as signed keeps the sample right across a wrap of the tick
    // counter. Less than one tick counts as one.
    int32_t m = int32_t(*tick - skb->when);
    if (m <= 0)
        m = 1;
    // Because of the scaling, adding the plain error moves the averages by an eighth and a quarter
    // of it. With rtt 80, mdev 8 and a sample of 18, the error is 8 and rtt becomes 88; the
    // deviation error is 8 - 2 = 6 and mdev becomes 14.
    m -= int32_t(sk->rtt >> 3);
    sk->rtt = uint32_t(int32_t(sk->rtt) + m);
    if (m < 0)
        m = -m;
    m -= int32_t(sk->mdev >> 2);
    sk->mdev = uint32_t(int32_t(sk->mdev) + m);
    set_rto(sk);
    sk->backoff = 0;
}

// The peer took back window it had offered: segments beyond the new edge
// go back to the head of the write queue, in order.
void take_down_window(sock* sk, uint32_t new_edge) {
    if (sk->send_head)
        Koral_driverPrintf("taking down window, old sendhead=%x\n",
                           unsigned(reinterpret_cast<uintptr_t>(sk->send_head->msgbuf)));
    else
        Koral_driverPrintf("taking down window, we have no send queue\n");
    // The list is taken apart and rebuilt with interrupts off, so an interrupt can't find it half
    // split.
    unsigned level = Koral_driverDisableInterrupts();
    sk_buff* list = sk->send_head;
    sk->send_head = sk->send_tail = nullptr;
    sk->window_seq = new_edge;
    // Each returned buffer becomes the next insertion point, which keeps sequence order ahead of
    // what was already waiting. If A, B and C were sent, only A still fits and D is queued, the
    // write queue becomes B, C, D.
    sk_buff* back = head_of(&sk->write_queue);
    while (list) {
        sk_buff* skb = list;
        list = skb->link3;
        skb->link3 = nullptr;
        // The end of the segment decides, so one that straddles the new edge goes back whole.
        if (after(skb->end_seq, sk->window_seq)) {
            Koral_driverPrintf("Moving data off send_queue back to write_q\n");
            if (sk->packets_out > 0)
                --sk->packets_out;
            // link3 chains the sent list, while next and prev belong to the ordinary queues. A
            // buffer still linked in one of those must leave it before the same fields are reused
            // for the write queue.
            if (skb->next)
                skb_unlink(skb);
            insert_after(back, skb);
            back = skb;
        } else {
            if (!sk->send_head)
                sk->send_head = skb;
            else
                sk->send_tail->link3 = skb;
            sk->send_tail = skb;
        }
    }
    Koral_driverEnableInterrupts(level);
}

void grow_congestion_window(sock* sk) {
    // Below ssthresh each call adds a segment, which doubles the window about once per round trip.
    // From ssthresh on, it takes cong_window calls to add one: at a window of 4, the fourth call
    // makes it 5.
    if (sk->cong_window < sk->ssthresh) {
        ++sk->cong_window;
        return;
    }
    if (++sk->cong_count >= sk->cong_window) {
        ++sk->cong_window;
        sk->cong_count = 0;
    }
}

// Takes acknowledged segments off the retransmission list; answers whether
// any was freed.
bool free_acknowledged(sock* sk, uint32_t ack, int& flag) {
    bool freed = false;
    // The walk stops at the first segment that ends after ack, which relies on the list being in
    // sequence order. A partly acknowledged segment stays whole.
    while (sk_buff* skb = sk->send_head) {
        if (skb->link3 && after(skb->end_seq, skb->link3->end_seq))
            Koral_driverPrintf("INET: tcp: *** bug send_list out of order.\n");
        if (after(skb->end_seq, ack))
            break;
        // After a retransmission, the acknowledgement doesn't tell which copy it answers, so no
        // round trip is measured. The count stays at 1 while more segments follow and drops to 0
        // with the last.
        if (sk->retransmits) {
            flag |= FLAG_NO_RTT;
            sk->retransmits = skb->link3 ? 1 : 0;
        }
        if (sk->packets_out > 0)
            --sk->packets_out;
        if (!(flag & FLAG_NO_RTT))
            rtt_sample(sk, skb);
        // Setting FLAG_NO_RTT here limits an acknowledgement to one sample, taken from the oldest
        // segment it covers.
        flag |= FLAG_NO_RTT | FLAG_WINDOW;
        // The buffer must be off both the link3 chain and any queue before it is freed below.
        unsigned level = Koral_driverDisableInterrupts();
        sk->send_head = skb->link3;
        if (!sk->send_head)
            sk->send_tail = nullptr;
        skb->link3 = nullptr;
        if (skb->next)
            skb_unlink(skb);
        Koral_driverEnableInterrupts(level);
        if (skb->msgbuf)
            kfree_skb(skb, 0);
        else
            tangle_buf(skb);
        freed = true;
    }
    return freed;
}

// After the acknowledgement: queued data, the probe or the timer that fits
// what is still outstanding.
void next_transmission(sock* sk, uint32_t ack, int& flag) {
    if (sk_buff* first = skb_peek(&sk->write_queue)) {
        bool fits = !after(first->end_seq, sk->window_seq);
        // The first queued segment goes out if it ends inside the window, the congestion window
        // has room and no retransmission is running under the write timer. The last condition is
        // waived when ack already covers the segment, as can happen after take_down_window put it
        // back.
        if (fits &&
            (sk->retransmits == 0 || sk->ip_xmit_timeout != TMR_WRITE || !after(first->end_seq, ack)) &&
            sk->packets_out < sk->cong_window) {
            flag |= FLAG_DATA;
            tcp_write_xmit(sk);
        } else if (before(sk->window_seq, first->end_seq) && !sk->send_head && !sk->ack_backlog &&
                   sk->state != TCP_TIME_WAIT) {
            // The window is closed to the next segment and nothing is outstanding, so no
            // acknowledgement is due that could report it open again. Without the probe timer the
            // connection could stall.
            reset_xmit_timer(sk, TMR_PROBE, long(sk->rto));
        }
        return;
    }
    if (sk->state == TCP_TIME_WAIT) {
        reset_timer(sk, TMR_CLOSE, TCP_TIMEWAIT_LEN);
    } else if (sk->state == TCP_CLOSE) {
    } else if (sk->send_head || sk->packets_out || sk->ack_backlog) {
        // A write timer that is already running keeps its deadline.
        if (sk->ip_xmit_timeout != TMR_WRITE)
            reset_xmit_timer(sk, TMR_WRITE, long(sk->rto));
    } else if (sk->keepopen) {
        reset_xmit_timer(sk, TMR_KEEPALIVE, TCP_KEEPALIVE_TIME);
    } else {
        // ip_xmit_timeout is cleared with the timer because other steps read it as the kind of
        // timer now running.
        del_timer(&sk->retransmit_timer);
        sk->ip_xmit_timeout = 0;
    }
}

// Our FIN acknowledged in LAST_ACK, FIN_WAIT1 or CLOSING.
void fin_acknowledged(sock* sk, int& flag) {
    // Equality means the peer has everything up to write_seq. Only then does LAST_ACK move to
    // CLOSE, FIN_WAIT1 to FIN_WAIT2 and CLOSING into the time wait; otherwise the state stays.
    bool acked = sk->rcv_ack_seq == sk->write_seq;
    switch (sk->state) {
    case TCP_LAST_ACK:
        if (!sk->dead)
            tcp_state_change(sk);
        if (sk->debug)
            Koral_driverPrintf("rcv_ack_seq: %X==%X, acked_seq: %X==%X\n", sk->rcv_ack_seq, sk->write_seq,
                               sk->acked_seq, sk->fin_seq);
        if (acked) {
            flag |= FLAG_DATA;
            tcp_change_state(sk, TCP_CLOSE);
            sk->shutdown = SHUTDOWN_MASK;
        }
        break;
    case TCP_FIN_WAIT1:
        if (!sk->dead)
            tcp_state_change(sk);
        if (acked) {
            flag |= FLAG_DATA;
            sk->shutdown |= SEND_SHUTDOWN;
            tcp_change_state(sk, TCP_FIN_WAIT2);
        }
        break;
    case TCP_CLOSING:
        if (!sk->dead)
            tcp_state_change(sk);
        if (acked) {
            flag |= FLAG_DATA;
            tcp_time_wait(sk);
        }
        break;
    default:
        break;
    }
}

// Window bookkeeping for an in-order buffer and its FIN.
void take_in_order(sock* sk, sk_buff* skb) {
    // Only bytes beyond acked_seq use up window, so a duplicate costs nothing. With acked_seq 1000
    // and window 4096, a segment covering 900 to 1100 leaves 3996 and moves acked_seq to 1100.
    if (after(skb->end_seq, sk->acked_seq)) {
        long window = long(sk->window) - long(skb->end_seq - sk->acked_seq);
        sk->window = uint16_t(window < 0 ? 0 : window);
        sk->acked_seq = skb->end_seq;
    }
    // The mark protects the buffer from the pruning in tcp_data.
    skb->acked = 1;
    // A FIN counts only here, once all data before it has arrived.
    if (skb->h.th->fin)
        tcp_fin(skb, sk, skb->h.th);
}

// Puts the segment into the receive queue in sequence order; a queued
// buffer with the same start and no more bytes is replaced.
void queue_in_order(sock* sk, sk_buff* skb) {
    sk_buff* head = head_of(&sk->receive_queue);
    if (!skb_peek(&sk->receive_queue)) {
        skb_queue_tail(&sk->receive_queue, skb);
        return;
    }
    unsigned level = Koral_driverDisableInterrupts();
    // Walking from the tail places a segment that continues the queue at the first step.
    for (sk_buff* q = sk->receive_queue.prev; q != head; q = q->prev) {
        if (sk->debug) {
            Koral_driverPrintf("skb1=%p :", static_cast<void*>(q));
            Koral_driverPrintf("skb1->seq = %d: ", int(q->seq));
            Koral_driverPrintf("skb->seq = %d\n", int(skb->seq));
            Koral_driverPrintf("copied_seq = %d acked_seq = %d\n", int(sk->copied_seq), int(sk->acked_seq));
        }
        // The new buffer is linked before the old one leaves, so its position is kept. A queued
        // 100 bytes at 500 gives way to 200 bytes at 500; a shorter newcomer is placed after the
        // queued one instead.
        if (skb->seq == q->seq && skb->len >= q->len) {
            insert_after(q, skb);
            skb_unlink(q);
            Koral_driverEnableInterrupts(level);
            kfree_skb(q, 1);
            return;
        }
        if (!before(skb->seq, q->seq)) {
            insert_after(q, skb);
            break;
        }
        // No queued buffer starts at or before this one, so it goes to the front.
        if (q == sk->receive_queue.next) {
            insert_after(head, skb);
            break;
        }
    }
    Koral_driverEnableInterrupts(level);
}

}  // namespace

// Answers 0 only for an acknowledgement of data not yet sent; a stale one is ignored with 1. The
// window edge and rcv_ack_seq must be updated before the freeing and sending steps, which work
// from them.
int tcp_ack_in(sock* sk, tcphdr* th, uint32_t, int len) {
    if (sk->zapped)
        return 1;
    uint32_t ack = net32(th->ack_seq);
    uint16_t window = net16(th->window);
    int flag = 0;
    // The segment size follows the largest window the peer has ever offered, capped by mtu. With
    // mtu 1460, a first window of 512 gives 512 and a later one of 4096 gives 1460.
    if (window > sk->max_window) {
        sk->max_window = window;
        sk->mss = sk->max_window < sk->mtu ? sk->max_window : sk->mtu;
    }
    if (sk->retransmits && sk->ip_xmit_timeout == TMR_KEEPALIVE)
        sk->retransmits = 0;
    if (after(ack, sk->sent_seq) || before(ack, sk->rcv_ack_seq)) {
        if (sk->debug)
            Koral_driverPrintf("Ack ignored %u %u\n", ack, sk->sent_seq);
        if (after(ack, sk->sent_seq))
            return 0;
        // Even a stale acknowledgement shows that the peer is there, so the idle period starts
        // over.
        if (sk->keepopen && sk->ip_xmit_timeout == TMR_KEEPALIVE)
            reset_xmit_timer(sk, TMR_KEEPALIVE, TCP_KEEPALIVE_TIME);
        return 1;
    }
    // doff counts 32-bit words, so a length other than doff * 4 means payload. On its own this
    // flag keeps the resend test near the end from firing.
    if (len != th->doff * 4)
        flag |= FLAG_DATA;
    // With window_seq 9000, an acknowledgement of 5000 with window 2000 pulls the edge back to
    // 7000, and segments ending after 7000 return to the write queue.
    if (after(sk->window_seq, ack + window)) {
        take_down_window(sk, ack + window);
        flag |= FLAG_WINDOW;
    }
    if (!sk->send_head || !sk->send_tail) {
        sk->send_head = sk->send_tail = nullptr;
        sk->packets_out = 0;
    }
    sk->window_seq = ack + window;
    // This compares with the previous rcv_ack_seq, so it must come before the assignment below.
    // Repeated acknowledgements of the same number don't grow the window.
    if (sk->ip_xmit_timeout == TMR_WRITE && sk->cong_window < TCP_CONG_MAX && after(ack, sk->rcv_ack_seq))
        grow_congestion_window(sk);
    sk->rcv_ack_seq = ack;
    // The peer answered a probe. If the next segment now fits, the backed-off timeout is replaced
    // by one computed from the estimates.
    if (sk->ip_xmit_timeout == TMR_PROBE) {
        sk->retransmits = 0;
        sk_buff* first = skb_peek(&sk->write_queue);
        if (first && !after(first->end_seq, sk->window_seq)) {
            sk->backoff = 0;
            set_rto(sk);
        }
    }
    bool freed = free_acknowledged(sk, ack, flag);
    next_transmission(sk, ack, flag);
    // A partly filled segment goes out once nothing sent or queued remains ahead of it.
    if (!sk->packets_out && !sk->send_head && !skb_peek(&sk->write_queue) && sk->partial) {
        flag |= FLAG_DATA;
        tcp_send_partial(sk);
    }
    fin_acknowledged(sk, flag);
    // An acceptable acknowledgement completes the handshake, and the parent's data_ready signals
    // that a queued connection can be accepted.
    if (sk->state == TCP_SYN_RECV) {
        tcp_set_established(sk, th);
        if (!sk->dead) {
            tcp_state_change(sk);
            if (sk->parent)
                sk->parent->data_ready(sk->parent);
        }
    }
    // Resends if the segment brought nothing new or touched the window, and either a
    // retransmission is still being worked off or the oldest segment is overdue. Sent at tick 1000
    // with rto 50, it is overdue from 1051.
    if ((flag == 0 || (flag & FLAG_WINDOW)) && sk->send_head &&
        (((flag & FLAG_NO_RTT) && sk->retransmits) || after(*tick, sk->send_head->when + sk->rto))) {
        if (after(*tick, sk->send_head->when + sk->rto)) {
            tcp_retransmit(sk, 0);
        } else {
            tcp_do_retransmit(sk, 1);
            reset_xmit_timer(sk, TMR_WRITE, long(sk->rto));
        }
    }
    if (freed && !sk->dead && sk->state != TCP_SYN_SENT && sk->state != TCP_SYN_RECV && sk->state != TCP_CLOSE)
        tcp_write_space(sk);
    return 1;
}

void tcp_check_urg(sock* sk, tcphdr* th) {
    // The pointer names the position after the urgent byte, hence the step back: seq 1000 with
    // pointer 5 gives 1004.
    uint32_t ptr = net16(th->urg_ptr);
    if (ptr)
        --ptr;
    ptr += net32(th->seq);
    // The reader has already passed this byte, so the mark comes too late.
    if (after(sk->copied_seq, ptr))
        return;
    // An urgent mark at or before the recorded one brings nothing new, so repeats don't reset a
    // byte already fetched.
    if (sk->urg_data && !after(ptr, sk->urg_seq))
        return;
    sk->urg_data = URG_BYTE_PENDING;
    sk->urg_seq = ptr;
}

void tcp_urg_in(sock* sk, sk_buff* skb, tcphdr* th, int len) {
    if (th->urg)
        tcp_check_urg(sk, th);
    if (sk->urg_data != URG_BYTE_PENDING)
        return;
    // p is the byte's offset from the TCP header: urg_seq 1004, seq 1000 and a 20-byte header give
    // 24. If the byte lies past this segment, it stays pending for a later one.
    uint32_t p = sk->urg_seq - net32(th->seq) + th->doff * 4u;
    if (p >= uint32_t(len))
        return;
    ChainPos at = tcp_chain_pos(skb, reinterpret_cast<unsigned char*>(th), p);
    if (!at.msg)
        return;
    sk->urg_data = URG_BYTE_VALID | *at.at;
    if (!sk->dead)
        tcp_post_data_ready(sk);
}

// Takes over skb, which ends up either queued or freed. len covers TCP header and payload; with
// len 120 and doff 5, skb->len becomes 100.
int tcp_data(sk_buff* skb, sock* sk, uint32_t saddr, unsigned short len) {
    tcphdr* th = skb->h.th;
    // The header as received: pruning below may free the segment itself.
    tcphdr hdr = *th;
    skb->len = len - th->doff * 4u;
    sk->bytes_rcv = uint16_t(sk->bytes_rcv + skb->len);
    if (skb->len == 0 && !th->fin) {
        if (!th->ack)
            tcp_send_ack(sk->sent_seq, sk->acked_seq, sk, th, saddr);
        kfree_skb(skb, 1);
        return 0;
    }
    if ((sk->shutdown & RCV_SHUTDOWN) && skb->len) {
        uint32_t e = skb->seq + skb->len + th->syn;
        // Payload reaching past the closed point resets the connection only if the socket is dead;
        // a live one goes on to queue it.
        if (after(e, sk->acked_seq + 1)) {
            if (sk->debug)
                Koral_driverPrintf("Data arrived on %p after close [Data right edge %X, Socket shut on %X] %d\n",
                                   static_cast<void*>(sk), e, sk->acked_seq + 1, int(sk->blog));
            if (sk->dead) {
                sk->acked_seq = e + th->fin;
                tcp_reset(sk->saddr, sk->daddr, th, sk->prot, nullptr, skb->dev, sk->ip_tos, sk->ip_ttl);
                ++tcp_statistics.TcpEstabResets;
                tcp_change_state(sk, TCP_CLOSE);
                sk->err = osErrBrokenPipe;
                sk->shutdown = SHUTDOWN_MASK;
                kfree_skb(skb, 1);
                return 0;
            }
        }
    }
    queue_in_order(sk, skb);
    if (before(sk->acked_seq, sk->copied_seq)) {
        Koral_driverPrintf("*** tcp:tcp_data bug acked < copied\n");
        sk->acked_seq = sk->copied_seq;
    }
    bool in_order = !after(skb->seq, sk->acked_seq);
    if (in_order) {
        take_in_order(sk, skb);
        // The new segment may have filled a gap. With acked_seq 1000 and 1100 to 1200 already
        // queued, the arrival of 1000 to 1100 advances acked_seq first to 1100 and then to 1200.
        for (sk_buff* next = skb->next; next != head_of(&sk->receive_queue); next = next->next) {
            if (after(next->seq, sk->acked_seq))
                break;
            take_in_order(sk, next);
            sk->ack_backlog = sk->max_ack_backlog;
        }
        if (sk->delay_acks && sk->ack_backlog < sk->max_ack_backlog && sk->bytes_rcv <= sk->max_unacked &&
            !hdr.fin) {
            ++sk->ack_backlog;
            if (sk->debug)
                Koral_driverPrintf("Ack queued.\n");
            reset_xmit_timer(sk, TMR_WRITE, TCP_RTO_INIT);
        }
        tcp_send_ack(sk->sent_seq, sk->acked_seq, sk, &hdr, saddr);
    } else {
        // When less than one mtu of space is left, buffers are dropped from the front. Only
        // unacknowledged ones may go, because the peer still has to send those again.
        while (sk->prot->rspace(sk) < sk->mtu) {
            sk_buff* first = skb_peek(&sk->receive_queue);
            if (!first) {
                Koral_driverPrintf("INET: tcp:tcp_data memory leak detected.\n");
                break;
            }
            if (first->acked)
                break;
            skb_unlink(first);
            kfree_skb(first, 1);
        }
        // Repeating the unchanged acked_seq tells the peer where the gap begins.
        tcp_send_ack(sk->sent_seq, sk->acked_seq, sk, &hdr, saddr);
        ++sk->ack_backlog;
        reset_xmit_timer(sk, TMR_WRITE, TCP_RTO_INIT);
    }
    if (!sk->dead) {
        if (sk->debug)
            Koral_driverPrintf("Data wakeup.\n");
        tcp_post_data_ready(sk);
    }
    return 0;
}

int tcp_fin(sk_buff* skb, sock* sk, tcphdr* th) {
    sk->fin_seq = skb->end_seq;
    if (!sk->dead)
        tcp_state_change(sk);
    switch (sk->state) {
    case TCP_SYN_RECV:
    case TCP_SYN_SENT:
    case TCP_ESTABLISHED:
        tcp_change_state(sk, TCP_CLOSE_WAIT);
        if (th->rst)
            sk->shutdown = SHUTDOWN_MASK;
        break;
    case TCP_CLOSE_WAIT:
    case TCP_CLOSING:
    case TCP_CLOSE:
        break;
    case TCP_TIME_WAIT:
        reset_timer(sk, TMR_CLOSE, TCP_TIMEWAIT_LEN);
        break;
    case TCP_FIN_WAIT1:
        // Both sides have closed and our FIN is still unacknowledged, so the write timer must run
        // in case it needs resending.
        if (sk->ip_xmit_timeout != TMR_WRITE)
            reset_xmit_timer(sk, TMR_WRITE, long(sk->rto));
        tcp_change_state(sk, TCP_CLOSING);
        break;
    case TCP_FIN_WAIT2:
        // Our FIN was acknowledged earlier, so only the timed wait remains.
        reset_timer(sk, TMR_CLOSE, TCP_TIMEWAIT_LEN);
        sk->shutdown = SHUTDOWN_MASK;
        tcp_change_state(sk, TCP_TIME_WAIT);
        break;
    default:
        tcp_change_state(sk, TCP_LAST_ACK);
        reset_timer(sk, TMR_CLOSE, TCP_TIMEWAIT_LEN);
        break;
    }
    return 0;
}
