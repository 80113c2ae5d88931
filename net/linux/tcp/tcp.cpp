// TCP's shared record: the protocol table, counters, state changes, the
// one-entry socket cache, the signals towards the socket layer and the
// tangle queue of acknowledged buffers still held by a device.
#include "net/linux/include/tcp.h"
#include "net/linux/include/tcp_calls.h"
#include "net/linux/include/af_inet.h"
#include "net/linux/include/ip.h"
#include "prom/driverapi/KoralDriverApi.h"

// Holds the state that TCP's connections have in common and the helpers that change it. Owner
// callbacks for state, write space and data are not called directly but posted as signals, with a
// flag per socket so that one of each kind is pending at a time. Buffers that cannot be freed yet
// wait on the tangle queue, which a timer drains. tcp_init must run first, since it sets the tick
// pointer and the timer.
tcp_mib tcp_statistics;
uint32_t* tick;

namespace {

uint32_t th_cache_saddr, th_cache_daddr;
uint16_t th_cache_sport, th_cache_dport;
// Together with the four key fields this is the answer of the latest lookup; it may be null if no
// socket matched.
sock* th_cache_sk;

uint32_t iss_seq;  // the last initial send sequence handed out

sk_buff* tangle_head;
sk_buff* tangle_tail;
timer_list tangle_timer;
uint32_t tangle_said = ~0u;  // tick of the last "reEnabling" line

void tcp_do_stch_info(void* info) {
    auto* sk = static_cast<sock*>(info);
    // The owner may have left between posting and running, so dead is tested here. The flag falls
    // after the callback, so a state change raised inside it posts no second signal.
    if (!sk->dead)
        sk->state_change(sk);
    sk->stch_waiting = 0;
}

void tcp_do_wrsp_info(void* info) {
    auto* sk = static_cast<sock*>(info);
    if (!sk->dead)
        sk->write_space(sk);
    sk->wrsp_waiting = 0;
}

}  // namespace

void tcp_init() {
    tick = getTickVar();
    // Null links mark the timer as not queued.
    tangle_timer.next = tangle_timer.prev = nullptr;
    tangle_timer.expires = 1;
    tangle_timer.data = 0;
    tangle_timer.function = free_tangles;
    tangle_head = tangle_tail = nullptr;
    tangle_said = ~0u;
    iss_seq = 0;
    tcp_cache_zap();
    tcp_statistics = tcp_mib{};
}

void tcp_change_state(sock* sk, int state) {
    // The gauge drops on leaving ESTABLISHED and rises on entering it, so setting the same state
    // again leaves it unchanged. A state written past this function would make the count drift.
    if (sk->state == TCP_ESTABLISHED)
        --tcp_statistics.TcpCurrEstab;
    sk->state = uint8_t(state);
    if (state == TCP_ESTABLISHED)
        ++tcp_statistics.TcpCurrEstab;
    if (state == TCP_CLOSE)
        tcp_cache_zap();
}

void tcp_time_wait(sock* sk) {
    tcp_change_state(sk, TCP_TIME_WAIT);
    sk->shutdown = SHUTDOWN_MASK;
    if (!sk->dead)
        tcp_state_change(sk);
    reset_timer(sk, TMR_CLOSE, TCP_TIMEWAIT_LEN);
}

void tcp_cache_zap() {
    unsigned level = Koral_driverDisableInterrupts();
    th_cache_saddr = th_cache_daddr = 0;
    th_cache_sport = th_cache_dport = 0;
    th_cache_sk = nullptr;
    Koral_driverEnableInterrupts(level);
}

sock* tcp_lookup(uint32_t saddr, uint16_t sport, uint32_t daddr, uint16_t dport) {
    // The segment's destination port is the local port, which is why dport comes first.
    sock* sk = get_sock(&tcp_prot, dport, saddr, sport, daddr);
    unsigned level = Koral_driverDisableInterrupts();
    bool cached = saddr == th_cache_saddr && daddr == th_cache_daddr && sport == th_cache_sport &&
                  dport == th_cache_dport;
    // This also fires if a lookup found nothing and a matching socket was opened before the next
    // one: the cache holds null, the new answer does not.
    if (cached && sk != th_cache_sk)
        Koral_driverPrintf("Cache mismatch on TCP.\n");
    // The fresh lookup is the one used, and the cache follows it.
    th_cache_saddr = saddr;
    th_cache_daddr = daddr;
    th_cache_sport = sport;
    th_cache_dport = dport;
    th_cache_sk = sk;
    Koral_driverEnableInterrupts(level);
    return sk;
}

uint32_t tcp_next_iss() {
    // Zero means not seeded yet; the first sequence is the current tick plus one step, and later
    // ones follow at the same distance.
    if (iss_seq == 0)
        iss_seq = *tick;
    iss_seq += TCP_ISS_STEP;
    return iss_seq;
}

void tcp_state_change(sock* sk) {
    if (sk->stch_waiting)
        return;
    sk->stch_waiting = 1;
    Koral_driverSendSignal(tcp_do_stch_info, sk);
}

void tcp_write_space(sock* sk) {
    if (sk->wrsp_waiting)
        return;
    sk->wrsp_waiting = 1;
    Koral_driverSendSignal(tcp_do_wrsp_info, sk);
}

void tcp_data_ready(void* info) {
    auto* sk = static_cast<sock*>(info);
    // Cleared before the callback, so data arriving while it runs posts a new signal.
    sk->data_waiting = 0;
    if (!sk->dead)
        sk->data_ready(sk);
}

void tcp_post_data_ready(sock* sk) {
    unsigned level = Koral_driverDisableInterrupts();
    // Flag test and set happen with interrupts off, so two callers cannot both find it clear and
    // post twice.
    bool queued = sk->data_waiting;
    sk->data_waiting = 1;
    Koral_driverEnableInterrupts(level);
    if (!queued)
        Koral_driverSendSignal(tcp_data_ready, sk);
}

void tangle_buf(sk_buff* skb) {
    unsigned level = Koral_driverDisableInterrupts();
    skb->link3 = nullptr;
    // The first buffer starts the timer; later ones are linked behind it through link3 and wait
    // for the same run.
    if (!tangle_head) {
        tangle_head = tangle_tail = skb;
        tangle_timer.expires = 1;
        Koral_driverPrintf("tangle queue: added first buf = %x\n", unsigned(reinterpret_cast<uintptr_t>(skb)));
        add_timer(&tangle_timer);
    } else {
        tangle_tail->link3 = skb;
        tangle_tail = skb;
        Koral_driverPrintf("tangle queue: added another buf = %x\n", unsigned(reinterpret_cast<uintptr_t>(skb)));
    }
    Koral_driverEnableInterrupts(level);
}

void free_tangles(uint32_t) {
    unsigned level = Koral_driverDisableInterrupts();
    if (!tangle_head) {
        Koral_driverEnableInterrupts(level);
        Koral_driverPrintf("tangle timeout: No buffers\n");
        return;
    }
    // Frees from the head and stops at the first buffer whose msgbuf is null, so the order of the
    // queue is kept.
    while (tangle_head && tangle_head->msgbuf) {
        sk_buff* skb = tangle_head;
        tangle_head = skb->link3;
        skb->link3 = nullptr;
        // The buffer is already unlinked, so tangle_buf can add to the queue while interrupts are
        // on for the print and the free.
        Koral_driverEnableInterrupts(level);
        Koral_driverPrintf("freeing Tangle buf %x\n", unsigned(reinterpret_cast<uintptr_t>(skb)));
        kfree_skb(skb, 0);
        level = Koral_driverDisableInterrupts();
    }
    if (!tangle_head) {
        tangle_tail = nullptr;
        Koral_driverEnableInterrupts(level);
        Koral_driverPrintf("Tangle queue, drained\n");
        return;
    }
    // The head still has no device buffer: it and those behind it wait.
    // The wait is reported at most once a second.
    if (tangle_said == ~0u || *tick - tangle_said >= TCP_RETRY) {
        tangle_said = *tick;
        Koral_driverPrintf("reEnabling tangle timer\n");
    }
    tangle_timer.expires = 1;
    add_timer(&tangle_timer);
    Koral_driverEnableInterrupts(level);
}

namespace {

// The table's receive entry: segments that waited on a busy socket.
int tcp_rcv_again(sk_buff* skb, device* dev, options* opt, uint32_t daddr, unsigned short len, uint32_t saddr,
                  int redo, void*) {
    // The last argument is not passed on; tcp_rcv gets null in its place.
    return tcp_rcv(skb, dev, opt, daddr, len, saddr, redo, nullptr);
}

}  // namespace

// Filled by position like the other protocol tables, so the order must match the members of proto.
proto tcp_prot = {sock_wmalloc, sock_rmalloc, sock_wfree, sock_rfree, sock_rspace, sock_wspace,
                  tcp_close, tcp_write, tcp_sendto, tcp_recvfrom, ip_build_header, tcp_connect, tcp_accept,
                  ip_queue_xmit, tcp_retransmit, tcp_write_wakeup, tcp_read_wakeup, tcp_rcv_again, tcp_poll,
                  tcp_ioctl, nullptr, tcp_shutdown, tcp_setsockopt, tcp_getsockopt, 128, 0, {}, "TCP", 0, 0};
