// ICMP: errors about received or sent datagrams, the answers to echo,
// timestamp and address-mask requests, received errors handed to the
// transports, and host routes from redirects.
#include <string.h>
#include "net/linux/include/icmp.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/protocol.h"
#include "net/linux/include/route.h"
#include "net/linux/include/sock.h"
#include "net/linux/ip/ip_internal.h"
#include "prom/driverapi/KoralDriverApi.h"

// Received messages pass through icmp_rcv, which checks length, checksum and destination before it
// hands them to a handler for their type. Replies and errors are built in the same three steps:
// startMessage makes the buffer and IP header, the caller fills in the ICMP bytes, and sendMessage
// adds the checksum and queues the result. A handler owns the received skb and drops it on every
// path, while icmp_send leaves its input to the caller. All paths count in icmp_statistics.
icmp_mib icmp_statistics;

// Indexed by the code of a destination-unreachable message; each entry holds the error number and
// whether it is fatal. Code 3, port unreachable, gives 61 and fatal.
icmp_err icmp_err_convert[13] = {
    {52, 0}, {63, 0}, {43, 1}, {61, 1}, {46, 0}, {46, 0}, {52, 1},
    {62, 1}, {66, 1}, {52, 1}, {63, 1}, {46, 0}, {46, 0},
};

// err is packed by icmp_unreach as type * 256 + code, so type 3 with code 3 arrives as 0x303. A
// source quench sets no error but halves the congestion window, down to 1 at the least: 5, 2, 1.
void icmp_sock_error(sock* sk, int err, bool fatalOnly) {
    if ((err >> 8) == ICMP_SOURCE_QUENCH) {
        if (sk->cong_window > 1)
            sk->cong_window = uint16_t(sk->cong_window / 2);
        return;
    }
    // The remainder keeps any code inside the 13 entries. With fatalOnly set, an error marked 0
    // leaves the sock untouched.
    const icmp_err& e = icmp_err_convert[(err & 0xFF) % 13];
    if (fatalOnly && !e.fatal)
        return;
    sk->err = int16_t(e.err);
    if (sk->error_report)
        sk->error_report(sk);
}

namespace {

void drop(sk_buff* skb) {
    skb->free = FREE_AFTER;
    kfree_skb(skb, 1);
}

// Parameter problem is not in this set; icmp_send tests for it separately in the quoted message.
bool isError(int type) {
    return type == ICMP_DEST_UNREACH || type == ICMP_SOURCE_QUENCH || type == ICMP_REDIRECT ||
           type == ICMP_TIME_EXCEEDED;
}

void countOut(int type) {
    ++icmp_statistics.IcmpOutMsgs;
    switch (type) {
    case ICMP_ECHOREPLY: ++icmp_statistics.IcmpOutEchoReps; break;
    case ICMP_DEST_UNREACH: ++icmp_statistics.IcmpOutDestUnreachs; break;
    case ICMP_SOURCE_QUENCH: ++icmp_statistics.IcmpOutSrcQuenchs; break;
    case ICMP_REDIRECT: ++icmp_statistics.IcmpOutRedirects; break;
    case ICMP_ECHO: ++icmp_statistics.IcmpOutEchos; break;
    case ICMP_TIME_EXCEEDED: ++icmp_statistics.IcmpOutTimeExcds; break;
    case ICMP_PARAMETERPROB: ++icmp_statistics.IcmpOutParmProbs; break;
    case ICMP_TIMESTAMP: ++icmp_statistics.IcmpOutTimestamps; break;
    case ICMP_TIMESTAMPREPLY: ++icmp_statistics.IcmpOutTimestampReps; break;
    case ICMP_ADDRESS: ++icmp_statistics.IcmpOutAddrMasks; break;
    case ICMP_ADDRESSREPLY: ++icmp_statistics.IcmpOutAddrMaskReps; break;
    default: break;
    }
}

// A message of `icmpLen` bytes from `saddr` to `daddr`; its ICMP bytes at
// *msg. `buffer` sizes a preallocated buffer (0: the header builder's chain).
sk_buff* startMessage(device** dev, uint32_t saddr, uint32_t daddr, int tos, int icmpLen, int buffer,
                      unsigned char** msg) {
    sk_buff* skb = alloc_skb();
    if (!skb) {
        ++icmp_statistics.IcmpOutErrors;
        return nullptr;
    }
    skb->free = FREE_AFTER;
    if (buffer) {
        // A nonzero buffer needs a device in *dev. icmp_send passes a null device and so must pass
        // 0 here.
        skb->msgbuf = (*dev)->allocate(buffer);
        if (!skb->msgbuf) {
            ++icmp_statistics.IcmpOutErrors;
            drop(skb);
            return nullptr;
        }
        skb->msgbuf->next = nullptr;
    }
    // The result is the offset of the ICMP bytes behind the link and IP headers, or negative on
    // failure. With 14 + 20 bytes of headers and a 64-byte message, the offset is 34 and skb->len
    // becomes 98.
    int offset = ip_build_header(skb, saddr, daddr, dev, IPPROTO_ICMP, nullptr, icmpLen, tos, 255, icmpLen);
    if (offset < 0) {
        ++icmp_statistics.IcmpOutErrors;
        drop(skb);
        return nullptr;
    }
    skb->len = uint32_t(offset + icmpLen);
    *msg = skb->msgbuf->data + offset;
    return skb;
}

void sendMessage(sk_buff* skb, device* dev, unsigned char* msg, int icmpLen) {
    auto* icmph = reinterpret_cast<icmphdr*>(msg);
    // The sum covers its own field, which must be 0 while it is computed. The whole message has to
    // be in place before this call.
    icmph->checksum = 0;
    int sum = ip_chain_csum(skb, msg, icmpLen);
    icmph->checksum = uint16_t(sum < 0 ? 0 : sum);
    ip_queue_xmit(nullptr, dev, skb, 1);
}

// The checksum over the message as received, along its chain.
bool checksumOk(sk_buff* skb, int len) { return ip_chain_csum(skb, skb->h.raw, len) == 0; }

// Serves destination unreachable, source quench and time exceeded alike. The quoted IP header
// starts right behind the 8-byte ICMP header; errorComplete has already checked that it is there.
void icmp_unreach(icmphdr* icmph, sk_buff* skb) {
    auto* iph = reinterpret_cast<iphdr*>(icmph + 1);
    switch (icmph->code & 7) {
    case 2:
        Koral_driverPrintf("ICMP: %s:%d: protocol unreachable.\n", in_ntoa(iph->daddr), int(iph->protocol));
        break;
    case 4:
        Koral_driverPrintf("ICMP: %s: fragmentation needed and DF set.\n", in_ntoa(iph->daddr));
        break;
    case 5:
        Koral_driverPrintf("ICMP: %s: Source Route Failed.\n", in_ntoa(iph->daddr));
        break;
    default:
        break;
    }
    for (inet_protocol* p = inet_protos[iph->protocol & (MAX_INET_PROTOS - 1)]; p;) {
        // The successor is read before the handler runs, so the walk does not touch p afterwards.
        inet_protocol* next = p->next;
        // Protocols whose numbers share the low bits share a chain, so the full number is compared
        // too. The quoted datagram is one that was sent from here, so its daddr is the remote
        // side.
        if (p->protocol == iph->protocol && p->err_handler)
            p->err_handler(icmph->type << 8 | icmph->code, icmph->code, reinterpret_cast<unsigned char*>(iph), iph->daddr,
                           iph->saddr, p);
        p = next;
    }
    drop(skb);
}

void icmp_redirect(icmphdr* icmph, sk_buff* skb, device* dev, uint32_t source) {
    auto* iph = reinterpret_cast<iphdr*>(icmph + 1);
    uint32_t gw = icmph->un.gateway;
    switch (icmph->code & 7) {
    case 0:
    case 1: {
        rtable* rt = ip_rt_route(iph->daddr, nullptr, nullptr);
        // A redirect counts only if it comes from the gateway now used for that destination, and
        // if the new gateway is an ordinary foreign address: ip_chk_addr gives 0 for neither our
        // own nor broadcast or multicast addresses.
        if (!rt || rt->rt_gateway != source || ip_chk_addr(gw))
            break;
        Koral_driverPrintf("redirect from %s\n", in_ntoa(source));
        // Network redirects (code 0) also become a route to the single host.
        ip_rt_add(RTF_GATEWAY | RTF_HOST | RTF_DYNAMIC | 0x20, iph->daddr, 0, gw, dev, 0, 0);
        break;
    }
    case 2:
    case 3:
        Koral_driverPrintf("ICMP: cannot handle TOS redirects yet!\n");
        break;
    default:
        break;
    }
    drop(skb);
}

void icmp_echo(icmphdr* icmph, sk_buff* skb, device* dev, uint32_t saddr, uint32_t daddr, int len) {
    device* out = dev;
    unsigned char* msg;
    // The request's addresses are swapped for the reply. Buffer size 0 leaves the buffers to the
    // header builder, as an echo can be long.
    sk_buff* reply = startMessage(&out, daddr, saddr, skb->ip_hdr->tos, len, 0, &msg);
    if (reply) {
        countOut(ICMP_ECHOREPLY);
        // The whole request is copied, so identifier, sequence number and data return unchanged.
        // Type and code are overwritten afterwards, and the checksum comes last.
        skb2skb(msg, reply, reinterpret_cast<unsigned char*>(icmph), skb, unsigned(len));
        reinterpret_cast<icmphdr*>(msg)->type = ICMP_ECHOREPLY;
        reinterpret_cast<icmphdr*>(msg)->code = 0;
        sendMessage(reply, out, msg, len);
    }
    drop(skb);
}

// Milliseconds since start with the high bit set: a time that is not UT.
uint32_t timestampNow() { return net32((*tickPtr * NET_TICK_MS) | 0x80000000u); }

void icmp_timestamp(icmphdr* icmph, sk_buff* skb, device* dev, uint32_t saddr, uint32_t daddr, int len) {
    // 8 bytes of header and three timestamps of 4 bytes each make 20.
    if (len != 20) {
        Koral_driverPrintf("ICMP: Size (%d) of ICMP_TIMESTAMP request should be 20!\n", len);
        ++icmp_statistics.IcmpInErrors;
        drop(skb);
        return;
    }
    device* out = dev;
    unsigned char* msg;
    // The 84 bytes behind the link header hold the longest IP header, 60 bytes, and the 20-byte
    // message.
    sk_buff* reply = startMessage(&out, daddr, saddr, skb->ip_hdr->tos, 20, dev->hard_header_len + 84, &msg);
    if (reply) {
        countOut(ICMP_TIMESTAMPREPLY);
        // The first 12 bytes are the header and the sender's own timestamp. Receive and transmit
        // time, at 12 and 16, get the same value.
        memcpy(msg, icmph, 12);
        msg[0] = ICMP_TIMESTAMPREPLY;
        msg[1] = 0;
        uint32_t now = timestampNow();
        memcpy(msg + 12, &now, 4);
        memcpy(msg + 16, &now, 4);
        sendMessage(reply, out, msg, 20);
    }
    drop(skb);
}

void icmp_address(icmphdr* icmph, sk_buff* skb, device* dev, uint32_t saddr, uint32_t daddr, int len) {
    device* out = dev;
    unsigned char* msg;
    // icmp_rcv lets nothing shorter than 8 bytes through, so at least 72 bytes follow the link
    // header: 60 for the longest IP header and 12 for the reply.
    sk_buff* reply = startMessage(&out, daddr, saddr, skb->ip_hdr->tos, 12, dev->hard_header_len + 64 + len, &msg);
    if (reply) {
        countOut(ICMP_ADDRESSREPLY);
        memcpy(msg, icmph, 8);
        msg[0] = ICMP_ADDRESSREPLY;
        msg[1] = 0;
        // The mask is that of the interface the request came in on, already in network order.
        memcpy(msg + 8, &dev->pa_mask, 4);
        sendMessage(reply, out, msg, 12);
    }
    drop(skb);
}

// An error must hold the quoted header and 8 bytes behind it.
bool errorComplete(const unsigned char* msg, int len) {
    // This must come first, since the header length is read from byte 8.
    if (len < 8 + 20)
        return false;
    int quoted = (msg[8] & 0xF) * 4;
    // A plain 20-byte header needs 8 + 20 + 8 = 36 bytes in all, a 60-byte one 76. A length field
    // below 5 words is refused.
    return quoted >= 20 && len >= 8 + quoted + 8;
}

}  // namespace

// `dev` is the device skb_in came in on: its header length locates the IP header, and its address
// is the default source of the error. `info` fills bytes 4 to 7 of the message.
void icmp_send(sk_buff* skb_in, int type, int code, unsigned long info, device* dev) {
    auto* iph = reinterpret_cast<iphdr*>(skb_in->msgbuf->data + dev->hard_header_len);
    // No message goes out about frames meant for other hosts, about broadcasts or multicasts, or
    // about any fragment but the first. The multicast test reads the first address byte as the low
    // byte of the word, 224 to 239, and so assumes a little-endian host.
    if (skb_in->pkt_type != PACKET_HOST || ip_chk_addr(iph->daddr) == IS_BROADCAST || (iph->daddr & 0xF0) == 0xE0 ||
        (iph->frag_off & net16(IP_OFFSET)))
        return;
    int hlen = iph->ihl * 4;
    int total = net16(iph->tot_len);
    // An error about an error could go back and forth without end. If the datagram stops before
    // the ICMP type byte, the type can't be checked and nothing is sent.
    if (isError(type) && iph->protocol == IPPROTO_ICMP) {
        if (total <= hlen)
            return;
        uint8_t quotedType = reinterpret_cast<unsigned char*>(iph)[hlen];
        if (isError(quotedType) || quotedType == ICMP_PARAMETERPROB)
            return;
    }
    countOut(type);
    uint32_t saddr = dev->pa_addr;
    // If the datagram went to another of our addresses, the error comes from that one, so the
    // sender recognises it.
    if (iph->daddr != dev->pa_addr && ip_chk_addr(iph->daddr) == IS_MYADDR)
        saddr = iph->daddr;
    // The quote is the IP header and 8 bytes, or less if the datagram is shorter: a 20-byte header
    // quotes 28 of 60 bytes, but all of 24.
    int quoted = hlen + 8 < total ? hlen + 8 : total;
    int icmpLen = 8 + quoted;
    device* out = nullptr;
    unsigned char* msg;
    sk_buff* skb = startMessage(&out, saddr, iph->saddr, iph->tos, icmpLen, 0, &msg);
    if (!skb)
        return;
    msg[0] = uint8_t(type);
    msg[1] = uint8_t(code);
    if (type == ICMP_DEST_UNREACH && code == 4) {
        // Fragmentation needed carries the MTU in the last two bytes: 576 becomes 00 00 02 40.
        uint16_t mtu[2] = {0, net16(uint16_t(info))};
        memcpy(msg + 4, mtu, 4);
    } else {
        // Copied as it stands, so a caller passing an address must have it in network order.
        uint32_t word = uint32_t(info);
        memcpy(msg + 4, &word, 4);
    }
    skb2mem(msg + 8, reinterpret_cast<unsigned char*>(iph), skb_in, unsigned(quoted));
    sendMessage(skb, out, msg, icmpLen);
}

int icmp_rcv(sk_buff* skb, device* dev, options*, uint32_t daddr, unsigned short len, uint32_t saddr, int,
             inet_protocol*) {
    ++icmp_statistics.IcmpInMsgs;
    unsigned char* msg = skb->h.raw;
    // The fixed header must be complete before its fields are read.
    if (len < 8) {
        ++icmp_statistics.IcmpInErrors;
        drop(skb);
        return 0;
    }
    if (!checksumOk(skb, len)) {
        ++icmp_statistics.IcmpInErrors;
        Koral_driverPrintf("ICMP: failed checksum from %s!\n", in_ntoa(saddr));
        drop(skb);
        return 0;
    }
    auto* icmph = reinterpret_cast<icmphdr*>(msg);
    int addrClass = daddr == dev->pa_addr ? IS_MYADDR : ip_chk_addr(daddr);
    uint32_t replyFrom = daddr;
    // Of messages not sent to one of our own addresses, only echo requests are answered. The reply
    // then comes from the interface's address, since a broadcast address can't be a source.
    if (addrClass != IS_MYADDR) {
        if (icmph->type != ICMP_ECHO) {
            ++icmp_statistics.IcmpInErrors;
            drop(skb);
            return 0;
        }
        replyFrom = dev->pa_addr;
    }
    // The error handlers read the quoted header without checks of their own.
    if (isError(icmph->type) && !errorComplete(msg, len)) {
        ++icmp_statistics.IcmpInErrors;
        drop(skb);
        return 0;
    }
    // Cases that call a handler return at once, because the handler has dropped the skb. Cases
    // that break leave it to the drop at the end; doing both would free it twice.
    switch (icmph->type) {
    case ICMP_ECHOREPLY:
        ++icmp_statistics.IcmpInEchoReps;
        break;
    case ICMP_DEST_UNREACH:
        ++icmp_statistics.IcmpInDestUnreachs;
        icmp_unreach(icmph, skb);
        return 0;
    case ICMP_SOURCE_QUENCH:
        ++icmp_statistics.IcmpInSrcQuenchs;
        icmp_unreach(icmph, skb);
        return 0;
    case ICMP_TIME_EXCEEDED:
        ++icmp_statistics.IcmpInTimeExcds;
        icmp_unreach(icmph, skb);
        return 0;
    case ICMP_REDIRECT:
        ++icmp_statistics.IcmpInRedirects;
        icmp_redirect(icmph, skb, dev, saddr);
        return 0;
    case ICMP_ECHO:
        ++icmp_statistics.IcmpInEchos;
        icmp_echo(icmph, skb, dev, saddr, replyFrom, len);
        return 0;
    case ICMP_TIMESTAMP:
        ++icmp_statistics.IcmpInTimestamps;
        icmp_timestamp(icmph, skb, dev, saddr, replyFrom, len);
        return 0;
    case ICMP_TIMESTAMPREPLY:
        ++icmp_statistics.IcmpInTimestampReps;
        break;
    case ICMP_INFO_REQUEST:
    case ICMP_INFO_REPLY:
        break;
    case ICMP_ADDRESS:
        ++icmp_statistics.IcmpInAddrMasks;
        icmp_address(icmph, skb, dev, saddr, replyFrom, len);
        return 0;
    case ICMP_ADDRESSREPLY:
        ++icmp_statistics.IcmpInAddrMaskReps;
        break;
    default:
        ++icmp_statistics.IcmpInErrors;
        break;
    }
    drop(skb);
    return 0;
}

// There are no ICMP ioctls; every command answers -14.
int icmp_ioctl(sock*, int, unsigned long) { return -14; }
