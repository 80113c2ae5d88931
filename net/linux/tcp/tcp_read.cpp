// TCP's read: in-order data from the receive queue up to the peer's FIN,
// the urgent byte kept out of the stream, and the peer's address.
#include <string.h>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/tcp.h"
#include "net/linux/include/tcp_calls.h"
#include "net/linux/tcp/tcp_user_copy.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

sk_buff* head_of(sk_buff_head* queue) { return reinterpret_cast<sk_buff*>(queue); }

// Where the next unread byte lies: the buffer and the offset into its
// payload; null when the next byte has not arrived. `fin` tells that the
// read position has reached the peer's FIN.
struct Found {
    sk_buff* skb;
    uint32_t offset;
    bool fin;
};

Found find_data(sock* sk, uint32_t position, bool peek) {
    for (sk_buff* skb = sk->receive_queue.next; skb != head_of(&sk->receive_queue); skb = skb->next) {
        if (after(skb->seq, position))
            break;
        uint32_t offset = position - skb->seq;
        if (skb->h.th->syn)
            --offset;
        if (offset < skb->len)
            return Found{skb, offset, false};
        if (skb->h.th->fin)
            return Found{skb, 0, true};
        if (!peek)
            skb->used = 1;
    }
    return Found{nullptr, 0, false};
}

// The end of the stream as the reader hears it: 0 the first time, -58
// afterwards once closed; 1 while the stream goes on.
int stream_end(sock* sk, bool closed) {
    if (closed) {
        if (!sk->done) {
            sk->done = 1;
            return 0;
        }
        return -osErrNotConnected;
    }
    if (sk->shutdown & RCV_SHUTDOWN) {
        sk->done = 1;
        return 0;
    }
    return 1;
}

// Nothing to read: the pending error (left pending), the end of the
// stream, or "would block".
int nothing_read(sock* sk) {
    if (sk->err)
        return -sk->err;
    int end = stream_end(sk, sk->state == TCP_CLOSE);
    return end == 1 ? -osErrWouldBlock : end;
}

void copy_payload(sk_buff* skb, uint32_t offset, unsigned char* to, uint32_t n) {
    tcphdr* th = skb->h.th;
    ChainPos from = tcp_chain_pos(skb, reinterpret_cast<unsigned char*>(th), th->doff * 4u + offset);
    UserBytes bytes(to, n);
    tcp_chain_copy(bytes.place(), from, n);
}

}  // namespace

int tcp_read(sock* sk, unsigned char* to, int len, int, unsigned flags) {
    if (sk->state == TCP_LISTEN)
        return -osErrNotConnected;
    if (flags & MSG_OOB)
        return tcp_read_urg(sk, to, len, flags);
    const bool peek = flags & MSG_PEEK;
    uint32_t peek_seq = sk->copied_seq;
    uint32_t* seq = peek ? &peek_seq : &sk->copied_seq;
    sk->inuse = 1;
    int copied = 0;
    int result = 0;
    while (len > 0) {
        if (copied && sk->urg_data && sk->urg_seq == *seq) {
            Koral_driverPrintf("read, read some, now at urg\n");
            break;
        }
        Found found = find_data(sk, *seq, peek);
        sk_buff* skb = found.skb;
        if (!skb) {
            if (!copied)
                result = nothing_read(sk);
            break;
        }
        if (!found.fin) {
            uint32_t offset = found.offset;
            ++skb->users;
            uint32_t used = skb->len - offset;
            if (used > uint32_t(len))
                used = uint32_t(len);
            if (sk->urg_data) {
                uint32_t u = sk->urg_seq - *seq;
                if (u < used) {
                    if (u == 0) {
                        if (!sk->urginline) {
                            ++*seq;
                            ++offset;
                            --used;
                        }
                    } else {
                        used = u;
                    }
                }
            }
            *seq += used;
            copy_payload(skb, offset, to, used);
            copied += int(used);
            len -= int(used);
            to += used;
            --skb->users;
            if (after(sk->copied_seq, sk->urg_seq))
                sk->urg_data = 0;
            if (used + offset < skb->len)
                continue;
            if (!skb->h.th->fin) {
                if (!peek)
                    skb->used = 1;
                continue;
            }
        }
        // The end of the stream.
        ++*seq;
        if (!peek) {
            skb->used = 1;
            sk->shutdown |= RCV_SHUTDOWN;
        }
        break;
    }
    cleanup_rbuf(sk);
    release_sock(sk);
    return copied ? copied : result;
}

int tcp_read_urg(sock* sk, unsigned char* to, int, unsigned flags) {
    if (sk->urginline || !sk->urg_data || sk->urg_data == URG_BYTE_READ)
        return -osErrInvalid;
    if (sk->err)
        return tcp_take_error(sk);
    int end = stream_end(sk, sk->state == TCP_CLOSE || sk->done);
    if (end != 1)
        return end;
    sk->inuse = 1;
    if (sk->urg_data & URG_BYTE_VALID) {
        *to = uint8_t(sk->urg_data);
        if (!(flags & MSG_PEEK))
            sk->urg_data = URG_BYTE_READ;
        release_sock(sk);
        return 1;
    }
    release_sock(sk);
    return -osErrWouldBlock;
}

int tcp_recvfrom(sock* sk, unsigned char* to, int len, int nonblock, unsigned flags, void* usin, int* addr_len) {
    // At most the caller's length of the address is written; the full
    // length is reported.
    size_t room = sizeof(sockaddr_in);
    if (addr_len) {
        room = *addr_len < 0 ? 0 : size_t(*addr_len) < room ? size_t(*addr_len) : room;
        *addr_len = sizeof(sockaddr_in);
    }
    int result = tcp_read(sk, to, len, nonblock, flags);
    if (result < 0 || !usin)
        return result;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = sk->dummy_th.dest;
    sin.sin_addr = sk->daddr;
    memcpy(usin, &sin, room);
    return result;
}
