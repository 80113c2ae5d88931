/*
 * Lets socket code run against transports that do no networking. Calls made through the TCP, UDP
 * and RAW tables end in small functions that note the call, a length or a socket in the one shared
 * State, and that take some of their answers from it, so a test sets those fields before the call
 * and reads the records afterwards. That state outlives a test, so reset has to run before the
 * next one. The weak definitions give way at link time to a real transport, while queueDatagram
 * feeds the receive path that recvfrom_double drains.
 */
#include "net/linux/tests/StackDoubles.h"
#include <string.h>
#include <algorithm>
#include "net/linux/include/protocol.h"
#include "prom/driverapi/OsErrno.h"

namespace doubles {

State current;

void record(const std::string& call) { current.calls.push_back(call); }
namespace {
std::string name(sock* sk) { return sk->prot ? sk->prot->name : "?"; }

void close_double(sock* sk, int timeout) {
    record("close " + name(sk) + " " + std::to_string(timeout));
    // A TCP socket (protocol 6) keeps its state, since a TCP close still has its FIN exchange to
    // go through; the others are closed at once.
    if (sk->protocol != 6)
        sk->state = TCP_CLOSE;
}
int write_double(sock* sk, const unsigned char*, int len, int, unsigned) {
    sk->lastLen = uint32_t(len);
    current.writes.push_back(len);
    return len;
}
int sendto_double(sock* sk, const unsigned char* from, int len, int noblock, unsigned flags, const void*, int) {
    return write_double(sk, from, len, noblock, flags);
}
int recvfrom_double(sock* sk, unsigned char* to, int len, int, unsigned flags, void*, int*) {
    int err = 0;
    sk_buff* skb = skb_recv_datagram(sk, flags, &err);
    if (!skb)
        return err;
    // A datagram longer than the caller's room is cut and the count copied is returned: 10 bytes
    // read with len 4 answer 4.
    int copied = int(skb->len) < len ? int(skb->len) : len;
    skb_copy_datagram(skb, 0, to, copied);
    skb_free_datagram(skb);
    release_sock(sk);
    return copied;
}
int udp_connect_double(sock* sk, const void* usin, int) {
    sockaddr_in sin;
    // Copies a whole sockaddr_in whatever length the caller gave, so usin must point to that many
    // readable bytes; the copy also avoids any alignment demand on usin.
    memcpy(&sin, usin, sizeof sin);
    sk->daddr = sin.sin_addr;
    sk->dummy_th.dest = sin.sin_port;
    sk->state = TCP_ESTABLISHED;
    return 0;
}
int tcp_connect_double(sock* sk, const void* usin, int) {
    sockaddr_in sin;
    memcpy(&sin, usin, sizeof sin);
    sk->daddr = sin.sin_addr;
    sk->dummy_th.dest = sin.sin_port;
    sk->state = uint8_t(current.tcpConnectState);
    return 0;
}
int tcp_accept_double(sock*, sock** newsk) {
    // newsk is written on success alone, so a test that sets acceptResult to 0 must set acceptSock
    // too.
    if (current.acceptResult == 0)
        *newsk = current.acceptSock;
    return current.acceptResult;
}
void retransmit_double(sock* sk, int) {
    ++sk->retransmits;
    record("retransmit");
}
int raw_init_double(sock*) { return current.rawInitResult; }

// Initialisers are positional, so these must stay in the order of proto's leading fields.
#define GENERIC_BUFFER_OPS sock_wmalloc, sock_rmalloc, sock_wfree, sock_rfree, sock_rspace, sock_wspace

}  // namespace

State& state() { return current; }

// Sockets the old state pointed to are forgotten, not freed, and the count of buffers handed out
// restarts at 0.
void reset() { current = State{}; }

int buffersOut() { return current.handedOut; }

NetMsg* chain(const std::vector<unsigned>& lengths) {
    NetMsg* head = nullptr;
    // tail is the address of the link to fill next, so the first piece needs no special case and
    // an empty list answers nullptr.
    NetMsg** tail = &head;
    for (unsigned length : lengths) {
        NetMsg* msg = dev_allocate(int(length));
        *tail = msg;
        tail = &msg->next;
    }
    return head;
}

int queueDatagram(sock* sk, unsigned length, uint8_t seed) {
    sk_buff* skb = alloc_skb();
    skb->msgbuf = chain({length});
    for (unsigned i = 0; i < length; ++i)
        skb->msgbuf->data[i] = uint8_t(seed + i);
    skb->h.raw = skb->msgbuf->data;
    skb->len = length;
    skb->mem_len = length;
    skb->free = FREE_AFTER;
    // Once queued, the buffer belongs to the socket; when refused it is still ours and is freed
    // here.
    int result = sock_queue_rcv_skb(sk, skb);
    if (result)
        kfree_skb(skb, 1);
    return result;
}

}  // namespace doubles

using doubles::current;

// Transport tables. TCP's is weak: the programs that link the real TCP
// take its table, init and probe.
__attribute__((weak)) proto tcp_prot = {GENERIC_BUFFER_OPS, doubles::close_double, doubles::write_double, doubles::sendto_double,
                  doubles::recvfrom_double, nullptr, doubles::tcp_connect_double, doubles::tcp_accept_double,
                  nullptr, doubles::retransmit_double, nullptr, nullptr, nullptr, datagram_select, nullptr,
                  nullptr, nullptr, nullptr, nullptr, 128, 0, {}, "TCP", 0, 0};
// Not weak, unlike the TCP and RAW tables: a program cannot link a second strong udp_prot beside
// it.
proto udp_prot = {GENERIC_BUFFER_OPS, doubles::close_double, doubles::write_double, doubles::sendto_double,
                  doubles::recvfrom_double, nullptr, doubles::udp_connect_double, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, datagram_select, nullptr, nullptr, nullptr, nullptr, nullptr,
                  128, 0, {}, "UDP", 0, 0};

// Weak: the programs that link the real raw sockets take theirs.
__attribute__((weak)) proto raw_prot = {GENERIC_BUFFER_OPS, doubles::close_double, doubles::write_double, doubles::sendto_double,
                  doubles::recvfrom_double, nullptr, doubles::udp_connect_double, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, datagram_select, nullptr, doubles::raw_init_double, nullptr,
                  nullptr, nullptr, 128, 0, {}, "RAW", 0, 0};

// IP, ARP, routes, multicast and TCP.
__attribute__((weak)) void tcp_init() { doubles::record("tcp_init"); }
__attribute__((weak)) void tcp_send_probe0(sock* sk) { current.probes.push_back(sk); }

void configIP(void*) { ++current.configIpPosts; }
