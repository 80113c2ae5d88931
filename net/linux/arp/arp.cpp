// ARP (RFC 826): a hashed table of next hops with request timers, at most one
// waiting frame per unresolved address, answers for our own and published
// addresses, and the table ioctls.
#include "net/linux/include/arp.h"
#include <string.h>
#include "net/linux/include/layers.h"
#include "net/linux/include/route.h"
#include "net/linux/include/sock.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {

// Resolves IP addresses to hardware addresses and answers requests from the wire. Senders call
// arp_find, which copies a known address or parks the frame on an unresolved entry and broadcasts
// a request that arp_expire_request repeats. Replies and requests arrive in arp_rcv, where learn
// completes the entry and arp_send_q sends the parked frame. The ioctls edit the same lists by
// hand, and a periodic check drops idle entries. Changes to the lists are made with interrupts
// disabled, and arp_init must run before the rest.
constexpr int PROXY_LIST = ARP_TABLE_SIZE;  // list 16: published entries
constexpr uint16_t ARPHRD_IEEE802 = 6;
constexpr uint16_t ARPHRD_ARCNET = 7;

arp_table* arp_tables[ARP_TABLE_SIZE + 1];
timer_list arp_timer;
packet_type arp_packet_type = {net16(ETH_P_ARP), nullptr, arp_rcv, nullptr, nullptr, nullptr};
notifier_block arp_dev_notifier = {arp_device_event, nullptr, 0};

uint32_t now() { return *tickPtr; }
unsigned hashOf(uint32_t paddr) { return net32(paddr) & (ARP_TABLE_SIZE - 1); }
// Carries the entry through the timer's 32-bit datum; entryOf reverses it, which relies on
// pointers fitting in 32 bits.
uint32_t entryData(arp_table* entry) { return uint32_t(reinterpret_cast<uintptr_t>(entry)); }
arp_table* entryOf(uint32_t data) { return reinterpret_cast<arp_table*>(uintptr_t(data)); }

// A frame parked by arp_find was unlocked there, so the device lock is taken again before the
// frame is freed.
void releaseFrame(sk_buff* skb) {
    if (!skb_device_locked(skb))
        skb_device_lock(skb);
    dev_kfree_skb(skb, 0);
}

// The entry must already be unlinked and its timer stopped, since its memory is gone afterwards.
// Frames still waiting on it are dropped.
void arp_release_entry(arp_table* entry) {
    while (sk_buff* skb = skb_dequeue(&entry->skb))
        releaseFrame(skb);
    Koral_driverDeallocate(entry);
}

// Unlinks, stops and releases every entry `doomed` picks; interrupts are
// disabled by the caller.
template <typename Pick>
void removeEntries(Pick doomed) {
    // Walks the published list too, because the array holds it behind the hash lists.
    for (arp_table*& head : arp_tables)
        for (arp_table** pp = &head; *pp;) {
            // pp addresses the link that leads to the entry, so the head needs no special case.
            // After a removal pp stays put, as that link now leads to the successor.
            arp_table* entry = *pp;
            if (!doomed(entry)) {
                pp = &entry->next;
                continue;
            }
            *pp = entry->next;
            // The timer goes before the memory, because its datum points at the entry.
            del_timer(&entry->timer);
            arp_release_entry(entry);
        }
}

void arp_check_expire(uint32_t) {
    unsigned level = Koral_driverDisableInterrupts();
    uint32_t tick = now();
    // The unsigned difference survives a wrap of the tick counter: last used at 0xFFFFFFF0 and
    // checked at 0x10 gives an age of 0x20.
    removeEntries([tick](arp_table* e) { return tick - e->last_used > ARP_TIMEOUT && !(e->flags & ATF_PERM); });
    Koral_driverEnableInterrupts(level);
    // The timer is armed anew after each pass; without this the check would run once.
    arp_timer.expires = ARP_CHECK_INTERVAL;
    add_timer(&arp_timer);
}

// Runs when a request has gone unanswered for ARP_RES_TIME. It either asks again or gives the
// entry up together with its waiting frame.
void arp_expire_request(uint32_t data) {
    arp_table* entry = entryOf(data);
    unsigned level = Koral_driverDisableInterrupts();
    // The answer may have completed the entry just before the timer ran; it must then stay.
    if (entry->flags & ATF_COM) {
        Koral_driverEnableInterrupts(level);
        return;
    }
    // arp_find has already sent the first request. A count of 3 therefore gives two repeats here,
    // and the third expiry removes the entry.
    if (--entry->retries > 0) {
        entry->timer.expires = ARP_RES_TIME;
        add_timer(&entry->timer);
        Koral_driverEnableInterrupts(level);
        device* dev = entry->dev;
        arp_send(ARPOP_REQUEST, ETH_P_ARP, entry->ip, dev, dev->pa_addr, nullptr, dev->dev_addr);
        return;
    }
    // The list is singly linked, so the link before the entry has to be found by walking. An entry
    // that is not on its list is reported and not freed.
    arp_table** pp = &arp_tables[(entry->flags & ATF_PUBL) ? PROXY_LIST : hashOf(entry->ip)];
    while (*pp && *pp != entry)
        pp = &(*pp)->next;
    if (!*pp) {
        Koral_driverEnableInterrupts(level);
        Koral_driverPrintf("Possible ARP queue corruption.\n");
        return;
    }
    *pp = entry->next;
    del_timer(&entry->timer);
    Koral_driverEnableInterrupts(level);
    arp_release_entry(entry);
}

// Sends what waited for the address. The caller sets ATF_COM first, otherwise nothing is dequeued.
void arp_send_q(arp_table* entry) {
    if (!(entry->flags & ATF_COM)) {
        Koral_driverPrintf("arp_send_q: incomplete entry for %s\n", in_ntoa(entry->ip));
        return;
    }
    while (sk_buff* skb = skb_dequeue(&entry->skb)) {
        // Takes back the lock that arp_find gave up when it queued the frame.
        skb_device_lock(skb);
        device* dev = skb->dev ? skb->dev : entry->dev;
        // Zero from rebuild_header means the hardware header is now filled in, and the frame can
        // be marked resolved and sent.
        if (!dev->rebuild_header(skb->msgbuf->data, dev, skb->raddr, skb)) {
            skb->arp = 1;
            dev_queue_xmit(skb, dev, skb->sk ? skb->sk->priority : 0);
            continue;
        }
        Koral_driverPrintf("arp_send_q: The impossible occurred. Please notify Wenk.\n");
        Koral_driverPrintf("arp_send_q: active entity %s\n", in_ntoa(entry->ip));
        Koral_driverPrintf("arp_send_q: failed to find %s\n", in_ntoa(skb->raddr));
    }
}

// Returns a zeroed entry that is neither linked nor complete, or null without memory. The caller
// sets the flags and puts it on a list with interrupts disabled.
arp_table* newEntry(uint32_t paddr, device* dev) {
    auto* entry = static_cast<arp_table*>(Koral_driverAllocate(sizeof(arp_table)));
    if (!entry)
        return nullptr;
    memset(entry, 0, sizeof *entry);
    entry->ip = paddr;
    // All ones makes the masked comparison an exact match; arp_req_set may widen it for a
    // published entry.
    entry->mask = 0xFFFFFFFF;
    entry->hlen = dev->addr_len;
    entry->htype = dev->type;
    entry->dev = dev;
    entry->last_used = now();
    skb_queue_head_init(&entry->skb);
    entry->timer.data = entryData(entry);
    return entry;
}

// Compares the whole address and ignores the entry's mask. A hardware type of 0 accepts any type.
arp_table* arp_lookup(uint32_t paddr, bool proxy, uint16_t htype = 0) {
    for (arp_table* e = arp_tables[proxy ? PROXY_LIST : hashOf(paddr)]; e; e = e->next)
        if (e->ip == paddr && (!htype || e->htype == htype))
            return e;
    return nullptr;
}

// Stores a sender's address pair, refreshing a known entry or creating a complete one. hln has
// been checked against the device's address length by arp_rcv.
void learn(device* dev, uint32_t sip, const unsigned char* sha, uint8_t hln) {
    unsigned level = Koral_driverDisableInterrupts();
    arp_table* entry = arp_lookup(sip, false, dev->type);
    if (entry) {
        memcpy(entry->ha, sha, hln);
        entry->hlen = hln;
        entry->last_used = now();
        if (!(entry->flags & ATF_COM)) {
            // The request timer is stopped and ATF_COM set before the queue is sent, because
            // arp_send_q refuses an incomplete entry.
            del_timer(&entry->timer);
            entry->flags |= ATF_COM;
            Koral_driverEnableInterrupts(level);
            arp_send_q(entry);
            return;
        }
        Koral_driverEnableInterrupts(level);
        return;
    }
    entry = newEntry(sip, dev);
    if (!entry) {
        Koral_driverEnableInterrupts(level);
        Koral_driverPrintf("ARP: no memory for new arp entry\n");
        return;
    }
    memcpy(entry->ha, sha, hln);
    entry->hlen = hln;
    entry->flags = ATF_COM;
    unsigned hash = hashOf(sip);
    entry->next = arp_tables[hash];
    arp_tables[hash] = entry;
    Koral_driverEnableInterrupts(level);
}

// The IP address follows the two port bytes in the socket address. The byte copy avoids an
// unaligned read.
uint32_t addressOf(const sockaddr_gen& sa) {
    uint32_t addr;
    memcpy(&addr, sa.sa_data + 2, 4);
    return addr;
}

// Looks up published entries by mask as well, and changes the request only when an entry is found.
int arp_req_get(arpreq* req) {
    arp_table* entry = arp_lookup_any(addressOf(req->arp_pa));
    if (!entry)
        return -4;
    arpreq r;
    memcpy(&r, req, sizeof r);
    r.arp_ha.sa_family = entry->htype;
    // Clears the field first so that bytes beyond the entry's address length read as zero.
    memset(r.arp_ha.sa_data, 0, sizeof r.arp_ha.sa_data);
    memcpy(r.arp_ha.sa_data, entry->ha, entry->hlen);
    r.arp_flags = int(entry->flags);
    memcpy(req, &r, sizeof r);
    return 0;
}

// Creates or overwrites an entry from a request. The hardware family fixes the address length, and
// the route to the address supplies the device, so an unroutable address is refused.
int arp_req_set(arpreq* req) {
    uint8_t hlen;
    switch (req->arp_ha.sa_family) {
    case ARPHRD_ETHER: hlen = ETH_ALEN; break;
    case ARPHRD_ARCNET: hlen = 1; break;
    default: return -47;
    }
    uint32_t ip = addressOf(req->arp_pa);
    if (!ip) {
        Koral_driverPrintf("ARP: SETARP: requested PA is 0.0.0.0 !\n");
        return -14;
    }
    rtable* rt = ip_rt_route(ip, nullptr, nullptr);
    if (!rt)
        return -52;
    unsigned flags = unsigned(req->arp_flags);
    bool published = flags & ATF_PUBL;
    unsigned level = Koral_driverDisableInterrupts();
    arp_table* entry = arp_lookup(ip, published);
    // The address sits in the other kind of list, so it is removed there first, permanent or not.
    // arp_destroy disables interrupts itself, hence the restore around it.
    if (!entry && arp_lookup(ip, !published)) {
        Koral_driverEnableInterrupts(level);
        arp_destroy(ip, 1);
        level = Koral_driverDisableInterrupts();
    }
    if (!entry) {
        entry = newEntry(ip, rt->rt_dev);
        if (!entry) {
            Koral_driverEnableInterrupts(level);
            return -8;
        }
        unsigned list = published ? PROXY_LIST : hashOf(ip);
        // The entry is linked before its address is filled in, which works because interrupts stay
        // disabled until all fields are set.
        entry->next = arp_tables[list];
        arp_tables[list] = entry;
    }
    memcpy(entry->ha, req->arp_ha.sa_data, hlen);
    entry->hlen = hlen;
    entry->htype = req->arp_ha.sa_family;
    entry->last_used = now();
    // ATF_COM is added whatever the caller passed. A request timer still pending on a reused entry
    // then finds it complete and does nothing.
    entry->flags = flags | ATF_COM;
    entry->mask = (published && (flags & ATF_NETMASK)) ? addressOf(req->arp_netmask) : 0xFFFFFFFF;
    entry->dev = rt->rt_dev;
    Koral_driverEnableInterrupts(level);
    return 0;
}

}  // namespace

arp_table* arp_lookup_any(uint32_t paddr) {
    if (arp_table* entry = arp_lookup(paddr, false))
        return entry;
    for (arp_table* e = arp_tables[PROXY_LIST]; e; e = e->next)
        if (((e->ip ^ paddr) & e->mask) == 0)
            return e;
    return nullptr;
}

void arp_init() {
    // The heads are cleared before the timer and the packet handler are registered, since both
    // walk the lists.
    for (arp_table*& head : arp_tables)
        head = nullptr;
    arp_timer = timer_list{};
    arp_timer.function = arp_check_expire;
    arp_timer.expires = ARP_CHECK_INTERVAL;
    add_timer(&arp_timer);
    dev_add_pack(&arp_packet_type);
    register_netdevice_notifier(&arp_dev_notifier);
}

// Answers 0 with haddr filled in, or 1 when the address is still unknown. After a 1 the caller
// must leave the frame alone: it is parked on the entry, or was released if no entry could be made
// and it was marked free.
int arp_find(unsigned char* haddr, uint32_t paddr, device* dev, uint32_t saddr, sk_buff* skb) {
    switch (ip_chk_addr(paddr)) {
    case IS_MYADDR:
        Koral_driverPrintf("ARP: arp called for own IP address\n");
        memcpy(haddr, dev->dev_addr, dev->addr_len);
        if (skb)
            skb->arp = 1;
        return 0;
    case IS_MULTICAST:
        if (dev->type == ARPHRD_ETHER || dev->type == ARPHRD_IEEE802) {
            uint32_t group = net32(paddr);
            const unsigned char mac[6] = {0x01, 0x00, 0x5E, uint8_t((group >> 16) & 0x7F), uint8_t(group >> 8),
                                          uint8_t(group)};
            memcpy(haddr, mac, sizeof mac);
            return 0;
        }
        // Other hardware has no such mapping here, so multicast goes to the broadcast address.
        [[fallthrough]];
    case IS_BROADCAST:
        memcpy(haddr, dev->broadcast, dev->addr_len);
        if (skb)
            skb->arp = 1;
        return 0;
    default: break;
    }
    unsigned level = Koral_driverDisableInterrupts();
    arp_table* entry = arp_lookup(paddr, false);
    if (entry && (entry->flags & ATF_COM)) {
        // Use counts as activity and keeps the entry from arp_check_expire.
        entry->last_used = now();
        memcpy(haddr, entry->ha, dev->addr_len);
        if (skb)
            skb->arp = 1;
        Koral_driverEnableInterrupts(level);
        return 0;
    }
    if (entry) {
        if (skb) {
            // The newest frame replaces the one that waited. No request goes out here, because the
            // entry's timer is already repeating it.
            while (sk_buff* old = skb_dequeue(&entry->skb))
                releaseFrame(old);
            skb_queue_tail(&entry->skb, skb);
            skb_device_unlock(skb);
        }
        Koral_driverEnableInterrupts(level);
        return 1;
    }
    entry = newEntry(paddr, dev);
    if (entry) {
        entry->retries = ARP_MAX_TRIES;
        entry->timer.function = arp_expire_request;
        entry->timer.expires = ARP_RES_TIME;
        add_timer(&entry->timer);
        unsigned hash = hashOf(paddr);
        entry->next = arp_tables[hash];
        arp_tables[hash] = entry;
        if (skb) {
            skb_queue_tail(&entry->skb, skb);
            skb_device_unlock(skb);
        }
    } else if (skb && skb->free) {
        // Without an entry nothing would hold the frame. The request below is still sent, and its
        // answer can create the entry through learn.
        releaseFrame(skb);
    }
    Koral_driverEnableInterrupts(level);
    arp_send(ARPOP_REQUEST, ETH_P_ARP, paddr, dev, saddr, nullptr, dev->dev_addr);
    return 1;
}

void arp_send(int type, int ptype, uint32_t dest_ip, device* dev, uint32_t src_ip, const unsigned char* dest_hw,
              const unsigned char* src_hw) {
    if (dev->flags & IFF_NOARP)
        return;
    // The fixed 16 bytes are the 8-byte ARP header and two IP addresses. On Ethernet this gives 14
    // + 16 + 12 = 42.
    unsigned length = dev->hard_header_len + 16u + 2u * dev->addr_len;
    sk_buff* skb = alloc_skb();
    NetMsg* buf = skb ? dev_allocate(int(length)) : nullptr;
    if (!buf) {
        if (skb)
            kfree_skb(skb, 0);
        Koral_driverPrintf("ARP: no memory to send an arp packet\n");
        return;
    }
    skb->msgbuf = buf;
    skb->len = skb->mem_len = length;
    skb->arp = 1;
    skb->free = FREE_AFTER;
    skb->sk = nullptr;
    unsigned char* at = buf->data;
    if (dev->hard_header)
        dev->hard_header(at, dev, uint16_t(ptype), const_cast<unsigned char*>(dest_hw ? dest_hw : dev->broadcast),
                         const_cast<unsigned char*>(src_hw), length, skb);
    at += dev->hard_header_len;
    arphdr header = {net16(dev->type), net16(ETH_P_IP), dev->addr_len, 4, net16(uint16_t(type))};
    memcpy(at, &header, sizeof header);
    at += sizeof header;
    memcpy(at, src_hw, dev->addr_len);
    at += dev->addr_len;
    memcpy(at, &src_ip, 4);
    at += 4;
    // An unknown target is sent as zeros in the ARP body, while the frame itself went to the
    // broadcast address above.
    if (dest_hw)
        memcpy(at, dest_hw, dev->addr_len);
    else
        memset(at, 0, dev->addr_len);
    at += dev->addr_len;
    memcpy(at, &dest_ip, 4);
    dev_queue_xmit(skb, dev, 0);
}

// Every path frees the frame and returns 0, so the caller must not touch it afterwards.
int arp_rcv(sk_buff* skb, device* dev, packet_type*) {
    const unsigned char* raw = skb->h.raw;
    arphdr header;
    bool ok = skb->len >= sizeof header;
    if (ok) {
        memcpy(&header, raw, sizeof header);
        // The frame must hold both address pairs (28 bytes on Ethernet).
        ok = header.ar_hln == dev->addr_len && net16(header.ar_hrd) == dev->type && !(dev->flags & IFF_NOARP) &&
             header.ar_pln == 4 && skb->len >= sizeof header + 2u * (header.ar_hln + 4u);
    }
    if (ok && dev->type != ARPHRD_ETHER && dev->type != ARPHRD_ARCNET) {
        Koral_driverPrintf("ARP: dev->type mangled!\n");
        ok = false;
    }
    if (ok)
        ok = header.ar_pro == net16(ETH_P_IP);
    if (!ok) {
        kfree_skb(skb, 1);
        return 0;
    }
    const unsigned char* sha = raw + sizeof header;
    uint32_t sip, tip;
    memcpy(&sip, sha + header.ar_hln, 4);
    // Skips both hardware addresses and the sender's IP address. On Ethernet the target IP address
    // starts at byte 8 + 16 = 24 of the packet.
    memcpy(&tip, sha + 2 * header.ar_hln + 4, 4);
    bool learnIt = false;
    if (tip == net32(0x7F000001)) {
        // never for the loopback address
    } else if (net16(header.ar_op) == ARPOP_REPLY) {
        // A reply is believed only if it is directed to one of our own addresses.
        learnIt = ip_chk_addr(tip) == IS_MYADDR;
    } else if (tip == dev->pa_addr) {
        // The asker is learned as well, which saves a request of our own when we send to it.
        arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, dev->dev_addr);
        learnIt = true;
    } else {
        // Published entries answer for hosts behind another device; one on the asking device is
        // passed over. The type must match because the entry's hardware address goes into the
        // reply.
        for (arp_table* e = arp_tables[PROXY_LIST]; e; e = e->next)
            if (e->dev != dev && e->htype == dev->type && ((e->ip ^ tip) & e->mask) == 0) {
                arp_send(ARPOP_REPLY, ETH_P_ARP, sip, dev, tip, sha, e->ha);
                break;
            }
    }
    if (learnIt)
        learn(dev, sip, sha, header.ar_hln);
    kfree_skb(skb, 1);
    return 0;
}

namespace {
// The link to the first entry of the address in its hash list, then in the
// published list; null when there is none.
arp_table** findLink(uint32_t ip_addr) {
    const int lists[2] = {int(hashOf(ip_addr)), PROXY_LIST};
    for (int list : lists)
        for (arp_table** pp = &arp_tables[list]; *pp; pp = &(*pp)->next)
            if ((*pp)->ip == ip_addr)
                return pp;
    return nullptr;
}
}  // namespace

void arp_destroy(uint32_t ip_addr, int force) {
    unsigned level = Koral_driverDisableInterrupts();
    // The search starts afresh after each removal until no entry for the address is left in either
    // list.
    while (arp_table** pp = findLink(ip_addr)) {
        arp_table* entry = *pp;
        // Leaving the loop is necessary here, as findLink would return the same permanent entry
        // again and again.
        if ((entry->flags & ATF_PERM) && !force)
            break;
        *pp = entry->next;
        del_timer(&entry->timer);
        arp_release_entry(entry);
    }
    Koral_driverEnableInterrupts(level);
}

int arp_device_event(unsigned long event, void* ptr) {
    if (event != NETDEV_DOWN)
        return 0;
    unsigned level = Koral_driverDisableInterrupts();
    // Permanent and published entries go too, so that none keeps a pointer to the device that went
    // down.
    removeEntries([ptr](arp_table* e) { return e->dev == ptr; });
    Koral_driverEnableInterrupts(level);
    return 0;
}

int arp_ioctl(unsigned cmd, void* arg) {
    if (cmd != SIOCDARP && cmd != SIOCGARP && cmd != SIOCSARP)
        return -14;
    arpreq req;
    // Works on a copy; the caller's record is written back only after a successful SIOCGARP.
    memcpy(&req, arg, sizeof req);
    if (req.arp_pa.sa_family != 2)
        return -47;
    switch (cmd) {
    case SIOCDARP: arp_destroy(addressOf(req.arp_pa), 1); return 0;
    case SIOCGARP: {
        int result = arp_req_get(&req);
        if (result == 0)
            memcpy(arg, &req, sizeof req);
        return result;
    }
    default: return arp_req_set(&req);
    }
}
