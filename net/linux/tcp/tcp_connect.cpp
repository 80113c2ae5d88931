// TCP's active open: the SYN with this side's MSS option; the handshake
// completes in segment input, retransmission and the give-up in the
// retransmission timer.
#include <string.h>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/ip.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/route.h"
#include "net/linux/include/tcp.h"
#include "net/linux/include/tcp_calls.h"
#include "net/linux/tcp/tcp_segment.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {

// Opens a connection from this side: tcp_connect checks the address, picks sequence numbers,
// builds one SYN and sends it with the write timer armed. The order of steps matters. Headers are
// built before the keyed part of the sequence is added, since that depends on the source address;
// choose_mtu needs the route and output device; and the checksum is taken once header and option
// are complete.
constexpr int SYN_TCP_BYTES = 24;  // header and MSS option
constexpr uint8_t SYN_WINDOW[2] = {0x02, 0x00};

// This side's segment limit: TCP_MAXSEG, the route's device or the default,
// at least the smallest, at most what the output device carries.
uint16_t choose_mtu(const sock* sk, const rtable* rt, const device* out) {
    long mtu = TCP_DEFAULT_MSS;
    if (sk->user_mss)
        mtu = sk->user_mss;
    else if (rt && rt->rt_dev)
        mtu = long(rt->rt_dev->mtu) - TCP_HEADERS;
    // The floor is applied before the device limit, so the output device has the last word even
    // below the minimum.
    if (mtu < TCP_MIN_WINDOW)
        mtu = TCP_MIN_WINDOW;
    if (out && mtu > long(out->mtu) - TCP_HEADERS)
        mtu = long(out->mtu) - TCP_HEADERS;
    return uint16_t(mtu);
}

}  // namespace

int tcp_connect(sock* sk, const void* usin, int addr_len) {
    if (sk->state != TCP_CLOSE)
        return -osErrAlreadyConnected;
    if (sk->daddr)
        return -osErrInvalid;
    // Only the first 8 bytes are read: family, port and address. A family of 0 is accepted as well
    // as AF_INET, and address 0 means this host.
    if (addr_len < 8 || !usin)
        return -osErrInvalid;
    sockaddr_in sin{};
    memcpy(&sin, usin, 8);
    if (sin.sin_family != 0 && sin.sin_family != AF_INET)
        return -osErrFamilyNotSupported;
    uint32_t daddr = sin.sin_addr ? sin.sin_addr : ip_my_addr();
    int kind = ip_chk_addr(daddr);
    if (kind == IS_BROADCAST || kind == IS_MULTICAST)
        return -osErrNetworkUnreachable;

    sk->inuse = 1;
    sk->daddr = daddr;
    sk->write_seq = tcp_next_iss();
    sk->window_seq = sk->write_seq;
    // Starting one below write_seq makes the acknowledgement of the SYN count as an advance in
    // tcp_ack_in.
    sk->rcv_ack_seq = sk->write_seq - 1;
    sk->err = 0;
    sk->dummy_th.dest = sin.sin_port;
    release_sock(sk);

    sk_buff* buff = sk->prot->wmalloc(sk, TCP_SYN_SIZE, 0, 0);
    if (!buff)
        return -osErrNoMemory;
    sk->inuse = 1;
    buff->sk = sk;
    buff->free = FREE_KEEP;
    buff->localroute = sk->localroute;
    rtable* rt = ip_rt_route(sk->daddr, nullptr, nullptr);
    device* dev = nullptr;
    int tmp = sk->prot->build_header(buff, sk->saddr, sk->daddr, &dev, IPPROTO_TCP, nullptr, TCP_SYN_SIZE,
                                     sk->ip_tos, sk->ip_ttl, SYN_TCP_BYTES);
    // A negative result means no headers could be built; otherwise tmp is their length and so the
    // offset of the TCP header.
    if (tmp < 0) {
        buff->free = FREE_AFTER;
        kfree_skb(buff, 0);
        release_sock(sk);
        return -osErrNetworkUnreachable;
    }

    // The keyed part of the initial sequence takes the source address the
    // headers were built with.
    uint32_t keyed = tcp_iss_offset(sk->saddr, sk->dummy_th.source, sk->daddr, sk->dummy_th.dest);
    // All three numbers move by the same amount, which keeps the distances set above.
    sk->write_seq += keyed;
    sk->window_seq += keyed;
    sk->rcv_ack_seq += keyed;

    buff->len = uint32_t(tmp) + SYN_TCP_BYTES;
    buff->dev = dev;
    auto* t1 = reinterpret_cast<tcphdr*>(buff->msgbuf->data + tmp);
    buff->h.th = t1;
    memcpy(t1, &sk->dummy_th, sizeof(tcphdr));
    // The SYN takes up one sequence number: with write_seq 5000, seq is 5000 while end_seq and
    // sent_seq become 5001.
    buff->seq = sk->write_seq++;
    t1->seq = net32(buff->seq);
    sk->sent_seq = sk->write_seq;
    buff->end_seq = sk->write_seq;
    // The header was copied from dummy_th, so its flags are cleared before SYN alone is set.
    tcp_clear_flags(t1);
    t1->syn = 1;
    memcpy(&t1->window, SYN_WINDOW, 2);
    t1->urg_ptr = 0;
    // Six 32-bit words make 24 bytes: the 20-byte header and the 4-byte option.
    t1->doff = 6;

    sk->window_clamp = rt && (rt->rt_flags & RTF_WINDOW) ? rt->rt_window : 0;
    sk->mtu = choose_mtu(sk, rt, dev);
    auto* option = reinterpret_cast<unsigned char*>(t1 + 1);
    // Kind 2 and length 4 mark the maximum segment size option; the value follows high byte first,
    // so 1460 is sent as 5 and 180.
    option[0] = 2;
    option[1] = 4;
    option[2] = uint8_t(sk->mtu >> 8);
    option[3] = uint8_t(sk->mtu);
    tcp_send_check(t1, sk->saddr, sk->daddr, SYN_TCP_BYTES, buff);

    tcp_cache_zap();
    // State and timer are set before sending, so a quick reply already finds the socket in
    // SYN_SENT.
    tcp_change_state(sk, TCP_SYN_SENT);
    sk->rto = TCP_RTO_INIT;
    reset_xmit_timer(sk, TMR_WRITE, TCP_RTO_INIT);
    sk->retransmits = 0;
    sk->prot->queue_xmit(sk, dev, buff, 0);
    reset_xmit_timer(sk, TMR_WRITE, long(sk->rto));
    ++tcp_statistics.TcpActiveOpens;
    ++tcp_statistics.TcpOutSegs;
    release_sock(sk);
    return 0;
}
