// IGMP: the groups each interface has joined, their link filter entries,
// reports (at once on joining, after a random delay on a query), the
// leave, and the sockets' memberships.
#include <string.h>
#include "net/linux/include/icmp.h"
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/route.h"
#include "net/linux/include/sock.h"
#include "net/linux/ip/ip_internal.h"
#include "prom/driverapi/KoralDriverApi.h"

// Keeps a user-counted list of joined multicast groups on each interface and announces them to
// routers. A socket records its memberships in a fixed table of its own, and a filled slot stands
// for one use of the interface's group. The first use sets the link filter and normally sends a
// report; the last one sends the leave and frees the entry. An incoming query starts random timers
// on the groups, which end in a report or are stopped when another host reports first. The
// router_info records, one per device, decide which report version goes out.
router_info* router_info_head = nullptr;

namespace {

uint32_t seed = 152;

bool isMulticast(uint32_t addr) { return (addr & 0xF0) == 0xE0; }
// 224.0.0.0/24: never reported.
bool isLocalGroup(uint32_t addr) { return (addr & 0xFFFFFF) == 0xE0; }

// Finds the device's record or creates it on first use, so even a lookup may allocate; null means
// that the allocation failed.
router_info* routerOf(device* dev) {
    for (router_info* r = router_info_head; r; r = r->next)
        if (r->dev == dev)
            return r;
    auto* r = static_cast<router_info*>(Koral_driverAllocate(sizeof(router_info)));
    if (!r)
        return nullptr;
    *r = router_info{dev, 1, 540, router_info_head};
    router_info_head = r;
    return r;
}

// Version 2 reports unless a version-1 querier was heard (also when no
// record can be had).
uint8_t reportType(device* dev) {
    router_info* r = routerOf(dev);
    return r && r->type == 0 ? IGMP_HOST_MEMBERSHIP_REPORT : IGMP_HOST_NEW_MEMBERSHIP_REPORT;
}

// Best effort: when no buffer or header can be had, the message is dropped and the caller is not
// told.
void igmp_send_report(device* dev, uint32_t address, uint8_t type) {
    sk_buff* skb = alloc_skb();
    if (!skb)
        return;
    skb->free = FREE_AFTER;
    device* out = dev;
    // The TTL of 1 keeps the message on the local link. The device goes in by address, so the
    // transmit below uses whatever `out` holds afterwards; the result is the offset at which the
    // IGMP message starts.
    int offset = ip_build_header(skb, 0, address, &out, IPPROTO_IGMP, nullptr, 8, 0, 1, 8);
    if (offset < 0) {
        kfree_skb(skb, 1);
        return;
    }
    igmphdr h = {type, 0, 0, address};
    // The sum covers the whole message, so the csum field must still be zero here.
    h.csum = ip_fast_csum(reinterpret_cast<unsigned char*>(&h), 8);
    memcpy(skb->msgbuf->data + offset, &h, 8);
    skb->len = uint32_t(offset + 8);
    ip_queue_xmit(nullptr, out, skb, 1);
}

// The timer carries only a 32-bit value, which is turned back into the group entry; the entry must
// therefore outlive its timer.
void igmp_timer_expire(uint32_t data) {
    auto* im = reinterpret_cast<ip_mc_list*>(uintptr_t(data));
    del_timer(&im->timer);
    // Cleared so that the next query can start the timer again; one expiry sends one report.
    im->tm_running = 0;
    igmp_send_report(im->interface, im->multiaddr, reportType(im->interface));
}

void igmp_init_timer(ip_mc_list* im) {
    im->tm_running = 0;
    im->timer.next = im->timer.prev = nullptr;
    im->timer.data = uint32_t(uintptr_t(im));
    im->timer.function = igmp_timer_expire;
}

// Does nothing while the timer runs. max_resp_time counts tenths of a second and must not be 0,
// since it forms the divisor; a tick is 1/20 s, hence the factor 2.
void igmp_start_timer(ip_mc_list* im, int max_resp_time) {
    if (im->tm_running)
        return;
    seed = seed * 69069 + 1;
    // With 100 the delay lies between 18 and 217 ticks. The first draw makes seed 10498489; xor 18
    // gives 10498475, modulo 200 leaves 75, and the timer is set to 93.
    im->timer.expires = 18 + (seed ^ 18) % unsigned(2 * max_resp_time);
    add_timer(&im->timer);
    im->tm_running = 1;
}

void igmp_stop_timer(ip_mc_list* im) {
    if (im->tm_running) {
        del_timer(&im->timer);
        im->tm_running = 0;
    }
}

// A response time of 0 marks a version 1 querier, any other value version 2. The version is
// remembered even if no group is joined, and holds until a query of the other kind arrives.
void igmp_heard_query(device* dev, int max_resp_time) {
    router_info* r = routerOf(dev);
    if (max_resp_time) {
        if (r)
            r->type = 1, r->time = 0;
        for (ip_mc_list* im = dev->ip_mc_list; im; im = im->next) {
            if (im->tm_running && im->timer.expires > unsigned(2 * max_resp_time)) {
                // The stop has to come first, because igmp_start_timer ignores an entry whose
                // timer is still running.
                igmp_stop_timer(im);
                igmp_start_timer(im, max_resp_time);
            } else if (!im->tm_running && !isLocalGroup(im->multiaddr)) {
                igmp_start_timer(im, max_resp_time);
            }
        }
        return;
    }
    if (r)
        r->type = 0, r->time = 540;
    // Version 1 queries carry no response time, so 100 (10 s) is used; timers already running keep
    // their delay.
    for (ip_mc_list* im = dev->ip_mc_list; im; im = im->next)
        if (!im->tm_running && !isLocalGroup(im->multiaddr))
            igmp_start_timer(im, 100);
}

// One report per group is enough for the router, so a pending one of our own is cancelled.
void igmp_heard_report(device* dev, uint32_t group) {
    for (ip_mc_list* im = dev->ip_mc_list; im; im = im->next)
        if (im->multiaddr == group)
            igmp_stop_timer(im);
}

ip_mc_list* findGroup(device* dev, uint32_t addr) {
    for (ip_mc_list* im = dev->ip_mc_list; im; im = im->next)
        if (im->multiaddr == addr)
            return im;
    return nullptr;
}

void linkAddress(uint32_t addr, unsigned char* mac) {
    auto* b = reinterpret_cast<unsigned char*>(&addr);
    mac[0] = 0x01, mac[1] = 0x00, mac[2] = 0x5E;
    mac[3] = b[1] & 0x7F, mac[4] = b[2], mac[5] = b[3];
}

}  // namespace

// A new group of one user with its link filter entry; the report (when
// asked for) leaves before the group is listed, so it is not looped back.
static void addGroup(device* dev, uint32_t addr, bool report) {
    auto* im = static_cast<ip_mc_list*>(Koral_driverAllocate(sizeof(ip_mc_list)));
    if (!im)
        return;
    memset(im, 0, sizeof *im);
    im->users = 1;
    im->interface = dev;
    im->multiaddr = addr;
    igmp_init_timer(im);
    ip_mc_filter_add(dev, addr);
    if (report)
        igmp_send_report(dev, addr, reportType(dev));
    im->next = dev->ip_mc_list;
    dev->ip_mc_list = im;
}

void ip_igmp_init() { router_info_head = nullptr; }

void ip_mc_filter_add(device* dev, uint32_t addr) {
    if (dev->type != ARPHRD_ETHER)
        return;
    unsigned char mac[6];
    linkAddress(addr, mac);
    dev_mc_add(dev, mac, 6, 0);
}

void ip_mc_filter_del(device* dev, uint32_t addr) {
    if (dev->type != ARPHRD_ETHER)
        return;
    unsigned char mac[6];
    linkAddress(addr, mac);
    dev_mc_delete(dev, mac, 6, 0);
}

// Only the first user causes a filter entry and a report; later ones just raise the count.
void ip_mc_inc_group(device* dev, uint32_t addr) {
    if (ip_mc_list* im = findGroup(dev, addr)) {
        ++im->users;
        return;
    }
    addGroup(dev, addr, true);
}

void ip_mc_dec_group(device* dev, uint32_t addr) {
    // Walking by the address of the link lets the head and inner entries be unlinked alike. An
    // address that is not listed has no effect.
    for (ip_mc_list** pp = &dev->ip_mc_list; *pp; pp = &(*pp)->next) {
        ip_mc_list* im = *pp;
        if (im->multiaddr != addr)
            continue;
        if (--im->users == 0) {
            // The timer holds a pointer to this entry, so it must be stopped before the entry is
            // freed.
            igmp_stop_timer(im);
            igmp_send_report(dev, addr, IGMP_HOST_LEAVE_MESSAGE);
            ip_mc_filter_del(dev, addr);
            *pp = im->next;
            Koral_driverDeallocate(im);
        }
        return;
    }
}

void ip_mc_allhost(device* dev) {
    if (!(dev->flags & IFF_MULTICAST) || findGroup(dev, IGMP_ALL_HOSTS))
        return;
    addGroup(dev, IGMP_ALL_HOSTS, false);
}

int ip_mc_join_group(sock* sk, device* dev, uint32_t addr) {
    if (!isMulticast(addr))
        return -14;
    if (!(dev->flags & IFF_MULTICAST))
        return -50;
    // The table is allocated on the first join and stays with the socket until ip_mc_drop_socket,
    // even when all groups have been left.
    if (!sk->ip_mc_list) {
        sk->ip_mc_list = static_cast<ip_mc_socklist*>(Koral_driverAllocate(sizeof(ip_mc_socklist)));
        if (!sk->ip_mc_list)
            return -8;
        memset(sk->ip_mc_list, 0, sizeof(ip_mc_socklist));
    }
    ip_mc_socklist* list = sk->ip_mc_list;
    int slot = -1;
    // The scan runs to the end even after a free slot is seen, since a duplicate may sit further
    // on. The highest free slot wins: an empty table gives 19.
    for (int i = 0; i < IP_MAX_MEMBERSHIPS; ++i) {
        if (list->multiaddr[i] == addr && list->multidev[i] == dev)
            return -49;
        if (!list->multidev[i])
            slot = i;
    }
    if (slot < 0)
        return -56;
    list->multiaddr[slot] = addr;
    list->multidev[slot] = dev;
    ip_mc_inc_group(dev, addr);
    return 0;
}

int ip_mc_leave_group(sock* sk, device* dev, uint32_t addr) {
    if (!isMulticast(addr))
        return -14;
    if (!(dev->flags & IFF_MULTICAST) || !sk->ip_mc_list)
        return -50;
    ip_mc_socklist* list = sk->ip_mc_list;
    for (int i = 0; i < IP_MAX_MEMBERSHIPS; ++i)
        if (list->multidev[i] == dev && list->multiaddr[i] == addr) {
            // A null device alone marks the slot free; the old address stays behind, which is why
            // searches compare the device too.
            list->multidev[i] = nullptr;
            ip_mc_dec_group(dev, addr);
            return 0;
        }
    return -50;
}

// Gives back one use for each filled slot, so groups shared with other sockets stay joined.
void ip_mc_drop_socket(sock* sk) {
    ip_mc_socklist* list = sk->ip_mc_list;
    if (!list)
        return;
    for (int i = 0; i < IP_MAX_MEMBERSHIPS; ++i)
        if (list->multidev[i]) {
            ip_mc_dec_group(list->multidev[i], list->multiaddr[i]);
            list->multidev[i] = nullptr;
        }
    sk->ip_mc_list = nullptr;
    Koral_driverDeallocate(list);
}

// Consumes the buffer on every path, so the caller must not use skb afterwards.
int igmp_rcv(sk_buff* skb, device* dev, options*, uint32_t daddr, unsigned short len, uint32_t, int,
             inet_protocol*) {
    igmphdr h;
    if (len >= 8)
        skb2mem(reinterpret_cast<unsigned char*>(&h), skb->h.raw, skb, 8);
    // A message shorter than 8 bytes leaves h unset and must be dropped before h is read. A sum
    // over an intact message, checksum included, is 0; a chain that is too short gives -1 and is
    // dropped as well.
    if (len < 8 || skb->ip_hdr->ttl > 1 || ip_chain_csum(skb, skb->h.raw, len) != 0) {
        skb->free = FREE_AFTER;
        kfree_skb(skb, 1);
        return 0;
    }
    if (h.type == IGMP_HOST_MEMBERSHIP_QUERY && daddr == IGMP_ALL_HOSTS)
        igmp_heard_query(dev, h.code);
    // A report counts only if it was sent to the very group it names.
    if ((h.type == IGMP_HOST_MEMBERSHIP_REPORT || h.type == IGMP_HOST_NEW_MEMBERSHIP_REPORT) && h.group == daddr)
        igmp_heard_report(dev, h.group);
    skb->free = FREE_AFTER;
    kfree_skb(skb, 1);
    return 0;
}
