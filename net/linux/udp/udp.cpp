// UDP: one buffer chain per datagram sent behind IP's header, checksums
// along the chain, delivery to one sock or a copy to every sock of a
// broadcast or multicast port, and ICMP's errors.
#include "net/linux/include/udp.h"
#include <string.h>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/icmp.h"
#include "net/linux/include/ip.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/protocol.h"
#include "net/linux/include/route.h"
#include "net/linux/include/sock.h"
#include "net/linux/ip/ip_internal.h"
#include "prom/driverapi/KoralDriverApi.h"

// Carries datagrams between socks and IP. Going out, udp_write and udp_sendto settle the
// destination and udp_send builds the buffer, header and checksum and passes it to IP. Coming in,
// udp_rcv checks length and checksum, then gives the buffer to one sock through udp_deliver, or
// through deliverToAll when the address isn't the host's own. udp_err turns ICMP's reports into
// sock errors. udp_prot ties this together: it is the table of operations and also holds the sock
// lists that receiving searches.
udp_mib udp_statistics;

namespace {

constexpr unsigned MSG_DONTROUTE = 4;
constexpr int UDP_HLEN = sizeof(udphdr);

bool isMulticast(uint32_t addr) { return (addr & 0xF0) == 0xE0; }

// The pseudo header's part of the sum: addresses, protocol and length as
// they lie in memory.
uint32_t pseudoSum(uint32_t saddr, uint32_t daddr, int len) {
    // The result is left unfolded; six 16-bit values can't overflow 32 bits. Summing the words as
    // they lie in memory works because a carry-around sum doesn't depend on byte order, so the
    // checksum is stored without swapping.
    return (saddr & 0xFFFF) + (saddr >> 16) + (daddr & 0xFFFF) + (daddr >> 16) + net16(IPPROTO_UDP_NUMBER) +
           net16(uint16_t(len));
}

void udp_send_check(udphdr* uh, uint32_t saddr, uint32_t daddr, int len, sock* sk, sk_buff* skb) {
    uh->check = 0;
    if (sk && sk->no_check)
        return;
    // The header was copied into the chain; the sum is written there too.
    auto* where = reinterpret_cast<unsigned char*>(uh);
    bool complete = false;
    uint16_t sum = ip_chain_fold(skb, where, len, pseudoSum(saddr, daddr, len), &complete);
    // A computed 0 goes out as 0xFFFF, its equal in this arithmetic, because 0 in the field means
    // no checksum.
    uh->check = sum ? sum : 0xFFFF;
}

int udp_send(sock* sk, sockaddr_in* sin, const unsigned char* from, int len, unsigned flags) {
    if (len > 65535)
        return -14;
    int err = 0;
    sk_buff* skb = datagram_send_skb(sk, len, &err);
    if (!skb)
        return err;
    skb->localroute = uint8_t((flags & MSG_DONTROUTE) | sk->localroute);
    int ttl = isMulticast(sin->sin_addr) ? sk->ip_mc_ttl : sk->ip_ttl;
    // A sock bound to a group sends from its interface's address (a group
    // is never a source) and stays bound to the group.
    uint32_t bound = sk->saddr;
    bool group = isMulticast(bound);
    device* dev = nullptr;
    int tmp = ip_build_header(skb, group ? 0 : bound, sin->sin_addr, &dev, IPPROTO_UDP_NUMBER, sk->opt,
                              int(skb->mem_len), sk->ip_tos, ttl, len + UDP_HLEN);
    // Done before the error check, so a failed send keeps the group binding too.
    if (group)
        sk->saddr = bound;
    if (tmp < 0) {
        kfree_skb(skb, 0);
        if (tmp == -6)
            dev_callback(sk, len);
        return tmp;
    }
    unsigned char* at = skb->msgbuf->data + tmp;
    udphdr uh = {sk->dummy_th.source, sin->sin_port, net16(uint16_t(len + UDP_HLEN)), 0};
    memcpy(at, &uh, sizeof uh);
    mem2skb(at + UDP_HLEN, skb, from, unsigned(len));
    // `tmp` is the size of the headers built so far, so the length covers them, the UDP header and
    // the data.
    skb->len = uint32_t(tmp + len + UDP_HLEN);
    auto* header = reinterpret_cast<udphdr*>(at);
    udp_send_check(header, skb->saddr, sin->sin_addr, len + UDP_HLEN, sk, skb);
    ++udp_statistics.UdpOutDatagrams;
    ip_queue_xmit(sk, dev, skb, 1);
    return len;
}

// Marks the sock in use for the whole send; net_timer puts its work off while it sees that mark. A
// destination that fails the check returns before the sock is taken.
int udp_sendto(sock* sk, const unsigned char* from, int len, int, unsigned flags, const void* usin, int addr_len) {
    if (flags & ~MSG_DONTROUTE)
        return -14;
    sockaddr_in sin;
    if (int err = datagram_destination(sk, usin, addr_len, true, &sin))
        return err;
    sk->inuse = 1;
    int result = udp_send(sk, &sin, from, len, flags);
    release_sock(sk);
    return result;
}

int udp_write(sock* sk, const unsigned char* from, int len, int noblock, unsigned flags) {
    // Without an address, datagram_destination falls back on the connected peer, and the call
    // fails with -14 if there is none.
    return udp_sendto(sk, from, len, noblock, flags, nullptr, 0);
}

int udp_ioctl(sock*, int, unsigned long) { return -14; }

int udp_recvfrom(sock* sk, unsigned char* to, int len, int, unsigned flags, void* usin, int* addr_len) {
    return datagram_recvfrom(sk, to, len, flags, usin, addr_len, UDP_HLEN);
}

void udp_close(sock* sk, int) {
    sk->inuse = 1;
    sk->state = TCP_CLOSE;
    if (sk->dead) {
        Koral_driverPrintf("destroying socket from udp_close\n");
        destroy_sock(sk);
        // The sock may be freed by now, so release_sock must not follow.
        return;
    }
    release_sock(sk);
}

void drop(sk_buff* skb) {
    skb->sk = nullptr;
    skb->free = FREE_AFTER;
    kfree_skb(skb, 1);
}

int udp_deliver(sock* sk, sk_buff* skb, device* dev, uint32_t saddr, uint32_t daddr, int ulen) {
    skb->sk = sk;
    skb->dev = dev;
    skb->len = uint32_t(ulen - UDP_HLEN);
    // The addresses are swapped on purpose: seen from this host, the sender is the far end and the
    // datagram's destination is the local one.
    skb->daddr = saddr;
    skb->saddr = daddr;
    skb->free = FREE_AFTER;
    if (sock_queue_rcv_skb(sk, skb) < 0) {
        ++udp_statistics.UdpInErrors;
        // udp_rcv counted the datagram as delivered before a sock had accepted it; a refusal turns
        // that into a discard.
        --ip_statistics.IpInDelivers;
        ++ip_statistics.IpInDiscards;
        drop(skb);
    } else {
        ++udp_statistics.UdpInDatagrams;
    }
    release_sock(sk);
    return 0;
}

// A copy to every matching sock, the received buffer to the last. Each
// sock is held while the one before it reads, so a reader that closes the
// next sock leaves it in place for the walk; a sock closed that way is
// skipped.
void deliverToAll(sk_buff* skb, device* dev, const udphdr& uh, uint32_t saddr, uint32_t daddr, int ulen) {
    sock* chain = udp_prot.sock_array[net16(uh.dest) & (SOCK_ARRAY_SIZE - 1)];
    sock* sk = get_sock_mcast(chain, uh.dest, saddr, uh.source, daddr);
    if (sk)
        sock_hold_delivery(sk);
    while (sk) {
        // Looked up before the current sock reads, because it decides whether that sock gets a
        // clone or, as the last, the buffer itself.
        sock* next = get_sock_mcast(sk->next, uh.dest, saddr, uh.source, daddr);
        if (next)
            sock_hold_delivery(next);
        sk_buff* copy = next ? skb_clone(skb) : skb;
        // If no clone can be made, this sock goes without and the walk continues.
        if (copy) {
            udp_deliver(sk, copy, dev, saddr, daddr, ulen);
            if (!next)
                skb = nullptr;
        }
        sock_end_delivery(sk);
        while (next) {
            // The search starts at `next` itself, so any other result means it no longer matches.
            // With A, B and C on the port and A closing B, `live` is C; C is held before B is let
            // go, and then gets the buffer.
            sock* live = get_sock_mcast(next, uh.dest, saddr, uh.source, daddr);
            if (live == next)
                break;
            if (live)
                sock_hold_delivery(live);
            sock_end_delivery(next);
            next = live;
        }
        sk = next;
    }
    // Still ours if no sock matched, or if the last one was closed after its predecessor had
    // already been given a clone.
    if (skb)
        drop(skb);
}

}  // namespace

int udp_rcv(sk_buff* skb, device* dev, options*, uint32_t daddr, unsigned short len, uint32_t saddr, int,
            inet_protocol*) {
    int addrClass = daddr == dev->pa_addr ? IS_MYADDR : ip_chk_addr(daddr);
    ++ip_statistics.IpInDelivers;
    // Zeroed so that a datagram too short for a header reports length 0, such as 0/5 for 5 bytes.
    udphdr uh{};
    if (len >= UDP_HLEN)
        memcpy(&uh, skb->h.raw, sizeof uh);
    int ulen = net16(uh.len);
    // For 28 bytes from IP, lengths 8 to 28 pass, while 7 and 29 are refused. A smaller length
    // than IP's is allowed, and udp_deliver cuts the data to it.
    if (len < UDP_HLEN || ulen > len || ulen < UDP_HLEN) {
        Koral_driverPrintf("UDP: short packet: %d/%d\n", ulen, int(len));
        ++udp_statistics.UdpInErrors;
        drop(skb);
        return 0;
    }
    if (uh.check) {
        bool complete = false;
        uint16_t sum = ip_chain_fold(skb, skb->h.raw, len, pseudoSum(saddr, daddr, len), &complete);
        if (sum != 0 || !complete) {
            Koral_driverPrintf("UDP: bad checksum. From %08lX:%d to %08lX:%d ulen %d\n",
                               (unsigned long)net32(saddr), int(net16(uh.source)), (unsigned long)net32(daddr),
                               int(net16(uh.dest)), ulen);
            ++udp_statistics.UdpInErrors;
            drop(skb);
            return 0;
        }
    }
    if (addrClass != IS_MYADDR) {
        deliverToAll(skb, dev, uh, saddr, daddr, ulen);
        return 0;
    }
    sock* sk = get_sock(&udp_prot, uh.dest, saddr, uh.source, daddr);
    if (!sk) {
        ++udp_statistics.UdpNoPorts;
        // Sent before the drop, since the answer is made from the received buffer.
        icmp_send(skb, ICMP_DEST_UNREACH, 3, 0, dev);
        drop(skb);
        return 0;
    }
    return udp_deliver(sk, skb, dev, saddr, daddr, ulen);
}

int udp_connect(sock* sk, const void* usin, int addr_len) {
    sockaddr_in sin;
    if (!usin || addr_len < int(sizeof sin))
        return -14;
    memcpy(&sin, usin, sizeof sin);
    if (sin.sin_family && sin.sin_family != AF_INET)
        return -48;
    // Address 0 stands for this host.
    if (!sin.sin_addr)
        sin.sin_addr = ip_my_addr();
    if (!sk->broadcast && ip_chk_addr(sin.sin_addr) == IS_BROADCAST)
        return -9;
    uint32_t source = 0;
    // The route also supplies the local address, so the sock's fields are changed only after every
    // check has passed.
    if (!ip_rt_route(sin.sin_addr, nullptr, &source))
        return -52;
    sk->saddr = source;
    sk->daddr = sin.sin_addr;
    sk->dummy_th.dest = sin.sin_port;
    sk->state = TCP_ESTABLISHED;
    return 0;
}

void udp_err(int err, int, unsigned char* header, uint32_t daddr, uint32_t saddr, inet_protocol*) {
    auto* iph = reinterpret_cast<iphdr*>(header);
    udphdr uh;
    memcpy(&uh, header + iph->ihl * 4, sizeof uh);
    // The quoted header is from a datagram sent by this host, so its source port is the local one
    // and its destination the peer's, the reverse of udp_rcv.
    sock* sk = get_sock(&udp_prot, uh.source, daddr, uh.dest, saddr);
    if (!sk)
        return;
    icmp_sock_error(sk, err, true);
}

// Filled by position, so the entries must keep the order in which proto declares them. The empty
// braces are the sock lists, which start with no socks.
proto udp_prot = {sock_wmalloc, sock_rmalloc, sock_wfree, sock_rfree, sock_rspace, sock_wspace, udp_close,
                  udp_write, udp_sendto, udp_recvfrom, nullptr, udp_connect, nullptr, ip_queue_xmit, nullptr,
                  nullptr, nullptr, nullptr, datagram_select, udp_ioctl, nullptr, nullptr, ip_proto_setsockopt,
                  ip_proto_getsockopt, 128, 0, {}, "UDP", 0, 0};
