// The pool of 1024 buffer headers, the copies between flat memory and
// buffer chains, device locks and the buffer queues.
#include <string.h>
#include "net/linux/include/layers.h"
#include "net/linux/include/skbuff.h"
#include "net/linux/include/sock.h"
#include "prom/driverapi/KoralDriverApi.h"

// Keeps a fixed pool of buffer headers, moves bytes between flat memory and chains of NetMsg
// pieces, and links buffers into queues. alloc_skb takes a bare header from the pool, and
// kfree_skb gives back its pieces, its charge on a sock and then the header. A device lock puts
// that off: kfree_skb just marks a locked buffer, and dev_kfree_skb frees it with the last lock.
// Null links mean that a buffer is on no queue, which kfree_skb tests. skb_init must run before
// the first allocation.
uint32_t net_memory, net_skbcount, net_locked, net_allocs, net_fails, net_free_locked;

namespace {

sk_buff* skb_base;
sk_buff_head head;
sk_buff_head* bufHead = &head;

// A queue head read through the buffer's own links (next and prev lead).
sk_buff* as_skb(sk_buff_head* list) { return reinterpret_cast<sk_buff*>(list); }

// The free headers form a ring through next that ends at bufHead, with bufHead->prev as the tail.
// Without memory the ring stays empty, so alloc_skb fails and counts it.
void initSkbs() {
    bufHead->next = bufHead->prev = as_skb(bufHead);
    skb_base = static_cast<sk_buff*>(Koral_driverAllocate(SKB_POOL_SIZE * sizeof(sk_buff)));
    if (!skb_base) {
        Koral_driverPrintf("dev::initSkbs: Could not malloc memory for skbs\n");
        return;
    }
    memset(skb_base, 0, SKB_POOL_SIZE * sizeof(sk_buff));
    for (unsigned i = 0; i + 1 < SKB_POOL_SIZE; ++i)
        skb_base[i].next = &skb_base[i + 1];
    skb_base[SKB_POOL_SIZE - 1].next = as_skb(bufHead);
    bufHead->next = &skb_base[0];
    bufHead->prev = &skb_base[SKB_POOL_SIZE - 1];
}

// A position in a buffer chain, or in flat memory when `msg` is null.
struct Cursor {
    NetMsg* msg;
    unsigned char* at;

    // Bytes that can be copied here before the piece ends, at most `wanted`.
    unsigned room(unsigned wanted) const {
        if (!msg)
            return wanted;
        long left = long(msg->data + msg->len - at);
        if (left <= 0)
            return 0;
        return unsigned(left) < wanted ? unsigned(left) : wanted;
    }
    void nextPiece() {
        msg = msg->next;
        // The null position after the last piece is what makes chain_copy give up.
        at = msg ? msg->data : nullptr;
    }
};

// Copies piece by piece; bytes left with no piece to take them give -1
// (what was copied stays).
int chain_copy(Cursor to, Cursor from, unsigned length) {
    while (length) {
        if (!to.at || !from.at)
            return -1;
        // The smaller room of both sides counts: 100 flat bytes into pieces of 60 and 40 go as 60,
        // then a step to the next piece, then 40.
        unsigned n = from.room(to.room(length));
        // One side is used up. The destination is asked first, and if it still has room the source
        // must be the empty one. Empty pieces are passed over the same way.
        if (n == 0) {
            if (to.msg && to.room(1) == 0)
                to.nextPiece();
            else
                from.nextPiece();
            continue;
        }
        memcpy(to.at, from.at, n);
        to.at += n;
        from.at += n;
        length -= n;
    }
    return 0;
}

}  // namespace

void skb_init() {
    net_memory = net_skbcount = net_locked = net_allocs = net_fails = net_free_locked = 0;
    initSkbs();
}

sk_buff* alloc_skb() {
    unsigned level = Koral_driverDisableInterrupts();
    sk_buff* skb = bufHead->next;
    if (skb == as_skb(bufHead)) {
        ++net_fails;
        Koral_driverEnableInterrupts(level);
        return nullptr;
    }
    bufHead->next = skb->next;
    // The last header left the pool, so the tail must not go on pointing at it.
    if (skb->next == as_skb(bufHead))
        bufHead->prev = as_skb(bufHead);
    ++net_skbcount;
    ++net_allocs;
    Koral_driverEnableInterrupts(level);
    // The header is off the list by now, so interrupts may run while it is cleared. len, dev and h
    // are not set here and hold old values until the caller fills them.
    skb->msgbuf = nullptr;
    skb->free = FREE_UNSET;
    skb->lock = 0;
    skb->pkt_type = 0;
    skb->truesize = 0;
    skb->mem_len = 0;
    skb->mem_addr = skb;
    skb->fraglist = nullptr;
    skb->next = skb->prev = skb->link3 = nullptr;
    skb->sk = nullptr;
    skb->stamp.tv_sec = 0;
    skb->localroute = 0;
    skb->users = 0;
    return skb;
}

void kfree_skbmem(sk_buff* skb, unsigned) {
    unsigned level = Koral_driverDisableInterrupts();
    // Freed headers go to the tail and are taken from the front, so a header rests as long as
    // possible before reuse.
    skb->next = as_skb(bufHead);
    skb->prev = nullptr;
    if (bufHead->next == as_skb(bufHead))
        bufHead->next = skb;
    else
        bufHead->prev->next = skb;
    bufHead->prev = skb;
    --net_skbcount;
    Koral_driverEnableInterrupts(level);
}

void kfree_skb(sk_buff* skb, int rw) {
    if (!skb)
        return;
    if (skb->lock) {
        Koral_driverPrintf("got free for a locked skb\n");
        skb->free = FREE_ON_UNLOCK;
        ++net_free_locked;
        return;
    }
    if (skb->free == FREE_UNSET)
        Koral_driverPrintf("Warning: kfree_skb passed an skb that nobody set the free flag on! (from %p)\n",
                           __builtin_return_address(0));
    if (skb->next) {
        Koral_driverPrintf("Warning: kfree_skb passed an skb still on a list (from %p).\n",
                           __builtin_return_address(0));
        skb_unlink(skb);
    }
    for (NetMsg* msg = skb->msgbuf; msg;) {
        NetMsg* next = msg->next;
        msg->deallocate(msg);
        msg = next;
    }
    skb->msgbuf = nullptr;
    sock* sk = skb->sk;
    // Without a size or a sock there is no charge to return, as with a fresh clone.
    if (!skb->mem_len || !sk) {
        kfree_skbmem(skb, skb->mem_len);
        return;
    }
    // A sock with a protocol leaves both the charge and the header to rfree or wfree, so the
    // header must not be freed here again.
    if (sk->prot) {
        if (rw)
            sk->prot->rfree(sk, skb, skb->mem_len);
        else
            sk->prot->wfree(sk, skb, skb->mem_len);
        return;
    }
    unsigned level = Koral_driverDisableInterrupts();
    uint32_t& charge = rw ? sk->rmem_alloc : sk->wmem_alloc;
    // Stops at 0, since the counter is unsigned and would wrap to a huge charge.
    charge = charge > skb->mem_len ? charge - skb->mem_len : 0;
    Koral_driverEnableInterrupts(level);
    if (!sk->dead)
        sk->write_space(sk);
    kfree_skbmem(skb, skb->mem_len);
}

void skb_device_lock(sk_buff* skb) {
    if (skb->lock)
        Koral_driverPrintf("double lock on device queue!\n");
    else
        ++net_locked;
    ++skb->lock;
}

void skb_device_unlock(sk_buff* skb) {
    if (!skb->lock) {
        Koral_driverPrintf("double unlock on device queue!\n");
        return;
    }
    if (--skb->lock == 0)
        --net_locked;
}

int skb_device_locked(sk_buff* skb) { return skb->lock; }

void dev_kfree_skb(sk_buff* skb, int rw) {
    unsigned level = Koral_driverDisableInterrupts();
    if (!skb->lock) {
        Koral_driverEnableInterrupts(level);
        return;
    }
    bool last = skb->lock == 1;
    --skb->lock;
    if (last)
        --net_locked;
    Koral_driverEnableInterrupts(level);
    if (last && (skb->free == FREE_AFTER || skb->free == FREE_ON_UNLOCK))
        kfree_skb(skb, rw);
}

sk_buff* skb_clone(sk_buff* skb) {
    sk_buff* n = alloc_skb();
    if (!n)
        return nullptr;
    // Set early so that kfree_skb on a half-built copy gives no warning.
    n->free = FREE_AFTER;
    NetMsg** tail = &n->msgbuf;
    for (NetMsg* piece = skb->msgbuf; piece; piece = piece->next) {
        NetMsg* copy = dev_allocate(int(piece->len));
        if (!copy) {
            kfree_skb(n, 0);
            return nullptr;
        }
        memcpy(copy->data, piece->data, piece->len);
        copy->len = piece->len;
        // Ends the chain before it is linked, so a failure on the next piece frees just what was
        // built.
        copy->next = nullptr;
        *tail = copy;
        tail = &copy->next;
    }
    // Header pointers move by the distance between the first pieces: with data at 0x1000 and the
    // copy at 0x5000, h.raw 0x100E becomes 0x500E. They must therefore point into the first piece.
    intptr_t shift = n->msgbuf && skb->msgbuf ? n->msgbuf->data - skb->msgbuf->data : 0;
    n->h.raw = skb->h.raw ? skb->h.raw + shift : nullptr;
    n->ip_hdr = skb->ip_hdr ? reinterpret_cast<iphdr*>(reinterpret_cast<unsigned char*>(skb->ip_hdr) + shift)
                            : nullptr;
    n->when = skb->when;
    n->mem_len = skb->mem_len;  // a copy queued on a sock counts against its budget
    n->dev = skb->dev;
    n->fraglen = skb->fraglen;
    n->fraglist = skb->fraglist;
    n->saddr = skb->saddr;
    n->daddr = skb->daddr;
    n->raddr = skb->raddr;
    n->acked = skb->acked;
    n->used = skb->used;
    n->arp = skb->arp;
    n->pkt_type = skb->pkt_type;
    n->tries = 0;
    return n;
}

// The position must lie in the first piece, because the cursor starts there; the same holds for
// skb2mem and skb2skb.
int mem2skb(unsigned char* to, sk_buff* skb, const unsigned char* from, unsigned length) {
    return chain_copy(Cursor{skb->msgbuf, to}, Cursor{nullptr, const_cast<unsigned char*>(from)}, length);
}

int skb2mem(unsigned char* to, unsigned char* from, sk_buff* skb, unsigned length) {
    return chain_copy(Cursor{nullptr, to}, Cursor{skb->msgbuf, from}, length);
}

int skb2skb(unsigned char* to, sk_buff* skbTo, unsigned char* from, sk_buff* skbFrom, unsigned length) {
    return chain_copy(Cursor{skbTo->msgbuf, to}, Cursor{skbFrom->msgbuf, from}, length);
}

// Drops bytes from the front of the first piece alone; skb->len is left to the caller.
unsigned char* skb_pull(sk_buff* skb, unsigned length) {
    NetMsg* piece = skb->msgbuf;
    if (!piece || length > piece->len)
        return nullptr;
    piece->data += length;
    piece->len -= length;
    return piece->data;
}

void show_net_buffers() {
    Koral_driverPrintf("Networking buffers in use          : %lu\n", (unsigned long)net_skbcount);
    Koral_driverPrintf("Memory committed to network buffers: %lu\n", (unsigned long)net_memory);
    Koral_driverPrintf("Network buffers locked by drivers  : %lu\n", (unsigned long)net_locked);
    Koral_driverPrintf("Total network buffer allocations   : %lu\n", (unsigned long)net_allocs);
    Koral_driverPrintf("Total failed network buffer allocs : %lu\n", (unsigned long)net_fails);
    Koral_driverPrintf("Total free while locked events     : %lu\n", (unsigned long)net_free_locked);
}

// An empty list points to itself, so adding and removing need no case for null ends.
void skb_queue_head_init(sk_buff_head* list) { list->next = list->prev = as_skb(list); }

void skb_queue_tail(sk_buff_head* list, sk_buff* skb) {
    unsigned level = Koral_driverDisableInterrupts();
    skb->next = as_skb(list);
    skb->prev = list->prev;
    list->prev->next = skb;
    list->prev = skb;
    Koral_driverEnableInterrupts(level);
}

sk_buff* skb_peek(sk_buff_head* list) { return list->next == as_skb(list) ? nullptr : list->next; }

sk_buff* skb_dequeue(sk_buff_head* list) {
    unsigned level = Koral_driverDisableInterrupts();
    sk_buff* skb = skb_peek(list);
    // skb_unlink restores the level it found, which is still disabled here, so peek and unlink
    // form one step.
    if (skb)
        skb_unlink(skb);
    Koral_driverEnableInterrupts(level);
    return skb;
}

void skb_unlink(sk_buff* skb) {
    unsigned level = Koral_driverDisableInterrupts();
    // A buffer on no list has null links and is left so, which means a second unlink changes
    // nothing.
    if (skb->next && skb->prev) {
        skb->next->prev = skb->prev;
        skb->prev->next = skb->next;
    }
    skb->next = skb->prev = nullptr;
    Koral_driverEnableInterrupts(level);
}
