// Raw IP sockets: datagrams of one protocol number sent behind a header IP
// builds (or the sender's own for protocol 255), received with their IP
// header.
#include <string.h>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/icmp.h"
#include "net/linux/include/ip.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/protocol.h"
#include "net/linux/include/sock.h"
#include "net/linux/include/udp.h"

namespace {

// Sends and receives whole IP datagrams for raw sockets through the functions listed in raw_prot.
// A send resolves the destination, gets a buffer, has the headers built, copies the caller's bytes
// behind them and queues the result for the device. On arrival raw_rcv rewinds the buffer to its
// IP header and puts it on the socket's queue, from which raw_recvfrom reads.
constexpr unsigned MSG_OOB = 1;
constexpr unsigned MSG_DONTROUTE = 4;

int raw_sendto(sock* sk, const unsigned char* from, int len, int, unsigned flags, const void* usin, int addr_len) {
    if (flags & MSG_OOB)
        return -46;
    if (flags != 0 && flags != MSG_DONTROUTE)
        return -14;
    sockaddr_in sin;
    if (int err = datagram_destination(sk, usin, addr_len, false, &sin))
        return err;
    int err = 0;
    sk_buff* skb = datagram_send_skb(sk, len, &err);
    if (!skb)
        return err;
    device* dev = nullptr;
    // A result of 0 or more is the offset at which the caller's bytes start; a negative one is an
    // error, and the buffer is freed here.
    int tmp = ip_build_header(skb, sk->saddr, sin.sin_addr, &dev, sk->protocol, nullptr, len, sk->ip_tos,
                              sk->ip_ttl, len);
    if (tmp < 0) {
        kfree_skb(skb, 0);
        if (tmp == -6)
            dev_callback(sk, len);
        release_sock(sk);
        return tmp;
    }
    mem2skb(skb->msgbuf->data + tmp, skb, from, unsigned(len));
    // For protocol 255 the caller's bytes begin with an IP header. Its source address, at offset
    // 12, is replaced by the socket's own.
    if (sk->protocol == IPPROTO_RAW)
        memcpy(skb->msgbuf->data + tmp + 12, &sk->saddr, 4);
    skb->len = uint32_t(tmp + len);
    ip_queue_xmit(sk, dev, skb, 1);
    release_sock(sk);
    return len;
}

int raw_write(sock* sk, const unsigned char* from, int len, int noblock, unsigned flags) {
    // Without an address the destination is left to datagram_destination.
    return raw_sendto(sk, from, len, noblock, flags, nullptr, 0);
}

int raw_recvfrom(sock* sk, unsigned char* to, int len, int, unsigned flags, void* usin, int* addr_len) {
    if (flags & MSG_OOB)
        return -46;
    if (sk->shutdown & RCV_SHUTDOWN)
        return 0;
    return datagram_recvfrom(sk, to, len, flags, usin, addr_len, 0);
}

void raw_close(sock* sk, int) { sk->state = TCP_CLOSE; }
int raw_init(sock*) { return 0; }

}  // namespace

int raw_rcv(sock* sk, sk_buff* skb, device*, uint32_t saddr, uint32_t) {
    skb->sk = sk;
    // tot_len counts header and data, which fits h.raw being set back to the header: 20 header
    // bytes and 8 data bytes give a length of 28.
    skb->len = net16(skb->ip_hdr->tot_len);
    skb->h.raw = reinterpret_cast<unsigned char*>(skb->ip_hdr);
    skb->daddr = saddr;
    skb->free = FREE_AFTER;
    if (sock_queue_rcv_skb(sk, skb) < 0) {
        ++ip_statistics.IpInDiscards;
        // The socket did not take the buffer, so the link to it is cut before the buffer is freed.
        skb->sk = nullptr;
        kfree_skb(skb, 1);
    } else {
        ++ip_statistics.IpInDelivers;
    }
    release_sock(sk);
    return 0;
}

// Errors for a raw sock hung on a protocol entry (no entry carries one yet).
void raw_err(int err, int, unsigned char*, uint32_t, uint32_t, inet_protocol* protocol) {
    auto* sk = static_cast<sock*>(protocol ? protocol->data : nullptr);
    if (!sk)
        return;
    icmp_sock_error(sk, err, false);
}

// The slots are filled by position, so this list must follow the member order of proto.
proto raw_prot = {sock_wmalloc, sock_rmalloc, sock_wfree, sock_rfree, sock_rspace, sock_wspace, raw_close,
                  raw_write, raw_sendto, raw_recvfrom, nullptr, udp_connect, nullptr, ip_queue_xmit, nullptr,
                  nullptr, nullptr, nullptr, datagram_select, nullptr, raw_init, nullptr, ip_proto_setsockopt,
                  ip_proto_getsockopt, 128, 0, {}, "RAW", 0, 0};
