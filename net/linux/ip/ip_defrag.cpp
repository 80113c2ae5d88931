// Reassembly: one queue per datagram (identification, addresses, protocol),
// its pieces kept in their own buffers and joined into one chain.
#include <string.h>
#include "net/linux/include/netdevice.h"
#include "net/linux/ip/ip_internal.h"
#include "prom/driverapi/KoralDriverApi.h"

ipq* ipqueue = nullptr;
int qpCount = 0;
uint32_t ip_reasm_given_back = 0;

namespace {

void ip_expire(uint32_t data);

void startTimer(ipq* qp) {
    qp->timer.expires = IP_FRAG_TIME;
    qp->timer.data = uint32_t(uintptr_t(qp));
    qp->timer.function = ip_expire;
    add_timer(&qp->timer);
}

// A fragment for the queue: its 30 s start again.
void restartTimer(ipq* qp) {
    del_timer(&qp->timer);
    startTimer(qp);
}

// The queue's timer keeps running: only the fragments a queue takes restart
// it, so a refusing queue ends 30 s after its first fragment.
ipq* ip_find(const iphdr* iph) {
    unsigned level = Koral_driverDisableInterrupts();
    for (ipq* qp = ipqueue; qp; qp = qp->next)
        if (qp->iph.id == iph->id && qp->iph.saddr == iph->saddr && qp->iph.daddr == iph->daddr &&
            qp->iph.protocol == iph->protocol) {
            Koral_driverEnableInterrupts(level);
            return qp;
        }
    Koral_driverEnableInterrupts(level);
    return nullptr;
}

void dropHeader(sk_buff* skb) {
    skb->msgbuf = nullptr;
    skb->free = FREE_AFTER;
    kfree_skb(skb, 1);
}

// Unlinks and frees a queue; its fragments' buffers are given back unless
// they now belong to a glued datagram.
void release(ipq* qp, bool buffers) {
    del_timer(&qp->timer);
    unsigned level = Koral_driverDisableInterrupts();
    if (qp->prev)
        qp->prev->next = qp->next;
    else
        ipqueue = qp->next;
    if (qp->next)
        qp->next->prev = qp->prev;
    --qpCount;
    Koral_driverEnableInterrupts(level);
    for (ipfrag* fp = qp->fragments; fp;) {
        ipfrag* next = fp->next;
        if (buffers)
            fp->msgbuf->deallocate(fp->msgbuf);
        Koral_driverDeallocate(fp);
        fp = next;
    }
    if (qp->skb)
        dropHeader(qp->skb);
    Koral_driverDeallocate(qp);
}

void ip_free(ipq* qp) { release(qp, true); }

void ip_expire(uint32_t data) {
    auto* qp = reinterpret_cast<ipq*>(uintptr_t(data));
    ++ip_statistics.IpReasmTimeout;
    ++ip_statistics.IpReasmFails;
    if (qp->fragments && qp->skb) {
        qp->skb->msgbuf = qp->fragments->msgbuf;
        icmp_send(qp->skb, 11, 1, 0, qp->dev);
    }
    ip_free(qp);
}

unsigned freeBytes(device* dev) { return dev->getBufBytesAvail ? dev->getBufBytesAvail() : dev_getBufBytesAvail(); }

unsigned mediumHeld(const ipq* qp) {
    unsigned held = 0;
    for (const ipfrag* fp = qp->fragments; fp; fp = fp->next)
        held += dev_medium_buffer(fp->msgbuf);
    return held;
}

// The queue whose timer runs out first: the one that has waited longest for
// a fragment (of equals, the oldest). With `holdingMedium` only queues that
// hold medium buffers count.
ipq* longestWaiting(bool holdingMedium) {
    ipq* found = nullptr;
    for (ipq* qp = ipqueue; qp; qp = qp->next)
        if ((!holdingMedium || mediumHeld(qp)) && (!found || qp->timer.expires <= found->timer.expires))
            found = qp;
    return found;
}

// An incomplete reassembly given back to admit a new datagram.
void giveBack(ipq* qp) {
    ++ip_reasm_given_back;
    ++ip_statistics.IpReasmFails;
    ip_free(qp);
}

// A new datagram is admitted while more than IP_REASM_LOW_BYTES of medium
// buffers are free. Short of that, when the incomplete reassemblies hold
// enough medium buffers to make up the lack, those that have waited longest
// are given back until it is made up; otherwise nothing is given back.
bool roomForNewDatagram(device* dev) {
    if (freeBytes(dev) > IP_REASM_LOW_BYTES)
        return true;
    unsigned held = 0;
    for (const ipq* qp = ipqueue; qp; qp = qp->next)
        held += mediumHeld(qp);
    if (freeBytes(dev) + held * DEV_MEDIUM_BYTES <= IP_REASM_LOW_BYTES)
        return false;
    while (freeBytes(dev) <= IP_REASM_LOW_BYTES) {
        ipq* qp = longestWaiting(true);
        if (!qp)
            return false;
        giveBack(qp);
    }
    return true;
}

ipq* ip_create(sk_buff* skb, iphdr* iph, device* dev) {
    if (qpCount > IP_MAX_QUEUES)
        giveBack(longestWaiting(false));
    auto* qp = static_cast<ipq*>(Koral_driverAllocate(sizeof(ipq)));
    if (!qp) {
        Koral_driverPrintf("IP: create: no memory left !\n");
        return nullptr;
    }
    memset(qp, 0, sizeof *qp);
    memcpy(&qp->iph, iph, sizeof qp->iph);
    if (!roomForNewDatagram(dev)) {
        qp->nej = 1;
    } else {
        iph->frag_off = 0;
        qp->mac = skb->msgbuf->data;
        qp->ihlen = uint16_t(iph->ihl * 4);
        qp->maclen = uint16_t(reinterpret_cast<unsigned char*>(iph) - skb->msgbuf->data);
        qp->dev = dev;
        qp->skb = skb;
    }
    startTimer(qp);
    unsigned level = Koral_driverDisableInterrupts();
    qp->next = ipqueue;
    if (ipqueue)
        ipqueue->prev = qp;
    ipqueue = qp;
    ++qpCount;
    Koral_driverEnableInterrupts(level);
    return qp;
}

bool ip_done(const ipq* qp) {
    if (!qp->len)
        return false;
    int offset = 0;
    for (ipfrag* fp = qp->fragments; fp; fp = fp->next) {
        if (fp->offset > offset)
            return false;
        offset = fp->end;
    }
    return offset >= qp->len;
}

sk_buff* ip_glue(ipq* qp) {
    sk_buff* skb = alloc_skb();
    if (!skb) {
        ++ip_statistics.IpReasmFails;
        Koral_driverPrintf("IP: queue_glue: no memory for gluing queue 0x%X\n", unsigned(uintptr_t(qp)));
        ip_free(qp);
        return nullptr;
    }
    int count = 0;
    for (ipfrag* fp = qp->fragments; fp; fp = fp->next)
        count += fp->len;
    if (count > qp->len) {
        Koral_driverPrintf("Invalid fragment list: Fragment over size.\n");
        ip_free(qp);
        skb->free = FREE_AFTER;
        kfree_skb(skb, 1);
        ++ip_statistics.IpReasmFails;
        return nullptr;
    }
    ipfrag* first = qp->fragments;
    NetMsg* head = first->msgbuf;
    unsigned char* iphRaw = head->data + qp->maclen;
    int hlen = int(first->ptr - iphRaw);
    head->len = uint32_t(qp->maclen + hlen + first->len);
    NetMsg* tail = head;
    for (ipfrag* fp = first->next; fp; fp = fp->next) {
        fp->msgbuf->data = fp->ptr;
        fp->msgbuf->len = uint32_t(fp->len);
        tail->next = fp->msgbuf;
        tail = fp->msgbuf;
    }
    tail->next = nullptr;
    skb->msgbuf = head;
    skb->h.raw = iphRaw;
    skb->len = uint32_t(hlen + count);
    skb->dev = qp->dev;
    skb->free = FREE_AFTER;
    if (qp->skb)
        skb->pkt_type = qp->skb->pkt_type;
    release(qp, false);
    auto* iph = reinterpret_cast<iphdr*>(iphRaw);
    iph->frag_off = 0;
    iph->tot_len = net16(uint16_t(hlen + count));
    ++ip_statistics.IpReasmOKs;
    return skb;
}

void dropFragment(sk_buff* skb) {
    skb->free = FREE_AFTER;
    kfree_skb(skb, 1);
    ++ip_statistics.IpReasmFails;
}

}  // namespace

sk_buff* ip_defrag(iphdr* iph, sk_buff* skb, device* dev) {
    ++ip_statistics.IpReasmReqds;
    ipq* qp = ip_find(iph);
    if (qp && qp->nej) {
        dropFragment(skb);
        return nullptr;
    }
    uint16_t flags = net16(iph->frag_off);
    int offset = (flags & IP_OFFSET) << 3;
    bool more = flags & IP_MF;
    if (!more && !offset) {
        if (qp)
            ip_free(qp);
        return skb;
    }
    int ihl = iph->ihl * 4;
    int end = offset + net16(iph->tot_len) - ihl;
    // A datagram longer than 65535 bytes cannot carry its own length.
    if (ihl + end > 0xFFFF) {
        dropFragment(skb);
        if (qp)
            restartTimer(qp);
        return nullptr;
    }
    if (!qp) {
        qp = ip_create(skb, iph, dev);
        if (!qp || qp->nej) {
            dropFragment(skb);
            return nullptr;
        }
    } else {
        restartTimer(qp);
    }
    unsigned char* ptr = reinterpret_cast<unsigned char*>(iph) + ihl;
    if (!more)
        qp->len = end;
    ipfrag* prev = nullptr;
    ipfrag* next = qp->fragments;
    for (; next && next->offset <= offset; next = next->next)
        prev = next;
    if (prev && offset < prev->end) {
        ptr += prev->end - offset;
        offset = prev->end;
    }
    while (next && next->offset < end) {
        ipfrag* after = next->next;
        int cut = end - next->offset;
        next->len -= cut;
        next->offset += cut;
        next->ptr += cut;
        if (next->len <= 0) {
            if (next->prev)
                next->prev->next = after;
            else
                qp->fragments = after;
            if (after)
                after->prev = next->prev;
            next->msgbuf->deallocate(next->msgbuf);
            Koral_driverDeallocate(next);
        }
        next = after;
    }
    if (offset >= end) {
        // Nothing new: a duplicate.
        if (skb != qp->skb) {
            skb->free = FREE_AFTER;
            kfree_skb(skb, 1);
        }
        return nullptr;
    }
    auto* fp = static_cast<ipfrag*>(Koral_driverAllocate(sizeof(ipfrag)));
    if (!fp) {
        Koral_driverPrintf("IP: frag_create: no memory left !\n");
        if (skb == qp->skb)
            qp->skb = nullptr;
        skb->free = FREE_AFTER;
        kfree_skb(skb, 1);
        return nullptr;
    }
    fp->offset = offset;
    fp->end = end;
    fp->len = end - offset;
    fp->msgbuf = skb->msgbuf;
    fp->ptr = ptr;
    fp->prev = prev;
    fp->next = next;
    if (prev)
        prev->next = fp;
    else
        qp->fragments = fp;
    if (next)
        next->prev = fp;
    skb->msgbuf->next = nullptr;
    if (skb != qp->skb)
        dropHeader(skb);
    if (ip_done(qp))
        return ip_glue(qp);
    return nullptr;
}
