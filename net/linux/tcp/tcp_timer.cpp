// TCP retransmission, zero-window probes, keepalives and the limits after
// which a connection's route is refreshed or the connection given up.
#include <string.h>
#include "net/linux/include/ip.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/tcp.h"
#include "net/linux/tcp/tcp_segment.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// Doubles rto up to the ceiling TCP_RTO_MAX: from 60 it goes to 120, then 240, and stays at the
// ceiling once doubling would reach it.
void back_off(sock* sk) {
    ++sk->backoff;
    sk->rto = 2 * sk->rto < TCP_RTO_MAX ? 2 * sk->rto : TCP_RTO_MAX;
}

// tcp_write_timeout compares sk->retransmits with its limits, so this count decides when the route
// is refreshed and when the connection is given up. The count in the protocol table is a total
// over its socks.
void count_retransmission(sock* sk) {
    ++sk->retransmits;
    ++sk->prot->retransmits;
}

// The time-out limit reached: error 60 to the owner, the timer stopped.
void time_out(sock* sk) {
    // The error is stored before the owner is called, so that error_report already finds it in the
    // sock.
    sk->err = osErrTimedOut;
    sk->error_report(sk);
    tcp_post_data_ready(sk);
    del_timer(&sk->retransmit_timer);
}

// The segment at the head of the write queue, with as many payload bytes
// as the window takes; false when no buffer or header could be had.
bool send_data_probe(sock* sk, sk_buff* first) {
    tcphdr* qth = first->h.th;
    unsigned hl = qth->doff * 4u;
    long payload = tcp_segment_size(first) - long(hl);
    // The caller has checked that sent_seq lies before window_seq, so this unsigned difference is
    // the open room and cannot wrap. With sent_seq 1000 and window_seq 1500, a payload of 300
    // gives n = 300 and one of 1460 gives n = 500.
    uint32_t n = sk->window_seq - sk->sent_seq;
    if (payload < 0)
        payload = 0;
    if (n > uint32_t(payload))
        n = uint32_t(payload);
    unsigned iphl = first->ip_hdr ? first->ip_hdr->ihl * 4u : 20;
    sk_buff* buff = sk->prot->wmalloc(sk, n + hl + iphl + 128 + 15, 1, 0);
    if (!buff)
        return false;
    buff->sk = sk;
    buff->localroute = sk->localroute;
    device* dev = nullptr;
    int tmp = sk->prot->build_header(buff, sk->saddr, sk->daddr, &dev, IPPROTO_TCP, sk->opt, int(buff->mem_len),
                                     sk->ip_tos, sk->ip_ttl, int(buff->mem_len));
    if (tmp < 0) {
        buff->free = FREE_AFTER;
        kfree_skb(buff, 0);
        return false;
    }
    buff->dev = dev;
    // On success tmp is the size of the headers built in front of TCP, so it starts the length and
    // also locates the TCP header. With tmp 34, hl 20 and n 100, len becomes 154.
    buff->len = uint32_t(tmp) + hl + n;
    auto* nth = reinterpret_cast<tcphdr*>(buff->msgbuf->data + tmp);
    buff->h.th = nth;
    // The queued segment's header is copied with its options and sequence number. The
    // acknowledgement and window are then replaced by current values, and the checksum is made
    // again further down.
    memcpy(nth, qth, hl);
    nth->ack = 1;
    nth->ack_seq = net32(sk->acked_seq);
    nth->window = net16(uint16_t(tcp_select_window(sk)));
    nth->check = 0;
    // Both payloads may run on into later pieces of their chains, so the bytes move between chain
    // places and not with one memcpy. The queued segment itself stays where it is.
    ChainPos to = tcp_chain_pos(buff, reinterpret_cast<unsigned char*>(nth), hl);
    ChainPos from = tcp_chain_pos(first, reinterpret_cast<unsigned char*>(qth), hl);
    if (n && tcp_chain_copy(to, from, n) != n) {
        kfree_skb(buff, 0);
        return false;
    }
    buff->end_seq = sk->sent_seq + n;
    sk->sent_seq = buff->end_seq;
    if (nth->urg && net16(nth->urg_ptr) < n)
        nth->urg = 0;
    tcp_send_check(nth, sk->saddr, sk->daddr, int(hl + n), buff);
    sk->prot->queue_xmit(sk, dev, buff, 1);
    return true;
}

bool send_keepalive(sock* sk) {
    CtlSegment c = tcp_build_ctl(sk, sk->prot, sk->saddr, sk->daddr, nullptr, sk->opt, TCP_CTL_SIZE, sk->ip_tos,
                                 sk->ip_ttl, &sk->dummy_th);
    if (c.failure)
        return false;
    tcphdr* t1 = c.th;
    // One below sent_seq names a byte the peer has already passed, so the peer answers with an
    // acknowledgement and its current window. With sent_seq 1000 the segment carries 999 and no
    // data.
    t1->seq = net32(sk->sent_seq - 1);
    tcp_clear_flags(t1);
    t1->ack = 1;
    t1->ack_seq = net32(sk->acked_seq);
    t1->window = net16(uint16_t(tcp_select_window(sk)));
    t1->doff = 5;
    tcp_send_check(t1, c.skb->saddr, sk->daddr, sizeof(tcphdr), c.skb);
    sk->prot->queue_xmit(sk, c.dev, c.skb, 1);
    return true;
}

bool probing_state(uint8_t state) {
    switch (state) {
    case TCP_ESTABLISHED:
    case TCP_CLOSE_WAIT:
    case TCP_FIN_WAIT1:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Resends from send_head along link3: one segment when `all` is 0, otherwise up to cong_window
// segments. A buffer without its message ends the walk at once.
void tcp_do_retransmit(sock* sk, int all) {
    unsigned count = 0;
    for (sk_buff* skb = sk->send_head; skb; skb = skb->link3) {
        skb->when = *tick;
        if (!skb->msgbuf) {
            Koral_driverPrintf("trying to retransmit on skb without buffer\n");
            return;
        }
        device* dev = skb->dev;
        auto* iph = reinterpret_cast<iphdr*>(skb->msgbuf->data + dev->hard_header_len);
        int size = int(net16(iph->tot_len)) - iph->ihl * 4;
        auto* th = reinterpret_cast<tcphdr*>(reinterpret_cast<unsigned char*>(iph) + iph->ihl * 4);
        // A new IP id changes the IP header, and the fresh acknowledgement and window change the
        // TCP header, so both checksums must be computed again before sending.
        iph->id = net16(ip_id_count++);
        ip_send_check(iph);
        th->ack_seq = net32(sk->acked_seq);
        th->window = net16(uint16_t(tcp_select_window(sk)));
        tcp_send_check(th, sk->saddr, sk->daddr, size, skb);
        // A segment whose device is down, or which the device still holds, is not queued again,
        // yet it is stamped and counted like the others. One still linked in a queue is unlinked
        // first, because it is about to be queued anew.
        if ((dev->flags & IFF_UP) && !skb_device_locked(skb)) {
            if (skb->next)
                skb_unlink(skb);
            ++ip_statistics.IpOutRequests;
            dev_queue_xmit(skb, dev, sk->priority);
        }
        ++count;
        ++sk->prot->retransmits;
        ++tcp_statistics.TcpRetransSegs;
        if (!all || count >= sk->cong_window)
            break;
    }
}

// The back-off comes before the timer is set, so the next wait already uses the doubled rto.
void tcp_retransmit_time(sock* sk, int all) {
    tcp_do_retransmit(sk, all);
    count_retransmission(sk);
    back_off(sk);
    reset_xmit_timer(sk, TMR_WRITE, long(sk->rto));
}

void tcp_retransmit(sock* sk, int all) {
    if (all) {
        tcp_retransmit_time(sk, all);
        return;
    }
    // A resend of a single segment is taken as a sign of congestion: a cong_window of 9 leaves
    // ssthresh at 4, and sending starts again from one segment. With `all` set, these fields stay
    // as they are.
    sk->ssthresh = uint16_t(sk->cong_window / 2);
    sk->cong_count = 0;
    sk->cong_window = 1;
    tcp_retransmit_time(sk, 0);
}

void retransmit_timer(uint32_t data) {
    auto* sk = reinterpret_cast<sock*>(uintptr_t(data));
    int why = sk->ip_xmit_timeout;
    // Interrupts stay off from the test of inuse until it is set, so nobody can claim the sock in
    // between. If it is busy, the same reason is tried again after TCP_RETRY.
    unsigned level = Koral_driverDisableInterrupts();
    if (sk->inuse || in_bh) {
        reset_xmit_timer(sk, why, TCP_RETRY);
        Koral_driverEnableInterrupts(level);
        return;
    }
    sk->inuse = 1;
    Koral_driverEnableInterrupts(level);

    if (sk->ack_backlog && !sk->zapped) {
        sk->prot->read_wakeup(sk);
        if (!sk->dead)
            tcp_post_data_ready(sk);
    }
    if (sk->fin_owed && !sk->zapped)
        tcp_send_fin(sk);

    switch (why) {
    case TMR_PROBE:
        tcp_send_probe0(sk);
        // A zero from tcp_write_timeout means that it has already released the sock, so this path
        // must return without reaching release_sock below. The same holds for the other two cases.
        if (!tcp_write_timeout(sk))
            return;
        break;
    case TMR_WRITE: {
        level = Koral_driverDisableInterrupts();
        sk_buff* skb = sk->send_head;
        if (!skb) {
            Koral_driverEnableInterrupts(level);
            break;
        }
        // The timer may fire before the oldest segment is due. With `when` 1000, rto 60 and the
        // tick at 1040, it is set again for the remaining 20 and nothing is sent.
        uint32_t due = skb->when + sk->rto;
        if (before(*tick, due)) {
            reset_xmit_timer(sk, TMR_WRITE, long(due - *tick));
            Koral_driverEnableInterrupts(level);
            break;
        }
        Koral_driverEnableInterrupts(level);
        count_retransmission(sk);
        sk->prot->retransmit(sk, 0);
        if (!tcp_write_timeout(sk))
            return;
        break;
    }
    case TMR_KEEPALIVE:
        reset_xmit_timer(sk, TMR_KEEPALIVE, TCP_KEEPALIVE_TIME);
        sk->prot->write_wakeup(sk);
        count_retransmission(sk);
        if (!tcp_write_timeout(sk))
            return;
        break;
    default:
        Koral_driverPrintf("rexmit_timer: timer expired - reason unknown\n");
        break;
    }
    release_sock(sk);
}

// Answers 1 while the caller still holds the sock, and 0 once the connection is closed and the
// sock released. An established connection refreshes its route at every eighth retransmission (8,
// 16), other states at each one past the seventh.
int tcp_write_timeout(sock* sk) {
    bool established = sk->state == TCP_ESTABLISHED;
    if ((established && sk->retransmits && sk->retransmits % 8 == 0) || (!established && sk->retransmits > 7)) {
        arp_destroy(sk->daddr, 0);
        ip_route_check(sk->daddr);
    }
    if (sk->retransmits > 5 && sk->state == TCP_SYN_SENT) {
        time_out(sk);
        ++tcp_statistics.TcpAttemptFails;
        tcp_change_state(sk, TCP_CLOSE);
        release_sock(sk);
        return 0;
    }
    // The sixteenth retransmission ends the connection, while an unanswered SYN has already ended
    // at the sixth. The closing states listed here go through TIME_WAIT and answer 1, leaving the
    // release to the caller.
    if (sk->retransmits > 15) {
        time_out(sk);
        if (sk->state == TCP_FIN_WAIT1 || sk->state == TCP_FIN_WAIT2 || sk->state == TCP_CLOSING) {
            tcp_change_state(sk, TCP_TIME_WAIT);
            reset_timer(sk, TMR_CLOSE, TCP_TIMEWAIT_LEN);
            return 1;
        }
        tcp_change_state(sk, TCP_CLOSE);
        release_sock(sk);
        return 0;
    }
    return 1;
}

void tcp_send_probe0(sock* sk) {
    if (sk->zapped)
        return;
    tcp_write_wakeup(sk);
    back_off(sk);
    // The timer is set again even when no probe could be sent, so a shortage of buffers does not
    // end the probing.
    reset_xmit_timer(sk, TMR_PROBE, long(sk->rto));
    count_retransmission(sk);
}

void tcp_write_wakeup(sock* sk) {
    if (sk->zapped || !probing_state(sk->state))
        return;
    sk_buff* first = skb_peek(&sk->write_queue);
    // Real data is sent only if the window has room beyond sent_seq and a segment is queued;
    // otherwise the bare keepalive draws an answer from the peer.
    bool sent = before(sk->sent_seq, sk->window_seq) && first ? send_data_probe(sk, first) : send_keepalive(sk);
    if (sent)
        ++tcp_statistics.TcpOutSegs;
}
