// The device layer: interfaces bound to published Ethernet drivers, packet
// type registrations, notifiers, the transmit queues and their pump, and the
// receive backlog with its signal.
#include <string.h>
#include "net/linux/include/layers.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/timer.h"
#include "prom/driverapi/KoralDriverApi.h"

// Binds Ethernet drivers to devices and carries frames both ways between them and the protocols.
// Outgoing frames pass dev_queue_xmit into a priority queue, and sendHead copies the first one
// into a driver buffer; tx_irq or dev_resume then signals dev_tint to send the next. Incoming
// frames are copied by netif_rx onto one shared backlog, which net_bh empties to the registered
// packet types. txjob and rxjob keep a signal from being posted twice. dev_init must come first,
// since it clears the lists, and dev_add needs at least one registered packet type.
device* dev_base;
device* loopback_dev;
packet_type* ptype_base;
uint32_t* tickPtr;
// Bit 0x2 is set while net_bh runs.
volatile int in_bh;

namespace {

notifier_block* netdev_chain;
sk_buff_head backlog;
int backlog_size;
// Set when the backlog passes its limit and cleared when it is empty: with 89 waiting, new frames
// are dropped until none is left.
int dropping;

constexpr int backlogLimit = 88;  // more waiting: drop until the backlog empties
constexpr int purgeAbove = 49;    // droppable frames queued before a purge

sk_buff* as_skb(sk_buff_head* list) { return reinterpret_cast<sk_buff*>(list); }

void queue_head(sk_buff_head* list, sk_buff* skb) {
    unsigned level = Koral_driverDisableInterrupts();
    skb->next = list->next;
    skb->prev = as_skb(list);
    skb->next->prev = skb;
    list->next = skb;
    Koral_driverEnableInterrupts(level);
}

void discardSendQueues(device* dev) {
    for (int pri = DEV_NUMBUFFS - 1; pri >= 0; --pri) {
        sk_buff_head* list = &dev->buffs[pri];
        for (sk_buff* skb = list->next; skb != as_skb(list);) {
            sk_buff* next = skb->next;
            if (skb->free) {
                skb_unlink(skb);
                // dev_kfree_skb ignores a buffer without a lock, so one is taken just to drop it;
                // frames with free at zero stay queued.
                skb_device_lock(skb);
                dev_kfree_skb(skb, 0);
            }
            skb = next;
        }
    }
    dev->mqueue = 0;
    dev->mrej = 0;
}

// Hands the first frame of `pri` to the driver. Answers false when the
// driver had no buffer (the frame is back at the head of its queue).
bool sendHead(device* dev, int pri, bool clearBusy) {
    sk_buff* skb = skb_dequeue(&dev->buffs[pri]);
    if (!skb)
        return true;
    skb_device_lock(skb);
    // Gives the first piece the length of the frame, because skb2mem reads no further than a
    // piece's len.
    skb->msgbuf->len = skb->len;
    NetMsg* out = dev->mediaAlloc(skb->len);
    if (!out) {
        queue_head(&dev->buffs[pri], skb);
        skb_device_unlock(skb);
        return false;
    }
    skb2mem(out->data, skb->msgbuf->data, skb, skb->len);
    out->len = skb->len;
    dev->t_busy = 1;
    // Zero means the driver took the frame. The data was copied to out, so skb can go now, and out
    // is released later by tx_irq.
    if (dev->hard_start_xmit(dev->nu, out) == 0) {
        if (skb->free)
            --dev->mqueue;
        dev_kfree_skb(skb, 0);
        if (clearBusy)
            dev->t_busy = 0;
        return true;
    }
    // Refused: the frame returns to the front, still counted in mqueue, and t_busy stays set, so
    // the driver's wake-up has to restart sending.
    queue_head(&dev->buffs[pri], skb);
    skb_device_unlock(skb);
    out->deallocate(out);
    return true;
}

void postTint(device* dev) {
    if (dev->txjob)
        return;
    // One signal at a time; dev_tint clears txjob as it starts.
    dev->txjob = 1;
    Koral_driverSendSignal(dev_tint, dev);
}

void closeChannels(KoralDriver* driver, NetUser** opened, int count) {
    for (int i = 0; i < count; ++i) {
        if (driver->close)
            driver->close(int(reinterpret_cast<intptr_t>(opened[i])));
        Koral_driverDeallocate(opened[i]);
    }
}

}  // namespace

void dev_init() {
    loopback_dev = nullptr;
    dev_base = nullptr;
    ptype_base = nullptr;
    netdev_chain = nullptr;
    in_bh = 0;
    skb_queue_head_init(&backlog);
    backlog_size = 0;
    dropping = 0;
    tickPtr = getTickVar();
    dev_bufInit();
}

void dev_add_pack(packet_type* pt) {
    pt->next = ptype_base;
    ptype_base = pt;
}

void dev_remove_pack(packet_type* pt) {
    for (packet_type** p = &ptype_base; *p; p = &(*p)->next)
        if (*p == pt) {
            *p = pt->next;
            return;
        }
}

int register_netdevice_notifier(notifier_block* nb) {
    notifier_block** p = &netdev_chain;
    // Highest priority first, and a newcomer goes behind those of equal priority.
    while (*p && (*p)->priority >= nb->priority)
        p = &(*p)->next;
    nb->next = *p;
    *p = nb;
    return 0;
}

int unregister_netdevice_notifier(notifier_block* nb) {
    for (notifier_block** p = &netdev_chain; *p; p = &(*p)->next)
        if (*p == nb) {
            *p = nb->next;
            return 0;
        }
    return -2;
}

device* dev_get(const char* name) {
    for (device* dev = dev_base; dev; dev = dev->next)
        if (strcmp(dev->name, name) == 0)
            return dev;
    return nullptr;
}

namespace {

// Opens a channel of the driver for one packet type, its frames going to
// dev; 0, -8 without memory or -4 when the driver refuses.
int openChannel(KoralDriver* driver, const char* name, device* dev, packet_type* pt, NetUser** out) {
    auto* user = static_cast<NetUser*>(Koral_driverAllocate(sizeof(NetUser)));
    if (!user)
        return -8;
    memset(user, 0, sizeof *user);
    pt->nu = user;
    user->rxHandler = netif_rx;
    user->txHandler = tx_irq;
    user->userRef = dev;
    user->proto = pt->type;
    if (driver->open(0, nullptr, nullptr, user) == -1) {
        Koral_driverPrintf("IP: could not open driver %s\n", name);
        Koral_driverDeallocate(user);
        return -4;
    }
    *out = user;
    return 0;
}

}  // namespace

// dev_add opens channels for the types registered by then; a type that comes later gets its
// channels here.
void dev_open_pack(packet_type* pt) {
    for (device* dev = dev_base; dev; dev = dev->next) {
        NetUser* user = nullptr;
        if (KoralDriver* driver = Koral_driverLookup(dev->name))
            openChannel(driver, dev->name, dev, pt, &user);
    }
}

int dev_add(const char* name) {
    if (dev_get(name))
        return -4;
    KoralDriver* driver = Koral_driverLookup(name);
    if (!driver) {
        Koral_driverPrintf("IP: could not find driver %s\n", name);
        return -13;
    }
    auto* dev = static_cast<device*>(Koral_driverAllocate(sizeof(device)));
    if (!dev)
        return -8;
    memset(dev, 0, sizeof *dev);
    NetUser* opened[8];
    int count = 0;
    NetUser* nu = nullptr;
    for (packet_type* pt = ptype_base; pt && count < 8; pt = pt->next) {
        NetUser* user = nullptr;
        if (int result = openChannel(driver, name, dev, pt, &user); result < 0) {
            closeChannels(driver, opened, count);
            Koral_driverDeallocate(dev);
            return result;
        }
        opened[count++] = user;
        nu = user;
    }
    if (!nu) {
        Koral_driverDeallocate(dev);
        return -8;
    }
    // openChannel zeroes the record, so the values read from here on are those that open filled
    // in.
    if (nu->arp_hwid != ARPHRD_ETHER) {
        Koral_driverPrintf("IP: dont know how to use driver %s\n", name);
        closeChannels(driver, opened, count);
        Koral_driverDeallocate(dev);
        return -14;
    }
    dev->type = ARPHRD_ETHER;
    dev->nu = nu;
    dev->allocate = dev_allocate;
    dev->mediaAlloc = nu->allocate;
    dev->mediaDealloc = nu->deallocate;
    dev->hard_start_xmit = nu->sendMsg;
    if (nu->updateMC_filter)
        dev->set_multicast_list = dev_updateMC_filter;
    dev->getBufBytesAvail = dev_getBufBytesAvail;
    dev->mtu = uint16_t(nu->mtu);
    if (nu->netAddrLen) {
        dev->type_trans = eth_type_trans;
        dev->hard_header = eth_header;
        dev->addr_len = ETH_ALEN;
        memcpy(dev->dev_addr, nu->ownNetAddr, ETH_ALEN);
        dev->hard_header_len = ETH_HLEN;
    } else {
        // Without a link address there is no link header: hard_header_len stays 0 from the memset,
        // and net_bh strips nothing.
        dev->type_trans = ip_type_trans;
    }
    dev->rebuild_header = eth_rebuild_header;
    memset(dev->broadcast, 0xFF, ETH_ALEN);
    nu->wakeUpFunc = dev_resume;
    nu->wakeUpData1 = dev;
    for (sk_buff_head& queue : dev->buffs)
        skb_queue_head_init(&queue);
    dev->name = driver->driverName;
    // Linked in after the last check, so the error paths above can free dev without unlinking it.
    dev->next = dev_base;
    dev_base = dev;
    dev_open(dev);
    return 0;
}

int dev_open(device* dev) {
    dev->mqueue = 0;
    dev->flags |= IFF_UP | IFF_RUNNING;
    if (dev->set_multicast_list)
        dev->flags |= IFF_MULTICAST;
    ip_mc_allhost(dev);
    return 0;
}

int dev_close(device* dev) {
    if (!dev->flags)
        return 0;
    dev->flags = 0;
    // A negative answer keeps the remaining notifiers from being called, but the device still goes
    // down.
    for (notifier_block* nb = netdev_chain; nb; nb = nb->next)
        if (int16_t(nb->notifier_call(NETDEV_DOWN, dev)) < 0)
            break;
    dev_mc_discard(dev);
    dev->pa_addr = dev->pa_dstaddr = dev->pa_brdaddr = dev->pa_mask = 0;
    for (sk_buff_head& queue : dev->buffs)
        while (sk_buff* skb = skb_dequeue(&queue))
            if (skb->free) {
                skb_device_lock(skb);
                dev_kfree_skb(skb, 0);
            }
    dev->t_busy = 0;
    return 0;
}

void dev_queue_xmit(sk_buff* skb, device* dev, int pri) {
    if (!dev) {
        Koral_driverPrintf("dev: dev_queue_xmit: dev = NULL\n");
        return;
    }
    if (!skb_device_locked(skb))
        skb_device_lock(skb);
    skb->dev = dev;
    // The buffer is already on a list, and queueing it again would tear that list.
    if (skb->next) {
        Koral_driverPrintf("dev_queue_xmit: worked around a missed interrupt\n");
        return;
    }
    if (pri < 0 || pri >= DEV_NUMBUFFS) {
        Koral_driverPrintf("bad priority in dev_queue_xmit.\n");
        pri = 1;
    }
    // A non-zero answer means the header is not ready, so this call does not queue the frame;
    // frames with arp set skip this step.
    if (!skb->arp && dev->rebuild_header(skb->msgbuf->data, dev, skb->raddr, skb))
        return;
    unsigned level = Koral_driverDisableInterrupts();
    if (skb->free) {
        // With 49 counted the frame still joins as the 50th; the next droppable frame first
        // discards the 50 waiting.
        if (dev->mqueue > purgeAbove)
            discardSendQueues(dev);
        ++dev->mqueue;
    }
    skb_queue_tail(&dev->buffs[pri], skb);
    // Queued frames carry no lock; sendHead takes its own, and a second would keep dev_kfree_skb
    // from freeing the buffer.
    skb_device_unlock(skb);
    if (!dev->t_busy)
        sendHead(dev, pri, true);
    Koral_driverEnableInterrupts(level);
}

void tx_irq(void* info, NetMsg* buf) {
    auto* dev = static_cast<device*>(info);
    buf->deallocate(buf);
    postTint(dev);
}

void dev_resume(void* info) { postTint(static_cast<device*>(info)); }

void dev_tint(void* info) {
    auto* dev = static_cast<device*>(info);
    dev->txjob = 0;
    // Lower numbers go first, one frame a run. t_busy then stays set, and the next tx_irq brings
    // dev_tint back.
    for (int pri = 0; pri < DEV_NUMBUFFS; ++pri) {
        if (!skb_peek(&dev->buffs[pri]))
            continue;
        if (!sendHead(dev, pri, false)) {
            Koral_driverPrintf("leaving gruuk\n");
            // There was no driver buffer; clearing t_busy lets the next dev_queue_xmit try again.
            dev->t_busy = 0;
        }
        return;
    }
    dev->t_busy = 0;
}

void netif_rx(NetMsg* buf, void* myRef) {
    auto* dev = static_cast<device*>(myRef);
    if (!backlog_size)
        dropping = 0;
    else if (backlog_size > backlogLimit)
        dropping = 1;
    if (dropping) {
        buf->deallocate(buf);
        return;
    }
    sk_buff* skb = alloc_skb();
    NetMsg* copy = skb ? dev_allocate(int(buf->len)) : nullptr;
    if (!copy) {
        if (skb)
            kfree_skb(skb, 1);
        buf->deallocate(buf);
        return;
    }
    // Copying lets the driver have its buffer back at once, however long the frame waits.
    memcpy(copy->data, buf->data, buf->len);
    buf->deallocate(buf);
    copy->userPrivate = nullptr;
    skb->msgbuf = copy;
    skb->len = skb->mem_len = copy->len;
    skb->sk = nullptr;
    skb->dev = dev;
    skb->free = FREE_AFTER;
    unsigned level = Koral_driverDisableInterrupts();
    skb_queue_tail(&backlog, skb);
    ++backlog_size;
    Koral_driverEnableInterrupts(level);
    // One pending signal per device is enough, since net_bh empties the whole backlog.
    if (!dev->rxjob) {
        dev->rxjob = 1;
        Koral_driverSendSignal(net_bh, dev);
    }
}

void net_bh(void* info) {
    // Cleared before draining, so a frame that arrives during the loop signals again and is not
    // left behind.
    static_cast<device*>(info)->rxjob = 0;
    if (in_bh & 0x2) {
        Koral_driverPrintf("leaving because we are in in_bh\n");
        return;
    }
    in_bh |= 0x2;
    for (;;) {
        unsigned level = Koral_driverDisableInterrupts();
        sk_buff* skb = skb_dequeue(&backlog);
        if (skb)
            --backlog_size;
        Koral_driverEnableInterrupts(level);
        if (!skb)
            break;
        device* dev = skb->dev;
        skb->h.raw = skb->msgbuf->data + dev->hard_header_len;
        // A 1514-byte Ethernet frame with its 14-byte header leaves 1500 in len; the header stays
        // in front of h.raw.
        skb->len -= dev->hard_header_len;
        uint16_t type = dev->type_trans(skb, dev);
        packet_type* last = nullptr;
        for (packet_type* pt = ptype_base; pt; pt = pt->next) {
            if ((pt->type != type && pt->type != net16(ETH_P_ALL)) || (pt->dev && pt->dev != dev))
                continue;
            // The handler found before gets a clone and the latest is held back for the original,
            // so a single match costs no copy and three matches cost two. If a clone fails, that
            // handler misses the frame.
            if (last)
                if (sk_buff* clone = skb_clone(skb))
                    last->func(clone, dev, last);
            last = pt;
        }
        if (last) {
            // The handler takes over the buffer; nothing here frees it afterwards.
            last->func(skb, dev, last);
        } else {
            Koral_driverPrintf("Discarding message, no handler\n");
            kfree_skb(skb, 1);
        }
    }
    in_bh = 0;
}

int in_net_bh() { return (in_bh & 0x2) ? 1 : 0; }

int backlog_length() { return backlog_size; }
