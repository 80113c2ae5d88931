// TCP's readiness answers, I/O control and options.
#include "net/linux/include/ip.h"
#include "net/linux/include/tcp.h"
#include "net/linux/include/tcp_calls.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// Whether the reader has something: data, the end of the stream or an error.
bool readable(const sock* sk) {
    // The error test comes first so that a failed connection attempt wakes the reader even in a
    // handshake state.
    if (sk->err)
        return true;
    if (sk->state == TCP_SYN_SENT || sk->state == TCP_SYN_RECV)
        return false;
    // The end of the stream counts as readable, because a read then has an answer without waiting.
    if (sk->shutdown & RCV_SHUTDOWN)
        return true;
    if (sk->acked_seq == sk->copied_seq)
        return false;
    // Only the urgent byte is left, and the reader does not see it.
    if (sk->urg_seq == sk->copied_seq && sk->acked_seq == sk->copied_seq + 1 && !sk->urginline && sk->urg_data)
        return false;
    return true;
}

bool writable(sock* sk) {
    if (sk->shutdown & SEND_SHUTDOWN)
        return false;
    if (sk->state == TCP_SYN_SENT || sk->state == TCP_SYN_RECV || sk->state == TCP_CLOSE)
        return false;
    // Asks for room for a whole segment with its headers and 128 bytes more, so a woken writer
    // isn't stopped at once. An mtu of 1460 and max_header of 100 need 1688 free bytes.
    return sk->prot->wspace(sk) >= static_cast<unsigned long>(sk->mtu) + sk->prot->max_header + 128;
}

constexpr int OPTION_BYTES = 4;

}  // namespace

int tcp_listen_select(sock* sk, int event) {
    if (event != SOCK_EV_READ)
        return 0;
    // The socket is held in use while its queue is searched. The connection found stays queued for
    // tcp_accept to take.
    sk->inuse = 1;
    bool ready = tcp_find_established(sk) != nullptr;
    release_sock(sk);
    return ready;
}

int tcp_poll(sock* sk, int event) {
    // A listener has no data of its own; for it, readable means that a connection is waiting.
    if (sk->state == TCP_LISTEN)
        return tcp_listen_select(sk, event);
    switch (event) {
    case SOCK_EV_READ:
        return readable(sk);
    case SOCK_EV_WRITE:
        return writable(sk);
    case SOCK_EV_STATE:
        // True both while the urgent byte is still awaited and once it has arrived.
        return sk->urg_data != 0;
    default:
        return 0;
    }
}

int tcp_ioctl(sock*, int, unsigned long) { return -osErrInvalid; }

int tcp_take_error(sock* sk) {
    // Reading and clearing happen with interrupts off, so an error set in between can't be wiped
    // unseen. The error is handed out once, as a negative number; the next call gives 0 unless a
    // new one was set.
    unsigned level = Koral_driverDisableInterrupts();
    int err = sk->err;
    sk->err = 0;
    Koral_driverEnableInterrupts(level);
    return -err;
}

int tcp_setsockopt(sock* sk, int level, int optname, const void* optval, int optlen) {
    if (level != SOL_TCP)
        return ip_setsockopt(sk, level, optname, static_cast<char*>(const_cast<void*>(optval)), optlen);
    if (!optval)
        return -osErrInvalid;
    int value = *static_cast<const int*>(optval);
    switch (optname) {
    case TCP_MAXSEG:
        // The range is checked before the value is narrowed to 16 bits. tcp_connect reads the
        // result when it chooses the size to offer in its SYN.
        if (value < 1 || value > TCP_WINDOW_MAX)
            return -osErrInvalid;
        sk->user_mss = uint16_t(value);
        return 0;
    case TCP_NODELAY:
        sk->nonagle = value != 0;
        return 0;
    default:
        return -osErrNoProtocolOption;
    }
}

// optlen works both ways: the caller's room on entry and 4 on success. Errors from this level
// leave it unchanged.
int tcp_getsockopt(sock* sk, int level, int optname, void* optval, int* optlen) {
    if (level != SOL_TCP)
        return ip_getsockopt(sk, level, optname, static_cast<char*>(optval), optlen);
    if (!optval || !optlen)
        return -osErrInvalid;
    // Room for less than the value: nothing is written.
    if (*optlen < OPTION_BYTES)
        return -1;
    int value;
    switch (optname) {
    case TCP_MAXSEG:
        // Reports the size the user asked for, not the mss now in use.
        value = sk->user_mss;
        break;
    case TCP_NODELAY:
        value = sk->nonagle;
        break;
    default:
        return -osErrNoProtocolOption;
    }
    *static_cast<int*>(optval) = value;
    *optlen = OPTION_BYTES;
    return 0;
}
