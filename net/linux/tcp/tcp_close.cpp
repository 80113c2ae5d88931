// TCP's accept and the listener's queue of connections, close and
// shutdown of the sending side.
#include "net/linux/include/tcp.h"
#include "net/linux/include/tcp_calls.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// A queued connection the user may take: established, or past the
// handshake in any later state (reset or timed out too: its user then sees
// the error).
bool acceptable(const sock* sk) { return sk->state == TCP_ESTABLISHED || sk->state > TCP_SYN_RECV; }

// Returns the first acceptable connection in queue order and leaves it linked, so a caller that
// wants to keep it must unlink it.
sk_buff* find_in(sock* listener) {
    sk_buff* head = reinterpret_cast<sk_buff*>(&listener->receive_queue);
    for (sk_buff* skb = listener->receive_queue.next; skb != head; skb = skb->next)
        if (skb->sk && acceptable(skb->sk))
            return skb;
    return nullptr;
}

}  // namespace

sk_buff* tcp_find_established(sock* listener) { return find_in(listener); }

sk_buff* tcp_dequeue_established(sock* listener) {
    // Search and unlink share one stretch with interrupts off, so the buffer found can't be taken
    // by someone else in between. The caller then owns it.
    unsigned level = Koral_driverDisableInterrupts();
    sk_buff* skb = find_in(listener);
    if (skb)
        skb_unlink(skb);
    Koral_driverEnableInterrupts(level);
    return skb;
}

void tcp_close_pending(sock* listener) {
    while (sk_buff* skb = skb_dequeue(&listener->receive_queue)) {
        if (sock* sk = skb->sk) {
            // Marking the connection dead first keeps tcp_close from signalling a state change to
            // a user who never received it.
            sk->dead = 1;
            tcp_close(sk, 0);
        }
        kfree_skb(skb, 1);
    }
}

int tcp_accept(sock* sk, sock** newsk) {
    if (sk->state != TCP_LISTEN)
        return -osErrInvalid;
    unsigned level = Koral_driverDisableInterrupts();
    sk->inuse = 1;
    sk_buff* skb = tcp_dequeue_established(sk);
    Koral_driverEnableInterrupts(level);
    // Accept doesn't wait: an empty queue gives the would-block error, after the socket is
    // released.
    if (!skb) {
        release_sock(sk);
        return -osErrWouldBlock;
    }
    *newsk = skb->sk;
    // The buffer only carried the connection through the queue; newsk keeps the socket itself.
    kfree_skb(skb, 1);
    if (sk->ack_backlog)
        --sk->ack_backlog;
    release_sock(sk);
    return 0;
}

// Moves the state on and answers whether the caller must now send a FIN: ESTABLISHED goes to
// FIN_WAIT1 with 1, CLOSE_WAIT to LAST_ACK with 1.
int tcp_close_state(sock* sk, int dead) {
    int next = TCP_CLOSE;
    int fin = 0;
    switch (sk->state) {
    case TCP_ESTABLISHED:
    case TCP_SYN_RECV:
        next = TCP_FIN_WAIT1;
        fin = 1;
        break;
    case TCP_CLOSE_WAIT:
        next = TCP_LAST_ACK;
        fin = 1;
        break;
    // Closing is already under way here, so the state stays and no second FIN is requested.
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSING:
        next = sk->state;
        break;
    default:
        break;
    }
    tcp_change_state(sk, next);
    // A closed socket waits in FIN_WAIT2 at most so long for the peer's FIN.
    if (dead && next == TCP_FIN_WAIT2 && !sk->timer.next)
        reset_timer(sk, TMR_CLOSE, TCP_FIN_WAIT2_LEN);
    return fin;
}

void tcp_close(sock* sk, int timeout) {
    sk->inuse = 1;
    tcp_cache_zap();
    if (sk->state == TCP_LISTEN) {
        tcp_change_state(sk, TCP_CLOSE);
        tcp_close_pending(sk);
        release_sock(sk);
        return;
    }
    // With keepopen set, next_transmission arms the keepalive timer when nothing is outstanding,
    // so a connection without a user still checks on its peer.
    sk->keepopen = 1;
    sk->shutdown = SHUTDOWN_MASK;
    if (!sk->dead)
        tcp_state_change(sk);
    if (timeout == 0) {
        // Unread data is thrown away.
        while (sk_buff* skb = skb_dequeue(&sk->receive_queue))
            kfree_skb(skb, 1);
        // The partial segment must go before the FIN, which ends the sequence of sent data.
        tcp_send_partial(sk);
    }
    // A nonzero timeout drops straight to CLOSE without a FIN.
    if (timeout)
        tcp_change_state(sk, TCP_CLOSE);
    else if (tcp_close_state(sk, 1))
        tcp_send_fin(sk);
    release_sock(sk);
}

void tcp_shutdown(sock* sk, int how) {
    if (!(how & SEND_SHUTDOWN))
        return;
    // In these states the sending side is already closed or there is no connection, so the call
    // changes nothing.
    switch (sk->state) {
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
    case TCP_TIME_WAIT:
    case TCP_CLOSE:
    case TCP_LISTEN:
        return;
    default:
        break;
    }
    sk->inuse = 1;
    sk->shutdown |= SEND_SHUTDOWN;
    tcp_send_partial(sk);
    // Passing 0 for dead means no FIN_WAIT2 limit is set, since the user may still be reading.
    if (tcp_close_state(sk, 0))
        tcp_send_fin(sk);
    release_sock(sk);
}
