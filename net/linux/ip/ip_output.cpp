// IP output: the header builder that preallocates one buffer per future
// fragment, the send path, the local loop and the fragmenter.
#include <string.h>
#include "net/linux/ip/ip_internal.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/route.h"
#include "net/linux/include/sock.h"
#include "prom/driverapi/KoralDriverApi.h"

// Builds, sends, loops back and splits outgoing IP datagrams. ip_build_header picks the device and
// source address and allocates a chain with one buffer per later fragment. ip_queue_xmit then
// completes length, id and checksum, which are not valid before it, and either sends the datagram
// whole or gives it to ip_fragment, which passes the pieces through ip_queue_xmit again. The front
// space ip_chain_rest leaves in later buffers is where ip_fragment puts the headers, so the two
// have to agree on its size.
ip_mib ip_statistics = {1, 64, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
uint16_t ip_id_count = 0;

namespace {

bool isMulticast(uint32_t addr) { return (addr & 0xF0) == 0xE0; }
bool isLoopbackNet(uint32_t addr) { return (addr & 0xFF) == 127; }

}  // namespace

// Payload bytes each buffer of a chain carries: the interface's room behind
// a header of `hlen` bytes, rounded down to 8 so every piece but the last
// leaves as a whole number of fragment units.
int ip_chain_room(device* dev, int hlen) { return (dev->mtu - hlen) & ~7; }

// Appends to `first` the buffers for `rest` further payload bytes: each holds
// at most the chain room, with room for the link and IP headers in front.
int ip_chain_rest(NetMsg* first, device* dev, int hlen, int rest) {
    // With an mtu of 1006 and a 20-byte header, 986 bytes are left and the room is 984.
    int room = ip_chain_room(dev, hlen);
    int front = dev->hard_header_len + hlen;
    NetMsg* tail = first;
    while (rest > 0) {
        int piece = rest < room ? rest : room;
        NetMsg* msg = dev->allocate(piece + front);
        // Buffers already appended stay linked to `first`, so whoever frees that chain frees them
        // too.
        if (!msg)
            return -6;
        msg->data += front;
        msg->len -= uint32_t(front);
        msg->next = nullptr;
        tail->next = msg;
        tail = msg;
        rest -= piece;
    }
    return 0;
}

uint16_t ip_fast_csum(const unsigned char* buff, int len) {
    uint32_t sum = 0;
    for (int i = 0; i + 1 < len; i += 2)
        sum += uint32_t(buff[i]) | uint32_t(buff[i + 1]) << 8;
    if (len & 1)
        sum += buff[len - 1];
    // Carries are added back in until none is left: 0x2FFFF becomes 0x10001 and then 0x0002. A
    // header summed with its correct check field gives 0xFFFF, so the function returns 0, which is
    // what badHeader tests.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void ip_send_check(iphdr* iph) {
    // The field is part of the summed bytes and has to be zero while the sum is taken.
    iph->check = 0;
    iph->check = ip_fast_csum(reinterpret_cast<unsigned char*>(iph), iph->ihl * 4);
}

// Writes the link header; ARP completes it later when the next hop is not
// known yet. Returns the link header length.
int ip_send(sk_buff* skb, uint32_t daddr, int len, device* dev, uint32_t) {
    int mac = dev->hard_header(skb->msgbuf->data, dev, ETH_P_IP, nullptr, nullptr, unsigned(len), skb);
    skb->arp = 1;
    // A negative length means the link address is still unknown: -14 is a 14-byte header to be
    // completed, so arp is cleared and the next hop is kept for the later lookup.
    if (mac < 0) {
        mac = -mac;
        skb->arp = 0;
        skb->raddr = daddr;
    }
    return mac;
}

int ip_build_header(sk_buff* skb, uint32_t saddr, uint32_t daddr, device** dev, int type, options*, int len,
                    int tos, int ttl, int udataLen) {
    sock* sk = skb->sk;
    if (isMulticast(daddr) && !*dev && sk && sk->ip_mc_name[0])
        *dev = dev_get(sk->ip_mc_name);
    uint32_t src = 0;
    rtable* rt = skb->localroute ? ip_rt_local(daddr, nullptr, &src) : ip_rt_route(daddr, nullptr, &src);
    if (!*dev) {
        if (!rt) {
            ++ip_statistics.IpOutNoRoutes;
            return -52;
        }
        *dev = rt->rt_dev;
    }
    device* d = *dev;
    // A device chosen beforehand works even without a route; its own address then serves as the
    // source.
    if (!rt)
        src = d->pa_addr;
    int room = ip_chain_room(d, 20);
    // A raw sender's data starts with its own IP header.
    int payload = type == IPPROTO_RAW ? udataLen - 20 : udataLen;
    if (!skb->msgbuf) {
        // With a room of 1480, 3000 payload bytes put 1480 here and leave 1520 to ip_chain_rest,
        // which makes buffers of 1480 and 40.
        int first = payload > room ? room : payload;
        skb->msgbuf = d->allocate(first + 20 + d->hard_header_len);
        if (!skb->msgbuf)
            return -6;
        skb->msgbuf->next = nullptr;
    }
    if ((isLoopbackNet(saddr) && !isLoopbackNet(daddr)) || !saddr)
        saddr = src;
    skb->raddr = rt && rt->rt_gateway ? rt->rt_gateway : daddr;
    int mac = ip_send(skb, skb->raddr, len, d, saddr);
    skb->dev = d;
    skb->saddr = saddr;
    if (sk)
        sk->saddr = saddr;
    if (payload > room && ip_chain_rest(skb->msgbuf, d, 20, payload - room) < 0)
        return -6;
    // The raw sender supplies the IP header itself, so its data starts right behind the link
    // header.
    if (type == IPPROTO_RAW)
        return mac;
    auto* iph = reinterpret_cast<iphdr*>(skb->msgbuf->data + mac);
    iph->version = 4;
    iph->ihl = 5;
    iph->tos = uint8_t(tos);
    iph->frag_off = 0;
    iph->ttl = uint8_t(ttl);
    iph->protocol = uint8_t(type);
    iph->saddr = saddr;
    iph->daddr = daddr;
    skb->ip_hdr = iph;
    return mac + 20;
}

void ip_loopback(device* old_dev, sk_buff* skb) {
    device* lo = loopback_dev;
    if (!lo)
        return;
    int len = int(skb->len) - old_dev->hard_header_len;
    sk_buff* copy = alloc_skb();
    if (!copy)
        return;
    copy->free = FREE_AFTER;
    copy->msgbuf = dev_allocate(len + lo->hard_header_len);
    if (!copy->msgbuf) {
        kfree_skb(copy, 1);
        return;
    }
    copy->msgbuf->next = nullptr;
    copy->saddr = skb->saddr;
    copy->daddr = skb->daddr;
    copy->raddr = skb->raddr;
    copy->pkt_type = skb->pkt_type;
    copy->len = uint32_t(len + lo->hard_header_len);
    int mac = ip_send(copy, skb->ip_hdr->daddr, len, lo, skb->ip_hdr->saddr);
    skb2mem(copy->msgbuf->data + mac, reinterpret_cast<unsigned char*>(skb->ip_hdr), skb, unsigned(len));
    ip_queue_xmit(nullptr, lo, copy, 1);
}

namespace {

bool joined(device* dev, uint32_t group) {
    for (ip_mc_list* m = dev->ip_mc_list; m; m = m->next)
        if (m->multiaddr == group)
            return true;
    return false;
}

}  // namespace

bool ip_mc_member(device* dev, uint32_t group) { return group == IGMP_ALL_HOSTS || joined(dev, group); }

void ip_queue_xmit(sock* sk, device* dev, sk_buff* skb, int free) {
    if (!dev) {
        Koral_driverPrintf("IP: ip_queue_xmit dev = NULL\n");
        return;
    }
    skb->dev = dev;
    skb->when = *tickPtr;
    auto* iph = reinterpret_cast<iphdr*>(skb->msgbuf->data + dev->hard_header_len);
    skb->ip_hdr = iph;
    iph->tot_len = net16(uint16_t(skb->len - dev->hard_header_len));
    // The value 2 marks a fragment: it is freed after sending, like 1, but keeps its id, because
    // the receiver matches pieces of one datagram by id.
    if (free == 2)
        free = 1;
    else
        iph->id = net16(ip_id_count++);
    if (!sk)
        free = 1;
    skb->free = uint8_t(free);
    if (skb->len > unsigned(dev->mtu + dev->hard_header_len)) {
        ip_fragment(sk, skb, dev, 0);
        return;
    }
    ip_send_check(iph);
    if (skb->next) {
        Koral_driverPrintf("ip_queue_xmit: next != NULL\n");
        skb_unlink(skb);
    }
    // A buffer that is not freed after sending is chained through link3 to the socket's send list,
    // in sending order, and counted in packets_out.
    if (!free) {
        ++sk->packets_out;
        if (skb->link3) {
            Koral_driverPrintf("ip: link3 != NULL\n");
            skb->link3 = nullptr;
        }
        if (!sk->send_head)
            sk->send_head = skb;
        else
            sk->send_tail->link3 = skb;
        sk->send_tail = skb;
    } else {
        skb->sk = sk;
    }
    ++ip_statistics.IpOutRequests;
    bool loopbackDev = dev->flags & IFF_LOOPBACK;
    if (isMulticast(iph->daddr) && !loopbackDev) {
        if ((!sk || sk->ip_mc_loop) && ip_mc_member(dev, iph->daddr))
            ip_loopback(dev, skb);
        // A ttl of 0 keeps a multicast on this host: local members have had their copy by now, and
        // nothing goes out on the wire.
        if (iph->ttl == 0) {
            kfree_skb(skb, 0);
            return;
        }
    }
    if ((dev->flags & IFF_BROADCAST) && iph->daddr == dev->pa_brdaddr && !loopbackDev)
        ip_loopback(dev, skb);
    if (dev->flags & IFF_UP) {
        dev_queue_xmit(skb, dev, sk ? sk->priority : 1);
        return;
    }
    ++ip_statistics.IpOutDiscards;
    // A buffer on the socket's send list is not freed here, as the list still refers to it.
    if (free)
        kfree_skb(skb, 0);
}

namespace {

void freeChain(NetMsg* msg) {
    while (msg) {
        NetMsg* next = msg->next;
        msg->deallocate(msg);
        msg = next;
    }
}

// A datagram that cannot be fragmented: the sender hears of the mtu.
void refuse(sk_buff* skb, device* dev) {
    ++ip_statistics.IpFragFails;
    icmp_send(skb, 3, 4, dev->mtu, dev);
    if (skb->free)
        kfree_skb(skb, 0);
}

}  // namespace

void ip_fragment(sock* sk, sk_buff* skb, device* dev, int is_frag) {
    unsigned char saved[128];
    int hh = dev->hard_header_len;
    auto* iph = reinterpret_cast<iphdr*>(skb->msgbuf->data + hh);
    int hlen = iph->ihl * 4;
    int headers = hh + hlen;
    memcpy(saved, skb->msgbuf->data, size_t(headers));
    int left = net16(iph->tot_len) - hlen;
    int room = ip_chain_room(dev, hlen);
    // Offsets are counted in units of 8 bytes, so a room below 8 could not carry a single unit.
    if ((iph->frag_off & net16(IP_DF)) || room < 8) {
        refuse(skb, dev);
        return;
    }
    int offset = (is_frag & 2) ? (net16(iph->frag_off) & IP_OFFSET) * 8 : 0;
    uint8_t arp = skb->arp;
    uint32_t raddr = skb->raddr;
    // The rest of the chain is cut off and the needed fields are read first, because `skb` may be
    // gone once ip_queue_xmit has sent it.
    NetMsg* next = skb->msgbuf->next;
    skb->msgbuf->next = nullptr;
    // The first piece always has a successor, since ip_fragment is called for datagrams larger
    // than the mtu. Splitting 3980 payload bytes by 1480 gives pieces at units 0, 185 and 370.
    iph->frag_off = net16(uint16_t((offset >> 3) | IP_MF));
    skb->len = uint32_t(headers + room);
    left -= room;
    offset += room;
    ip_queue_xmit(sk, dev, skb, 2);
    while (left > 0 && next) {
        int piece = left < room ? left : room;
        sk_buff* frag = alloc_skb();
        if (!frag) {
            Koral_driverPrintf("IP: frag: no memory for new fragment!\n");
            ++ip_statistics.IpFragFails;
            freeChain(next);
            return;
        }
        NetMsg* msg = next;
        next = msg->next;
        msg->next = nullptr;
        // Steps back over the space ip_chain_rest reserved, so the saved headers land directly
        // before the payload.
        msg->data -= headers;
        msg->len = uint32_t(piece + headers);
        memcpy(msg->data, saved, size_t(headers));
        auto* fiph = reinterpret_cast<iphdr*>(msg->data + hh);
        left -= piece;
        // When the datagram being split is itself a fragment with more to follow, its last piece
        // must keep the flag too. Offsets continue from its own: a fragment at unit 185, split by
        // 552 bytes, yields units 185 and 254.
        fiph->frag_off = net16(uint16_t((offset >> 3) | (left > 0 || (is_frag & 1) ? IP_MF : 0)));
        offset += piece;
        frag->arp = arp;
        frag->free = FREE_AFTER;
        frag->raddr = raddr;
        frag->len = uint32_t(piece + headers);
        frag->msgbuf = msg;
        ++ip_statistics.IpFragCreates;
        ip_queue_xmit(sk, dev, frag, 2);
    }
    freeChain(next);
    // A chain that ran out before the payload did is not counted as a success.
    if (left <= 0)
        ++ip_statistics.IpFragOKs;
}

uint16_t ip_chain_fold(sk_buff* skb, unsigned char* from, int len, uint32_t sum, bool* complete) {
    NetMsg* msg = skb->msgbuf;
    while (msg && !(from >= msg->data && from < msg->data + msg->len))
        msg = msg->next;
    int index = 0;
    while (index < len && msg) {
        unsigned char* end = msg->data + msg->len;
        // Odd and even go by the position in the whole range, not in the buffer: after a first
        // buffer of 3 bytes, the next one starts with index 3, a high byte.
        for (; from < end && index < len; ++from, ++index)
            sum += (index & 1) ? uint32_t(*from) << 8 : *from;
        msg = msg->next;
        if (msg)
            from = msg->data;
    }
    *complete = index >= len;
    if (!*complete)
        Koral_driverPrintf("ip csum: got %d bytes to chksum, but no buffer\n", len - index);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

int ip_chain_csum(sk_buff* skb, unsigned char* from, int len) {
    bool complete = false;
    uint16_t sum = ip_chain_fold(skb, from, len, 0, &complete);
    // A real sum lies between 0 and 65535, so -1 cannot be mistaken for one.
    return complete ? int(sum) : -1;
}
