// The RARP server (RFC 903): reverse requests for a hardware address in
// the table are answered with its IPv4 address through ARP's sender.
#include "net/linux/include/rarp.h"
#include <string.h>
#include "net/linux/include/arp.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/route.h"
#include "prom/driverapi/KoralDriverApi.h"

// Keeps a linked list of IPv4 and hardware address pairs and answers reverse requests from it. The
// ioctl calls add, read and delete entries; a received request is checked, its target hardware
// address is looked up, and the matching IPv4 address goes back through arp_send. Storing the
// first entry registers the packet type, so the receive side is idle until then. The ioctl side
// and the receive side share the list, so it is searched and changed with interrupts disabled.
rarp_table* rarp_tables = nullptr;

namespace {

packet_type rarp_packet_type = {net16(ETH_P_RARP), nullptr, rarp_rcv, nullptr, nullptr, nullptr};
int initflag = 1;

// The IPv4 address sits behind the two port bytes of the address data, hence the offset 2. It
// stays in network byte order.
uint32_t addressOf(const sockaddr_gen& sa) {
    uint32_t addr;
    memcpy(&addr, sa.sa_data + 2, 4);
    return addr;
}

void drop(sk_buff* skb) {
    skb->free = FREE_AFTER;
    kfree_skb(skb, 1);
}

}  // namespace

// The interfaces bound before the first entry get a channel for the type
// too: without one they would never pass a request up.
void rarp_init() {
    dev_add_pack(&rarp_packet_type);
    dev_open_pack(&rarp_packet_type);
}

void rarp_destroy(uint32_t ip_addr) {
    unsigned level = Koral_driverDisableInterrupts();
    // pp points at the link leading to the entry, so the head and a later entry are unlinked by
    // the same store. The memory is given back once the entry is off the list and interrupts are
    // restored.
    for (rarp_table** pp = &rarp_tables; *pp; pp = &(*pp)->next) {
        rarp_table* entry = *pp;
        if (entry->ip != ip_addr)
            continue;
        *pp = entry->next;
        Koral_driverEnableInterrupts(level);
        Koral_driverDeallocate(entry);
        return;
    }
    Koral_driverEnableInterrupts(level);
}

int rarp_rcv(sk_buff* skb, device* dev, packet_type*) {
    arphdr header;
    // The fixed header must fit before it is copied. With 6-byte hardware addresses the last test
    // below asks for 2 * (6 + 4) = 20 more bytes.
    bool ok = skb->len >= sizeof header;
    if (ok) {
        memcpy(&header, skb->h.raw, sizeof header);
        // The frame must hold both address pairs.
        ok = header.ar_hln == dev->addr_len && net16(header.ar_hrd) == dev->type && !(dev->flags & IFF_NOARP) &&
             header.ar_op == net16(ARPOP_RREQUEST) && header.ar_pro == net16(ETH_P_IP) && header.ar_pln == 4 &&
             skb->len >= sizeof header + 2u * (header.ar_hln + 4u);
    }
    if (!ok) {
        drop(skb);
        return 0;
    }
    const unsigned char* sha = skb->h.raw + sizeof header;
    // The order is sender hardware, sender IPv4, target hardware, target IPv4, so with 6-byte
    // hardware addresses tha lies 10 bytes after sha.
    const unsigned char* tha = sha + dev->addr_len + 4;
    unsigned char requester[sizeof(rarp_table::ha)];
    // Copied out because the buffer is dropped before the reply is sent.
    memcpy(requester, sha, dev->addr_len);
    unsigned level = Koral_driverDisableInterrupts();
    rarp_table* entry = rarp_tables;
    while (entry && memcmp(entry->ha, tha, dev->addr_len) != 0)
        entry = entry->next;
    // The address is read while the entry cannot be removed; afterwards the pointer is tested for
    // null but not followed.
    uint32_t answer = entry ? entry->ip : 0;
    Koral_driverEnableInterrupts(level);
    drop(skb);
    if (entry)
        arp_send(ARPOP_RREPLY, ETH_P_RARP, answer, dev, dev->pa_addr, requester, dev->dev_addr);
    return 0;
}

int rarp_req_set(void* request) {
    arpreq r;
    memcpy(&r, request, sizeof r);
    if (r.arp_pa.sa_family != 2 || r.arp_ha.sa_family != ARPHRD_ETHER)
        return -47;
    uint32_t ip_addr = addressOf(r.arp_pa);
    if (!ip_addr) {
        Koral_driverPrintf("RARP: SETRARP: requested PA is 0.0.0.0 !\n");
        return -14;
    }
    rtable* rt = ip_rt_route(ip_addr, nullptr, nullptr);
    if (!rt)
        return -52;
    unsigned level = Koral_driverDisableInterrupts();
    rarp_table* entry = rarp_tables;
    while (entry && entry->ip != ip_addr)
        entry = entry->next;
    if (!entry) {
        entry = static_cast<rarp_table*>(Koral_driverAllocate(sizeof(rarp_table)));
        if (!entry) {
            Koral_driverEnableInterrupts(level);
            return -8;
        }
        // Registration comes after the allocation has succeeded, so a failed first call leaves
        // initflag set for the next one.
        if (initflag) {
            rarp_init();
            initflag = 0;
        }
        entry->next = rarp_tables;
        rarp_tables = entry;
    }
    // An entry found for this address is overwritten in place, which keeps one entry per IPv4
    // address.
    entry->ip = ip_addr;
    memcpy(entry->ha, r.arp_ha.sa_data, ETH_ALEN);
    entry->hlen = ETH_ALEN;
    entry->htype = ARPHRD_ETHER;
    entry->dev = rt->rt_dev;
    Koral_driverEnableInterrupts(level);
    return 0;
}

int rarp_req_get(void* request) {
    arpreq r;
    memcpy(&r, request, sizeof r);
    if (r.arp_pa.sa_family != 2)
        return -47;
    uint32_t ip_addr = addressOf(r.arp_pa);
    unsigned level = Koral_driverDisableInterrupts();
    rarp_table* entry = rarp_tables;
    while (entry && entry->ip != ip_addr)
        entry = entry->next;
    if (!entry) {
        Koral_driverEnableInterrupts(level);
        return -4;
    }
    memcpy(r.arp_ha.sa_data, entry->ha, entry->hlen);
    r.arp_ha.sa_family = entry->htype;
    Koral_driverEnableInterrupts(level);
    // The caller's request is written back on success alone; an error leaves it as it was.
    memcpy(request, &r, sizeof r);
    return 0;
}

int rarp_ioctl(unsigned cmd, void* request) {
    switch (cmd) {
    case SIOCDRARP: {
        arpreq r;
        memcpy(&r, request, sizeof r);
        // Deleting an address that has no entry also answers 0.
        rarp_destroy(addressOf(r.arp_pa));
        return 0;
    }
    case SIOCGRARP:
        return rarp_req_get(request);
    case SIOCSRARP:
        return rarp_req_set(request);
    default:
        return -14;
    }
}

void rarpResetForTest() {
    while (rarp_tables)
        rarp_destroy(rarp_tables->ip);
    if (!initflag)
        dev_remove_pack(&rarp_packet_type);
    initflag = 1;
}
