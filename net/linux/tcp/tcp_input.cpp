// TCP segment input: the checks of an arriving segment in order, the
// states up to a synchronised connection's acknowledgement and data, new
// connections on a listener, the MSS option, received resets and ICMP
// errors.
#include <string.h>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/icmp.h"
#include "net/linux/include/ip.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/protocol.h"
#include "net/linux/include/route.h"
#include "net/linux/include/tcp.h"
#include "net/linux/tcp/tcp_segment.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// Takes an arriving segment from lookup to delivery. tcp_rcv verifies it, claims the socket or
// parks the segment on the socket's backlog, charges the buffer and branches on the state. A
// listener passes a SYN to tcp_conn_request, which builds the new connection and answers it; other
// segments normally go on to the window, reset, SYN and acknowledgement checks before data is
// delivered. Whoever ends a segment's path also frees or queues its buffer, and a claimed socket
// has to be released on the way out. tcp_err comes in separately, with an ICMP error quoting a
// segment sent earlier.
void discard(sk_buff* skb) {
    skb->sk = nullptr;
    kfree_skb(skb, 1);
}

int drop(sk_buff* skb, sock* sk) {
    kfree_skb(skb, 1);
    release_sock(sk);
    return 0;
}

void charge(sock* sk, sk_buff* skb) {
    skb->sk = sk;
    unsigned level = Koral_driverDisableInterrupts();
    sk->rmem_alloc += skb->mem_len;
    Koral_driverEnableInterrupts(level);
}

void uncharge(sock* sk, sk_buff* skb) {
    unsigned level = Koral_driverDisableInterrupts();
    // Stops at zero: taking 500 from a charge of 300 leaves 0, not a value that would upset the
    // comparison with rcvbuf in tcp_rcv.
    sk->rmem_alloc = sk->rmem_alloc > skb->mem_len ? sk->rmem_alloc - skb->mem_len : 0;
    Koral_driverEnableInterrupts(level);
    skb->sk = nullptr;
}

// Whether the segment lies in the receive window.
bool tcp_seq_ok(sock* sk, sk_buff* skb, tcphdr* th, unsigned len) {
    uint32_t n = len - th->doff * 4u + th->fin;
    if (n > 0 && sk->window == 0)
        return false;
    // The extra 1 lets an empty segment at the expected number through. With acked_seq 1000, an
    // empty segment at 1000 gives 1001 and passes, one at 999 gives 1000 and fails, and 100
    // repeated bytes from 900 still pass.
    if (!after(skb->seq + n + 1, sk->acked_seq))
        return false;
    // The upper edge itself is accepted: with acked_seq 1000 and a window of 500, a start at 1500
    // passes and 1501 does not.
    return before(skb->seq, sk->acked_seq + sk->window + 1);
}

// The answering reset of a segment nobody owns: TTL 255, the segment's TOS.
void reset_unowned(sk_buff* skb, tcphdr* th, uint32_t daddr, uint32_t saddr, options* opt, device* dev) {
    tcp_reset(daddr, saddr, th, &tcp_prot, opt, dev, skb->ip_hdr ? skb->ip_hdr->tos : 0, 255);
}

void reset_from(sock* sk, tcphdr* th, uint32_t daddr, uint32_t saddr, options* opt, device* dev) {
    tcp_reset(daddr, saddr, th, sk->prot, opt, dev, sk->ip_tos, sk->ip_ttl);
}

// A SYN|ACK in answer to a connection request; false when no buffer or header.
bool send_syn_ack(sock* listener, sock* newsk, sk_buff* skb, uint32_t daddr, uint32_t saddr) {
    tcphdr* th = skb->h.th;
    sk_buff* buff = newsk->prot->wmalloc(newsk, TCP_SYN_SIZE, 1, 0);
    if (!buff) {
        listener->err = osErrNoMemory;
        Koral_driverPrintf("tcp_conn_req: no memory to allocate skb for new socket\n");
        return false;
    }
    buff->sk = newsk;
    buff->localroute = newsk->localroute;
    device* ndev = nullptr;
    int tmp = listener->prot->build_header(buff, newsk->saddr, saddr, &ndev, IPPROTO_TCP, nullptr, TCP_SYN_SIZE,
                                           newsk->ip_tos, newsk->ip_ttl, TCP_SYN_SIZE);
    if (tmp < 0) {
        listener->err = int16_t(-tmp);
        buff->free = FREE_AFTER;
        kfree_skb(buff, 0);
        Koral_driverPrintf("tcp_conn_req: build header returned %d\n", tmp);
        return false;
    }
    buff->len = uint32_t(tmp) + sizeof(tcphdr) + 4;
    auto* t1 = reinterpret_cast<tcphdr*>(buff->msgbuf->data + tmp);
    buff->h.th = t1;
    memcpy(t1, th, sizeof(tcphdr));
    // The SYN takes one sequence number: with write_seq 5000 the segment has seq 5000 and end_seq
    // 5001, and the connection's data starts at 5001.
    buff->seq = newsk->write_seq++;
    buff->end_seq = newsk->write_seq;
    t1->seq = net32(buff->seq);
    t1->dest = th->source;
    t1->source = newsk->dummy_th.source;
    bool fin = th->fin;
    tcp_clear_flags(t1);
    t1->ack = 1;
    t1->syn = 1;
    t1->fin = fin;
    t1->urg_ptr = 0;
    newsk->window = uint16_t(tcp_select_window(newsk));
    t1->window = net16(newsk->window);
    newsk->sent_seq = newsk->write_seq;
    t1->ack_seq = net32(newsk->acked_seq);
    // Six words are the 20-byte header plus the 4-byte option below. The limit goes out high byte
    // first, so an mtu of 1460 (0x05B4) is sent as 02 04 05 B4.
    t1->doff = 6;
    auto* mss = reinterpret_cast<unsigned char*>(t1 + 1);
    mss[0] = 2;
    mss[1] = 4;
    mss[2] = uint8_t(newsk->mtu >> 8);
    mss[3] = uint8_t(newsk->mtu);
    tcp_send_check(t1, daddr, saddr, sizeof(tcphdr) + 4, buff);
    newsk->prot->queue_xmit(newsk, ndev, buff, 0);
    reset_xmit_timer(newsk, TMR_WRITE, TCP_RTO_INIT);
    return true;
}

// The new connection's record: the listener's, with its own queues,
// timers, sequence numbers and addresses.
void init_connection(sock* newsk, sock* sk, sk_buff* skb, uint32_t daddr, uint32_t saddr, uint32_t seq) {
    tcphdr* th = skb->h.th;
    // Whatever is not set below is inherited from the listener. The copied queue heads, list links
    // and timers still belong to the listener and must be replaced before the new socket is used.
    // inuse stays as copied: tcp_rcv has claimed the listener, so the new socket starts out
    // claimed too, until tcp_conn_request releases it.
    memcpy(newsk, sk, sizeof *newsk);
    newsk->opt = nullptr;
    newsk->stch_waiting = newsk->wrsp_waiting = newsk->data_waiting = 0;
    newsk->delivering = 0;
    newsk->fin_owed = 0;
    skb_queue_head_init(&newsk->write_queue);
    skb_queue_head_init(&newsk->receive_queue);
    skb_queue_head_init(&newsk->back_log);
    newsk->send_head = newsk->send_tail = nullptr;
    newsk->packets_out = 0;
    newsk->rtt = 0;
    newsk->rto = TCP_RTO_INIT;
    newsk->mdev = 0;
    newsk->max_window = 0;
    newsk->cong_window = 1;
    newsk->cong_count = 0;
    newsk->ssthresh = 0;
    newsk->backoff = 0;
    newsk->blog = newsk->intr = newsk->done = 0;
    newsk->partial = nullptr;
    newsk->pair = nullptr;
    newsk->wmem_alloc = newsk->rmem_alloc = 0;
    newsk->localroute = sk->localroute;
    newsk->max_unacked = TCP_ACCEPT_UNACKED;
    newsk->err = 0;
    newsk->shutdown = 0;
    newsk->ack_backlog = 0;
    newsk->bytes_rcv = 0;
    newsk->acked_seq = newsk->copied_seq = skb->seq + 1;
    newsk->fin_seq = skb->seq;
    newsk->state = TCP_SYN_RECV;
    newsk->timeout = newsk->ip_xmit_timeout = 0;
    // With window_seq no higher than the first number, the peer has granted no room yet, so
    // tcp_send_skb would queue data instead of sending it.
    newsk->write_seq = newsk->window_seq = newsk->rcv_ack_seq = seq;
    newsk->urg_data = 0;
    newsk->retransmits = 0;
    newsk->linger = 0;
    newsk->destroy = 0;
    newsk->debug = 0;
    // The multicast memberships stay the listener's.
    newsk->ip_mc_list = nullptr;
    const uint32_t self = uint32_t(reinterpret_cast<uintptr_t>(newsk));
    newsk->timer = timer_list{nullptr, nullptr, 0, self, net_timer};
    newsk->retransmit_timer = timer_list{nullptr, nullptr, 0, self, retransmit_timer};
    newsk->partial_timer = timer_list{};
    newsk->keepalive_timer = timer_list{};
    newsk->ack_timer = timer_list{};
    newsk->dummy_th.source = th->dest;
    newsk->dummy_th.dest = th->source;
    // The segment's addresses turned round: its source is this connection's peer. put_sock comes
    // after ports and addresses are in place, since a lookup has to match them.
    newsk->daddr = saddr;
    newsk->saddr = daddr;
    newsk->next = newsk->prev = nullptr;
    put_sock(newsk->num, newsk);
    tcp_clear_flags(&newsk->dummy_th);
    newsk->dummy_th.doff = 6;
    newsk->socket = nullptr;
    newsk->parent = sk;
    newsk->queueInfo = nullptr;
    newsk->connState = 0;
    newsk->ip_ttl = sk->ip_ttl;
    newsk->ip_tos = skb->ip_hdr ? skb->ip_hdr->tos : 0;
}

// This side's segment limit from the listener's option, the route and the
// receiving device.
void choose_mtu(sock* newsk, sock* sk, uint32_t saddr, device* dev) {
    rtable* rt = ip_rt_route(saddr, nullptr, nullptr);
    newsk->window_clamp = rt && (rt->rt_flags & RTF_WINDOW) ? rt->rt_window : 0;
    long mtu = TCP_DEFAULT_MSS;
    if (sk->user_mss)
        mtu = sk->user_mss;
    else if (rt && rt->rt_dev)
        mtu = long(rt->rt_dev->mtu) - TCP_HEADERS;
    if (dev && mtu > long(dev->mtu) - TCP_HEADERS)
        mtu = long(dev->mtu) - TCP_HEADERS;
    newsk->mtu = uint16_t(mtu);
}

}  // namespace

// Takes over skb on every path: it is freed on failure and queued on the listener on success, so
// the caller must not touch it afterwards. The listener stays claimed and is the caller's to
// release.
void tcp_conn_request(sock* sk, sk_buff* skb, uint32_t daddr, uint32_t saddr, options* opt, device* dev,
                      uint32_t seq) {
    tcphdr* th = skb->h.th;
    if (sk->dead) {
        if (sk->debug)
            Koral_driverPrintf("Reset on %p: Connect on dead socket.\n", static_cast<void*>(sk));
        reset_from(sk, th, daddr, saddr, opt, dev);
        ++tcp_statistics.TcpAttemptFails;
        kfree_skb(skb, 1);
        return;
    }
    // On a listener ack_backlog counts the connections queued below. The test is for greater, so
    // with max_ack_backlog 5 a request is still taken at 5 and refused at 6. No reset goes out, so
    // a repeated SYN may find room later.
    if (sk->ack_backlog > sk->max_ack_backlog) {
        tcp_post_data_ready(sk);
        ++tcp_statistics.TcpAttemptFails;
        kfree_skb(skb, 1);
        Koral_driverPrintf("tcp_conn_req: to many syns in backlog\n");
        return;
    }
    auto* newsk = static_cast<sock*>(Koral_driverAllocate(sizeof(sock)));
    if (!newsk) {
        ++tcp_statistics.TcpAttemptFails;
        kfree_skb(skb, 1);
        Koral_driverPrintf("tcp_conn_req: no memory to allocate new socket\n");
        return;
    }
    init_connection(newsk, sk, skb, daddr, saddr, seq);
    // Has to precede tcp_options, which can lower newsk->mtu to the peer's limit but does not
    // raise it. send_syn_ack then announces the result.
    choose_mtu(newsk, sk, saddr, dev);
    tcp_options(newsk, th);
    tcp_cache_zap();

    if (!send_syn_ack(sk, newsk, skb, daddr, saddr)) {
        newsk->dead = 1;
        newsk->state = TCP_CLOSE;
        release_sock(newsk);
        kfree_skb(skb, 1);
        ++tcp_statistics.TcpAttemptFails;
        return;
    }
    // Moves the memory charge to the new connection and makes skb->sk point to it. That pointer
    // ties the SYN waiting on the listener's receive queue to the connection it opened.
    uncharge(sk, skb);
    charge(newsk, skb);
    skb_queue_tail(&sk->receive_queue, skb);
    ++sk->ack_backlog;
    release_sock(newsk);
    ++tcp_statistics.TcpOutSegs;
}

void tcp_options(sock* sk, tcphdr* th) {
    auto* opt = reinterpret_cast<unsigned char*>(th + 1);
    int length = th->doff * 4 - int(sizeof(tcphdr));
    bool mss_seen = false;
    for (int i = 0; i < length;) {
        unsigned char kind = opt[i];
        if (kind == 0)
            return;
        if (kind == 1) {
            ++i;
            continue;
        }
        if (i + 1 >= length)
            return;
        int size = opt[i + 1];
        // The size includes the kind and size bytes. A size of 0 would leave i in place and the
        // loop would not end; one reaching past length would read beyond the header.
        if (size <= 2 || i + size > length)
            return;
        if (kind == 2 && size == 4 && th->syn) {
            uint16_t value = uint16_t(opt[i + 2] << 8 | opt[i + 3]);
            if (value < TCP_MIN_MSS)
                value = TCP_MIN_MSS;
            if (value < sk->mtu)
                sk->mtu = value;
            mss_seen = true;
        }
        i += size;
    }
    if (th->syn && !mss_seen && sk->mtu > TCP_DEFAULT_MSS)
        sk->mtu = TCP_DEFAULT_MSS;
    // While max_window is still 0 this gives an mss of 0, which tcp_set_established replaces with
    // a usable value.
    sk->mss = sk->max_window < sk->mtu ? sk->max_window : sk->mtu;
}

void tcp_set_established(sock* sk, tcphdr* th) {
    tcp_change_state(sk, TCP_ESTABLISHED);
    tcp_options(sk, th);
    sk->dummy_th.dest = th->source;
    sk->copied_seq = sk->acked_seq;
    if (sk->max_window == 0) {
        sk->max_window = TCP_MIN_WINDOW;
        sk->mss = sk->mtu < TCP_MIN_WINDOW ? sk->mtu : TCP_MIN_WINDOW;
    }
}

int tcp_std_reset(sock* sk, sk_buff* skb) {
    sk->zapped = 1;
    // The error depends on the state in which the reset arrived, so it is chosen before
    // tcp_change_state overwrites that state.
    if (sk->state == TCP_SYN_SENT)
        sk->err = osErrConnectionRefused;
    else if (sk->state == TCP_CLOSE_WAIT)
        sk->err = osErrBrokenPipe;
    else
        sk->err = osErrConnectionReset;
    tcp_change_state(sk, TCP_CLOSE);
    sk->shutdown = SHUTDOWN_MASK;
    if (!sk->dead) {
        tcp_state_change(sk);
        tcp_post_data_ready(sk);
    }
    kfree_skb(skb, 1);
    release_sock(sk);
    return 0;
}

int tcp_rcv(sk_buff* skb, device* dev, options* opt, uint32_t daddr, unsigned short len, uint32_t saddr,
            int redo, inet_protocol*) {
    ++tcp_statistics.TcpInSegs;
    if (skb->pkt_type != 0) {
        discard(skb);
        return 0;
    }
    tcphdr* th = skb->h.th;
    sock* sk = tcp_lookup(saddr, th->source, daddr, th->dest);
    if (sk && (sk->zapped || sk->state == TCP_CLOSE))
        sk = nullptr;

    if (!redo) {
        // The sum takes in the stored checksum, so an intact segment comes to zero.
        if (tcp_check(len, saddr, daddr, tcp_sum(skb, th, len))) {
            Koral_driverPrintf("th: %x\n", unsigned(reinterpret_cast<uintptr_t>(th)));
            Koral_driverPrintf("len: %d\n", int(len));
            discard(skb);
            return 0;
        }
        // A header shorter than 20 bytes or longer than the segment.
        if (th->doff < 5 || th->doff * 4u > len) {
            discard(skb);
            return 0;
        }
        skb->seq = net32(th->seq);
        // SYN and FIN take one number each: seq 1000 with len 120, doff 5 and FIN set gives 1000 +
        // 1 + 120 - 20 = 1101.
        skb->end_seq = skb->seq + th->syn + th->fin + len - th->doff * 4u;
        skb->ack_seq = net32(th->ack_seq);
        if (!sk) {
            reset_unowned(skb, th, daddr, saddr, opt, dev);
            discard(skb);
            return 0;
        }
        skb->acked = skb->used = skb->free = 0;
        skb->saddr = daddr;
        skb->daddr = saddr;
        // inuse is tested and set with interrupts off, so two contexts cannot both find the socket
        // free. If it is taken, the segment waits on back_log with len and dev saved and no charge
        // made yet. A pass with redo set skips the checks above and relies on the sequence numbers
        // stored by the first.
        unsigned level = Koral_driverDisableInterrupts();
        if (sk->inuse) {
            skb->len = len;
            skb->dev = dev;
            skb_queue_tail(&sk->back_log, skb);
            Koral_driverEnableInterrupts(level);
            return 0;
        }
        sk->inuse = 1;
        Koral_driverEnableInterrupts(level);
    } else {
        Koral_driverPrintf("redo == True\n");
        if (!sk) {
            reset_unowned(skb, th, daddr, saddr, opt, dev);
            discard(skb);
            return 0;
        }
    }

    if (!sk->prot) {
        Koral_driverPrintf("IMPOSSIBLE 3\n");
        return drop(skb, sk);
    }
    charge(sk, skb);

    if (sk->state != TCP_ESTABLISHED) {
        if (sk->state == TCP_LISTEN) {
            if (th->ack)
                reset_from(sk, th, daddr, saddr, opt, dev);
            if (th->syn && !th->rst && !th->ack && ip_chk_addr(daddr) == IS_MYADDR) {
                uint32_t iss = tcp_next_iss() + tcp_iss_offset(daddr, th->dest, saddr, th->source);
                tcp_conn_request(sk, skb, daddr, saddr, opt, dev, iss);
                release_sock(sk);
                return 0;
            }
            return drop(skb, sk);
        }
        // A repeat of the SYN that opened this connection, since acked_seq was set to its number
        // plus 1. It has to be caught here: further down it would fail the window check, and its
        // SYN flag would then close the connection.
        if (sk->state == TCP_SYN_RECV && th->syn && skb->seq + 1 == sk->acked_seq)
            return drop(skb, sk);
        if (sk->state == TCP_SYN_SENT) {
            if (!th->ack) {
                if (th->syn && !th->rst) {
                    if (sk->saddr == saddr && sk->daddr == daddr && sk->dummy_th.source == th->source) {
                        ++tcp_statistics.TcpAttemptFails;
                        return tcp_std_reset(sk, skb);
                    }
                    tcp_change_state(sk, TCP_SYN_RECV);
                }
                return drop(skb, sk);
            }
            if (!tcp_ack_in(sk, th, saddr, len)) {
                ++tcp_statistics.TcpAttemptFails;
                reset_from(sk, th, daddr, saddr, opt, dev);
                return drop(skb, sk);
            }
            // A reset is believed in this state only once its acknowledgement has been accepted
            // above.
            if (th->rst)
                return tcp_std_reset(sk, skb);
            if (!th->syn)
                return drop(skb, sk);
            // The peer's SYN uses one number. This must come before tcp_send_ack, which reports
            // acked_seq, and tcp_set_established, which copies it to copied_seq.
            sk->acked_seq = skb->seq + 1;
            sk->fin_seq = skb->seq;
            tcp_send_ack(sk->sent_seq, sk->acked_seq, sk, th, sk->daddr);
            tcp_set_established(sk, th);
            if (!sk->dead) {
                tcp_state_change(sk);
                tcp_write_space(sk);
            }
            // Skips the checks for synchronised states, where the SYN flag on this segment would
            // count as an error and reset the connection.
            goto data;
        }
        if (sk->state == TCP_TIME_WAIT && sk->dead && th->syn && !th->rst && after(skb->seq, sk->acked_seq)) {
            uint32_t seq0 = sk->write_seq;
            if (sk->debug)
                Koral_driverPrintf("Doing a BSD time wait\n");
            ++tcp_statistics.TcpEstabResets;
            // The charge is taken back and write_seq saved beforehand because the old socket must
            // not be used after release_sock. Starting the new connection TCP_REUSE_STEP above the
            // old write_seq keeps its numbers apart from those of old segments still under way.
            uncharge(sk, skb);
            sk->err = osErrConnectionReset;
            tcp_change_state(sk, TCP_CLOSE);
            sk->shutdown = SHUTDOWN_MASK;
            release_sock(sk);
            sock* listener = tcp_lookup(saddr, th->source, daddr, th->dest);
            if (listener && listener->state == TCP_LISTEN) {
                listener->inuse = 1;
                charge(listener, skb);
                tcp_conn_request(listener, skb, daddr, saddr, opt, dev, seq0 + TCP_REUSE_STEP);
                release_sock(listener);
                return 0;
            }
            discard(skb);
            return 0;
        }
    }

    if (!tcp_seq_ok(sk, skb, th, len)) {
        if (th->rst)
            return drop(skb, sk);
        if (sk->state != TCP_SYN_RECV) {
            // An old segment may mean that the peer missed an acknowledgement, so the current one
            // is repeated before the segment is dropped.
            tcp_send_ack(sk->sent_seq, sk->acked_seq, sk, th, saddr);
            return drop(skb, sk);
        }
        tcp_reset(sk->saddr, sk->daddr, th, sk->prot, nullptr, dev, sk->ip_tos, sk->ip_ttl);
    }
    if (th->rst)
        return tcp_std_reset(sk, skb);
    if (th->syn) {
        reset_unowned(skb, th, daddr, saddr, opt, dev);
        return tcp_std_reset(sk, skb);
    }
    if (th->ack && !tcp_ack_in(sk, th, saddr, len)) {
        if (sk->state == TCP_SYN_RECV)
            reset_from(sk, th, daddr, saddr, opt, dev);
        return drop(skb, sk);
    }

data:
    // This segment is already in rmem_alloc: with rcvbuf 4096 and 3000 charged before, a buffer of
    // 1200 makes 4200 and is dropped. Its acknowledgement has been handled by then, so only the
    // data has to be sent again.
    if (sk->rmem_alloc >= sk->rcvbuf)
        return drop(skb, sk);
    tcp_urg_in(sk, skb, th, len);
    tcp_data(skb, sk, saddr, len);
    release_sock(sk);
    return 0;
}

void tcp_err(int err, int, unsigned char* header, uint32_t daddr, uint32_t saddr, inet_protocol*) {
    auto* iph = reinterpret_cast<iphdr*>(header);
    // The quoted header is one this side sent, so its source port is the local one. ihl counts
    // 32-bit words: 5 puts the TCP header at byte 20.
    auto* th = reinterpret_cast<tcphdr*>(header + iph->ihl * 4);
    sock* sk = get_sock(&tcp_prot, th->source, daddr, th->dest, saddr);
    if (!sk)
        return;
    // Only an error quoting a sequence number this side has sent and not
    // seen acknowledged can be about this connection (RFC 5927).
    uint32_t seq = net32(th->seq);
    // Both ends are accepted: with rcv_ack_seq 5000 and sent_seq 6000, 5000 and 6000 pass while
    // 4999 and 6001 are ignored.
    if (before(seq, sk->rcv_ack_seq) || after(seq, sk->sent_seq))
        return;
    int type = err >> 8, code = err & 0xFF;
    if (type == ICMP_SOURCE_QUENCH) {
        if (sk->cong_window > 4)
            --sk->cong_window;
        return;
    }
    if (type == ICMP_PARAMETERPROB) {
        sk->err = osErrProtocol;
        tcp_post_data_ready(sk);
        sk->error_report(sk);
    }
    // Keeps code within the range used to index icmp_err_convert below.
    if (code > 12)
        return;
    bool opening = sk->state == TCP_SYN_SENT || sk->state == TCP_SYN_RECV;
    // An error not marked fatal may pass, so a connection past its opening ignores it; one still
    // opening is closed by either kind.
    if (!icmp_err_convert[code].fatal && !opening)
        return;
    sk->err = int16_t(icmp_err_convert[code].err);
    if (opening) {
        ++tcp_statistics.TcpAttemptFails;
        tcp_change_state(sk, TCP_CLOSE);
        tcp_post_data_ready(sk);
        sk->error_report(sk);
    }
}
