// The 14-byte Ethernet header: building, completing through ARP, parsing.
#include <string.h>
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "prom/driverapi/KoralDriverApi.h"

// Outgoing headers are built here, and a negative length as result says that the destination is
// still missing; eth_rebuild_header then asks ARP for it. Incoming frames are classified by
// destination and protocol. Protocol values are returned in network byte order.
int eth_header(unsigned char* buff, device* dev, unsigned short type, void* daddr, void* saddr, unsigned len,
               sk_buff*) {
    // An 802.3 frame carries its length where others carry the type.
    uint16_t field = net16(type == ETH_P_802_3 ? uint16_t(len) : type);
    memcpy(buff + 12, &field, 2);
    memcpy(buff + 6, saddr ? saddr : dev->dev_addr, dev->addr_len);
    // Loopback needs no destination, so the header counts as complete.
    if (dev->flags & IFF_LOOPBACK) {
        memset(buff, 0, dev->addr_len);
        return dev->hard_header_len;
    }
    if (daddr) {
        memcpy(buff, daddr, dev->addr_len);
        return dev->hard_header_len;
    }
    return -dev->hard_header_len;
}

int eth_rebuild_header(void* buff, device* dev, uint32_t dst, sk_buff* skb) {
    auto* header = static_cast<unsigned char*>(buff);
    uint16_t field;
    memcpy(&field, header + 12, 2);
    // Only IP addresses can be resolved; other types get their source address and the answer 0.
    if (field != net16(ETH_P_IP)) {
        Koral_driverPrintf("eth_rebuild_header: Don't know how to resolve type %d addresses?\n", int(field));
        memcpy(header + 6, dev->dev_addr, dev->addr_len);
        return 0;
    }
    return arp_find(header, dst, dev, dev->pa_addr, skb) ? 1 : 0;
}

unsigned short eth_type_trans(sk_buff* skb, device* dev) {
    unsigned char* header = skb->msgbuf->data;
    // The lowest bit of the first byte marks group addresses, broadcast included.
    if (header[0] & 1)
        skb->pkt_type = memcmp(header, dev->broadcast, ETH_ALEN) == 0 ? PACKET_BROADCAST : PACKET_MULTICAST;
    else if ((dev->flags & IFF_PROMISC) && memcmp(header, dev->dev_addr, ETH_ALEN) != 0)
        skb->pkt_type = PACKET_OTHERHOST;
    uint16_t field;
    memcpy(&field, header + 12, 2);
    // Values from 1536 up are types, such as 0x0800 = 2048 for IP; smaller ones are lengths.
    if (net16(field) >= 1536)
        return field;
    // Two 0xFF bytes here mean that no 802.2 header follows.
    if (header[14] == 0xFF && header[15] == 0xFF)
        return net16(ETH_P_802_3);
    return net16(ETH_P_802_2);
}

unsigned short ip_type_trans(sk_buff*, device*) { return net16(ETH_P_IP); }
