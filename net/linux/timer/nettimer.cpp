// The general socket timer: acts by the reason stored in the sock.
#include "net/linux/include/af_inet.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/sock.h"
#include "net/linux/include/timer.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// Runs the one timer each sock has. reset_timer stores the reason and queues the timer; when it
// expires, net_timer gets the sock's address as its data and retransmits, closes, keeps alive,
// probes or destroys by that reason. It holds the sock through inuse meanwhile and ends in
// release_sock, except on paths that return early. init_netTimer must run before a write timer
// expires, because retransmit_due reads the time through this pointer.
volatile uint32_t* tick;

bool connected_state(uint8_t state) {
    return state == TCP_ESTABLISHED;
}

// After many retransmissions the next hop may have moved.
void check_route(sock* sk) {
    bool established = connected_state(sk->state);
    // An established sock checks at 8, 16, 24 and so on, any other at every call from the eighth
    // retransmission on.
    if ((established && sk->retransmits && sk->retransmits % 8 == 0) || (!established && sk->retransmits > 7)) {
        arp_destroy(sk->daddr, 0);
        ip_route_check(sk->daddr);
    }
}

// Answers whether the timer function goes on to release_sock.
bool retransmit_due(sock* sk) {
    unsigned level = Koral_driverDisableInterrupts();
    sk_buff* skb = sk->send_head;
    if (!skb) {
        Koral_driverEnableInterrupts(level);
        return true;
    }
    uint32_t due = skb->when + sk->rto;
    // Not due yet: with `when` 100, `rto` 40 and tick 120 the timer is set again for the 20 ticks
    // left.
    if (*tick < due) {
        reset_timer(sk, TIME_WRITE, long(due - *tick));
        Koral_driverEnableInterrupts(level);
        return true;
    }
    Koral_driverEnableInterrupts(level);
    sk->prot->retransmit(sk, 0);
    check_route(sk);
    if (sk->state != TCP_ESTABLISHED && sk->retransmits > 15) {
        sk->err = osErrTimedOut;
        if (sk->state == TCP_FIN_WAIT1 || sk->state == TCP_FIN_WAIT2 || sk->state == TCP_CLOSING) {
            sk->state = TCP_TIME_WAIT;
            reset_timer(sk, TIME_CLOSE, 1200);
        } else {
            // The sock may be gone after close, so the answer false keeps net_timer from touching
            // it.
            sk->prot->close(sk, 1);
            return false;
        }
    }
    return true;
}

}  // namespace

void init_netTimer() { tick = getTickVar(); }

void reset_timer(sock* sk, int reason, long delay) {
    // add_timer refuses a timer that is still linked, so it is taken off first.
    del_timer(&sk->timer);
    sk->timeout = reason;
    // The cast below would wrap a negative delay: -5 would become 4294967291.
    if (delay < 0)
        delay = 3;
    sk->timer.expires = uint32_t(delay);
    add_timer(&sk->timer);
}

void delete_timer(sock* sk) {
    unsigned level = Koral_driverDisableInterrupts();
    sk->timeout = 0;
    del_timer(&sk->timer);
    Koral_driverEnableInterrupts(level);
}

void net_timer(uint32_t data) {
    auto* sk = reinterpret_cast<sock*>(uintptr_t(data));
    // Read before anything else runs, since the handlers below overwrite `timeout`.
    int why = sk->timeout;

    unsigned level = Koral_driverDisableInterrupts();
    // A busy sock is tried again in 10 ticks for the same reason. Test and set happen with
    // interrupts off, so nobody can take the sock in between.
    if (sk->inuse) {
        reset_timer(sk, why, 10);
        Koral_driverEnableInterrupts(level);
        return;
    }
    sk->inuse = 1;
    Koral_driverEnableInterrupts(level);

    if (sk->ack_backlog && !sk->zapped) {
        if (sk->prot->read_wakeup)
            sk->prot->read_wakeup(sk);
        if (!sk->dead)
            sk->data_ready(sk);
    }

    switch (why) {
    case TIME_WRITE:
        if (!retransmit_due(sk))
            return;
        break;
    case TIME_CLOSE:
        sk->state = TCP_CLOSE;
        delete_timer(sk);
        if (!sk->dead)
            sk->state_change(sk);
        sk->shutdown = SHUTDOWN_MASK;
        reset_timer(sk, TIME_DESTROY, 250);
        break;
    case TIME_KEEPOPEN:
        reset_timer(sk, TIME_KEEPOPEN, 18000);
        if (sk->prot->write_wakeup)
            sk->prot->write_wakeup(sk);
        ++sk->retransmits;
        if (sk->shutdown == SHUTDOWN_MASK) {
            sk->prot->close(sk, 1);
            sk->state = TCP_CLOSE;
        }
        check_route(sk);
        break;
    case TIME_DESTROY:
        if (sk->wmem_alloc || sk->rmem_alloc) {
            // Frees the queues but not the sock.
            ++sk->wmem_alloc;
            destroy_sock(sk);
            --sk->wmem_alloc;
            // Cleared by hand, because release_sock isn't reached from here.
            sk->inuse = 0;
            if (sk->wmem_alloc || sk->rmem_alloc)
                return;
        }
        destroy_sock(sk);
        return;
    case TIME_DONE:
        if (sk->dead && sk->state == TCP_CLOSE) {
            destroy_sock(sk);
            return;
        }
        Koral_driverPrintf("non dead socket in time_done\n");
        break;
    case TIME_PROBE0:
        tcp_send_probe0(sk);
        break;
    default:
        Koral_driverPrintf("net_timer: timer expired - reason %d is unknown\n", why);
        break;
    }
    release_sock(sk);
}
