// IP input: header checks, delivery to raw sockets and the transports,
// forwarding, and the layer's start-up.
#include <string.h>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/protocol.h"
#include "net/linux/include/route.h"
#include "net/linux/include/sock.h"
#include "net/linux/ip/ip_internal.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// Takes IP datagrams in from the device layer, keeps those meant for this host and passes the rest
// to the forwarder. ip_rcv, registered by ip_init, checks the header, classes the destination and
// gathers fragments; deliver then serves raw sockets and protocol handlers. Ownership moves with
// the buffer: a path that does not pass it on has to drop it, while ip_forward sends a copy and
// leaves the original to ip_rcv. Datagrams with options share the single record `opt`, so its
// contents last only until the next such datagram.
options opt;

packet_type ip_packet_type = {net16(ETH_P_IP), nullptr, ip_rcv, nullptr, nullptr, nullptr};
notifier_block ip_rt_notifier = {ip_rt_event, nullptr, 0};

void drop(sk_buff* skb) {
    skb->free = FREE_AFTER;
    kfree_skb(skb, 1);
}

bool badHeader(sk_buff* skb, const iphdr* iph) {
    int hlen = iph->ihl * 4;
    unsigned total = net16(iph->tot_len);
    // A frame longer than its datagram passes, since Ethernet pads short ones: 46 bytes may carry
    // a 40-byte datagram, and ip_rcv then cuts the length to 40. A datagram that claims more than
    // the frame holds is refused.
    if (skb->len < 20 || iph->ihl < 5 || iph->version != 4 || total > skb->len || total < unsigned(hlen))
        return true;
    return ip_fast_csum(reinterpret_cast<const unsigned char*>(iph), hlen) != 0;
}

void deliver(sk_buff* skb, device* dev, iphdr* iph, options* optp, int addrClass) {
    skb->ip_hdr = iph;
    int hlen = iph->ihl * 4;
    skb->h.raw = reinterpret_cast<unsigned char*>(iph) + hlen;
    uint8_t protocol = iph->protocol;
    uint32_t saddr = iph->saddr, daddr = iph->daddr;
    unsigned short len = uint16_t(net16(iph->tot_len) - hlen);

    // Every raw match but the last reads a copy, held for its delivery; the
    // walk goes on from it afterwards, so a reader that closes its own socket
    // or a later one leaves the walk on live, listed records. The last match
    // gets the datagram itself once the protocols have had theirs.
    sock* raw_sk = raw_prot.sock_array[protocol & (SOCK_ARRAY_SIZE - 1)];
    if (raw_sk)
        raw_sk = get_sock_raw(raw_sk, protocol, saddr, daddr);
    bool rawCopies = false;
    while (raw_sk && get_sock_raw(raw_sk->next, protocol, saddr, daddr)) {
        sock_hold_delivery(raw_sk);
        if (sk_buff* clone = skb_clone(skb)) {
            rawCopies = true;
            raw_rcv(raw_sk, clone, dev, saddr, daddr);
        }
        // Looked up afresh, because raw_rcv may have changed the list since the loop condition
        // found its match.
        sock* next = get_sock_raw(raw_sk->next, protocol, saddr, daddr);
        sock_end_delivery(raw_sk);
        raw_sk = next;
    }

    bool taken = false;
    for (inet_protocol* p = inet_protos[protocol & (MAX_INET_PROTOS - 1)]; p;) {
        inet_protocol* next = p->next;
        if (p->protocol == protocol) {
            sk_buff* skb2 = skb;
            // The handler takes over what it is given, so the original goes only to an entry not
            // marked for copying, and only when no raw socket is still waiting for it.
            if (p->copy || raw_sk)
                skb2 = skb_clone(skb);
            if (skb2) {
                taken = true;
                p->handler(skb2, dev, optp, daddr, len, saddr, 0, p);
            }
        }
        p = next;
    }
    if (raw_sk) {
        sock_hold_delivery(raw_sk);
        raw_rcv(raw_sk, skb, dev, saddr, daddr);
        sock_end_delivery(raw_sk);
        return;
    }
    if (taken)
        return;
    if (rawCopies) {
        drop(skb);  // the raw sockets that took copies were the datagram's readers
        return;
    }
    ++ip_statistics.IpInUnknownProtos;
    // Type 3 code 2 is "protocol unreachable". It is withheld for broadcast and multicast, where
    // every host that heard the datagram might answer.
    if (addrClass != IS_BROADCAST && addrClass != IS_MULTICAST)
        icmp_send(skb, 3, 2, 0, dev);
    drop(skb);
}

}  // namespace

int ip_rcv(sk_buff* skb, device* dev, packet_type*) {
    ++ip_statistics.IpInReceives;
    auto* iph = reinterpret_cast<iphdr*>(skb->h.raw);
    if (badHeader(skb, iph)) {
        Koral_driverPrintf("IP: FEL FEL FEL\n");
        Koral_driverPrintf("   len=%d, ihl=%x, version=%x\n", int(skb->len), unsigned(iph->ihl),
                           unsigned(iph->version));
        ++ip_statistics.IpInHdrErrors;
        drop(skb);
        return 0;
    }
    skb->len = net16(iph->tot_len);
    options* optp = nullptr;
    if (iph->ihl > 5) {
        do_options(iph, &opt);
        optp = &opt;
    }
    // Value 1 says more fragments follow, value 2 that this piece does not start the datagram: the
    // first piece has 1, a middle one 3, the last 2 and a whole datagram 0.
    int is_frag = 0;
    if (iph->frag_off & net16(IP_MF))
        is_frag |= 1;
    if (iph->frag_off & net16(IP_OFFSET))
        is_frag |= 2;
    int addrClass = IS_MYADDR;
    if (iph->daddr != dev->pa_addr) {
        addrClass = ip_chk_addr(iph->daddr);
        if (!addrClass) {
            // A frame that came as a link-level broadcast or multicast is not forwarded, or
            // several hosts could each send it on.
            if (skb->pkt_type == PACKET_HOST)
                ip_forward(skb, dev, is_frag);
            drop(skb);
            return 0;
        }
        if (addrClass == IS_MULTICAST && !(dev->flags & IFF_LOOPBACK) && !ip_mc_member(dev, iph->daddr)) {
            drop(skb);
            return 0;
        }
    }
    if (is_frag) {
        // On null there is nothing to deliver now, and the fragment is ip_defrag's concern, so it
        // is not dropped here.
        skb = ip_defrag(iph, skb, dev);
        if (!skb)
            return 0;
        iph = reinterpret_cast<iphdr*>(skb->h.raw);
    }
    deliver(skb, dev, iph, optp, addrClass);
    return 0;
}

void ip_forward(sk_buff* skb, device* dev, int is_frag) {
    auto* iph = reinterpret_cast<iphdr*>(skb->h.raw);
    if (iph->ttl <= 1) {
        icmp_send(skb, 11, 0, 0, dev);
        Koral_driverPrintf("ipforward: returning cause ttl got low\n");
        return;
    }
    --iph->ttl;
    // The header sum covers the ttl, so it has to be redone before the header is copied for
    // sending.
    ip_send_check(iph);
    rtable* rt = ip_rt_route(iph->daddr, nullptr, nullptr);
    if (!rt) {
        icmp_send(skb, 3, 0, 0, dev);
        Koral_driverPrintf("ipforward: returning cause no route to %x\n", unsigned(iph->daddr));
        return;
    }
    uint32_t raddr = iph->daddr;
    if (rt->rt_flags & RTF_GATEWAY) {
        raddr = rt->rt_gateway;
        // The gateway needs a route of its own, as that route names the device to send on; `raddr`
        // ends up as the next hop, while the header keeps the final destination.
        rt = ip_rt_route(raddr, nullptr, nullptr);
        if (!rt) {
            icmp_send(skb, 3, 1, 0, dev);
            Koral_driverPrintf("ipforward: returning cause  gw-gwroute for %x\n", unsigned(iph->daddr));
            return;
        }
        if (rt->rt_gateway)
            raddr = rt->rt_gateway;
    }
    device* out = rt->rt_dev;
    if (out == dev) {
        icmp_send(skb, 5, 1, raddr, dev);
        Koral_driverPrintf("ipforward: 2 returning cause indev == outdev\n");
        return;
    }
    if (!(out->flags & IFF_UP)) {
        Koral_driverPrintf("ipforward: returning cause outdev is down\n");
        return;
    }
    sk_buff* copy = alloc_skb();
    if (!copy) {
        Koral_driverPrintf("\nIP: No memory available for IP forward\n");
        return;
    }
    copy->free = FREE_AFTER;
    int len = net16(iph->tot_len);
    int hh = out->hard_header_len;
    int hlen = iph->ihl * 4;
    // Too big for the outgoing interface: a chain as the header builder
    // makes one, so that every fragment leaves from its own buffer.
    int room = ip_chain_room(out, hlen);
    bool chained = len > out->mtu;
    // For 1500 bytes with a 20-byte header going out on an mtu of 576, room is 552: the first
    // buffer takes 20 + 552 bytes and the remaining 928 go into buffers of 552 and 376.
    copy->msgbuf = dev_allocate(hh + (chained ? hlen + room : len));
    if (copy->msgbuf)
        copy->msgbuf->next = nullptr;
    if (!copy->msgbuf || (chained && ip_chain_rest(copy->msgbuf, out, hlen, len - hlen - room) < 0)) {
        Koral_driverPrintf("\nIP: No devbuf  memory available for IP forward\n");
        kfree_skb(copy, 1);
        return;
    }
    copy->len = uint32_t(hh + len);
    mem2skb(copy->msgbuf->data + hh, copy, reinterpret_cast<unsigned char*>(iph), unsigned(len));
    ip_send(copy, raddr, len, out, out->pa_addr);
    copy->dev = out;
    ++ip_statistics.IpForwDatagrams;
    if (chained) {
        ip_fragment(nullptr, copy, out, is_frag);
        Koral_driverPrintf("ipforward: fragmenting\n");
        return;
    }
    // Type of service picks the queue: 0x10 gives 0, else 0x08 gives 2, and anything else the
    // middle value 1.
    dev_queue_xmit(copy, out, (iph->tos & 0x10) ? 0 : (iph->tos & 0x08) ? 2 : 1);
}

int do_options(iphdr*, options* o) {
    memset(o, 0, sizeof *o);
    return 0;
}

int ip_ioctl(sock*, int, unsigned long) { return -14; }
void ip_route_check(uint32_t) {}

int ip_rt_event(unsigned long event, void* ptr) {
    // Routes through a device that went down are removed, so later lookups do not choose it.
    if (event == NETDEV_DOWN)
        ip_rt_flush(static_cast<device*>(ptr));
    return 0;
}

void ip_init() {
    ipqueue = nullptr;
    qpCount = 0;
    dev_add_pack(&ip_packet_type);
    register_netdevice_notifier(&ip_rt_notifier);
    ip_rt_init();
    skb_init();
    ip_igmp_init();
}
