// Reassembly of received fragments. Each waiting fragment keeps its header
// pointer in the packet header; its data pointer is moved past the header, and
// the header's length and offset fields hold the fragment's data length and
// byte offset in host order; M_PROTO1 marks a fragment with more to follow.
#include <stddef.h>
#include "net/bsd/netinet/ip_reass.h"
#include "net/bsd/netinet/ipstat.h"
#include "net/bsd/sys/mbuf.h"

struct ipq ipq[IPREASS_NHASH];
int nipq;
int maxnipq;

namespace {

struct ip* headerOf(struct mbuf* m) { return static_cast<struct ip*>(m->m_pkthdr.header); }
bool moreFragments(struct mbuf* m) { return (m->m_flags & M_PROTO1) != 0; }
int offsetOf(struct mbuf* m) { return headerOf(m)->ip_off; }
int lengthOf(struct mbuf* m) { return headerOf(m)->ip_len; }

// The record lives in the data area of an mbuf without packet header.
struct mbuf* mbufOf(struct ipq* fp) {
    return reinterpret_cast<struct mbuf*>(reinterpret_cast<char*>(fp) - offsetof(struct mbuf, m_dat));
}

// The bucket of a datagram: low nibbles of the source's first two bytes
// against the identification's two bytes read little-endian.
int bucketOf(const struct ip* ip) {
    const u_char* src = reinterpret_cast<const u_char*>(&ip->ip_src);
    const u_char* id = reinterpret_cast<const u_char*>(&ip->ip_id);
    int nibbles = (src[0] & 0x0f) | ((src[1] & 0x0f) << 4);
    return (nibbles ^ (id[0] | id[1] << 8)) & (IPREASS_NHASH - 1);
}

bool bucketEmpty(int i) { return ipq[i].next == &ipq[i]; }

// Frees a record and every fragment it holds.
void freeRecord(struct ipq* fp) {
    for (struct mbuf* q = fp->ipq_frags; q;) {
        struct mbuf* next = q->m_nextpkt;
        q->m_nextpkt = nullptr;
        m_freem(q);
        q = next;
    }
    fp->prev->next = fp->next;
    fp->next->prev = fp->prev;
    m_free(mbufOf(fp));
    nipq--;
}

// At the limit a new datagram first frees the last record of its bucket, or
// of the first bucket that has one.
void evictFor(int bucket) {
    if (bucketEmpty(bucket)) {
        for (bucket = 0; bucket < IPREASS_NHASH && bucketEmpty(bucket); bucket++) {
        }
        if (bucket == IPREASS_NHASH)
            return;
    }
    freeRecord(ipq[bucket].prev);
}

struct ipq* newRecord(const struct ip* ip, int bucket) {
    struct mbuf* t;
    MGET(t, M_DONTWAIT, MT_FTABLE);
    if (!t)
        return nullptr;
    auto* fp = mtod(t, struct ipq*);
    fp->ipq_ttl = IPFRAGTTL;
    fp->ipq_p = ip->ip_p;
    fp->ipq_id = ip->ip_id;
    fp->ipq_src = ip->ip_src;
    fp->ipq_dst = ip->ip_dst;
    fp->ipq_frags = nullptr;
    fp->next = ipq[bucket].next;
    fp->prev = &ipq[bucket];
    ipq[bucket].next->prev = fp;
    ipq[bucket].next = fp;
    nipq++;
    return fp;
}

// Trims count bytes from the front of a waiting fragment.
void trimFront(struct mbuf* q, int count) {
    m_adj(q, count);
    headerOf(q)->ip_len -= count;
    headerOf(q)->ip_off += count;
}

// Inserts fragment m (header stripped) into record fp in offset order; the
// new data wins over what it overlaps. Returns false when m was dropped.
bool insertFragment(struct ipq* fp, struct mbuf* m) {
    struct mbuf* prev = nullptr;
    struct mbuf* q = fp->ipq_frags;
    for (; q && offsetOf(q) <= offsetOf(m); q = q->m_nextpkt)
        prev = q;
    if (prev) {
        int overlap = offsetOf(prev) + lengthOf(prev) - offsetOf(m);
        if (overlap > 0) {
            if (overlap >= lengthOf(m)) {
                ipstat.ips_fragdropped++;
                m_freem(m);
                return false;
            }
            trimFront(m, overlap);
        }
    }
    while (q && offsetOf(m) + lengthOf(m) > offsetOf(q)) {
        int overlap = offsetOf(m) + lengthOf(m) - offsetOf(q);
        if (overlap < lengthOf(q)) {
            trimFront(q, overlap);
            break;
        }
        struct mbuf* next = q->m_nextpkt;
        q->m_nextpkt = nullptr;
        m_freem(q);
        ipstat.ips_fragdropped++;
        q = next;
    }
    m->m_nextpkt = q;
    if (prev)
        prev->m_nextpkt = m;
    else
        fp->ipq_frags = m;
    return true;
}

// The data length when the fragments run from 0 without a gap to one
// without more-fragments; 0 otherwise.
int completeLength(struct ipq* fp) {
    int next = 0;
    struct mbuf* last = nullptr;
    for (struct mbuf* q = fp->ipq_frags; q; q = q->m_nextpkt) {
        if (offsetOf(q) != next)
            return 0;
        next += lengthOf(q);
        last = q;
    }
    return last && !moreFragments(last) ? next : 0;
}

// Queues a fragment; returns the whole datagram once it is complete.
struct mbuf* ip_reass(struct mbuf* m, struct ipq* fp, int bucket, int hlen) {
    struct ip* ip = mtod(m, struct ip*);
    m->m_pkthdr.header = ip;
    m->m_data += hlen;
    m->m_len -= hlen;
    if (!fp) {
        fp = newRecord(ip, bucket);
        if (!fp) {
            ipstat.ips_fragdropped++;
            m_freem(m);
            return nullptr;
        }
    }
    if (!insertFragment(fp, m))
        return nullptr;
    int length = completeLength(fp);
    if (length == 0)
        return nullptr;
    if (length + hlen > IP_MAXPACKET) {
        ipstat.ips_toolong++;
        freeRecord(fp);
        return nullptr;
    }
    m = fp->ipq_frags;
    struct mbuf* q = m->m_nextpkt;
    m->m_nextpkt = nullptr;
    while (q) {
        struct mbuf* next = q->m_nextpkt;
        q->m_nextpkt = nullptr;
        m->m_pkthdr.csum_flags &= q->m_pkthdr.csum_flags;
        m->m_pkthdr.csum_data = int(u_int(m->m_pkthdr.csum_data) + u_int(q->m_pkthdr.csum_data));
        m_cat(m, q);
        q = next;
    }
    ip = headerOf(m);
    ip->ip_len = u_short(length);
    ip->ip_off = 0;
    m->m_flags &= ~M_PROTO1;
    ip->ip_src = fp->ipq_src;
    ip->ip_dst = fp->ipq_dst;
    fp->ipq_frags = nullptr;
    freeRecord(fp);
    m->m_data -= hlen;
    m->m_len += hlen;
    int total = 0;
    for (q = m; q; q = q->m_next)
        total += q->m_len;
    m->m_pkthdr.len = total;
    return m;
}

}  // namespace

void ip_reass_init(void) {
    for (auto& head : ipq)
        head.next = head.prev = &head;
    nipq = 0;
    maxnipq = mb->nmbclusters / 4;
}

struct mbuf* ip_reass_input(struct mbuf* m, struct ip* ip, int hlen) {
    int bucket = bucketOf(ip);
    struct ipq* fp = ipq[bucket].next;
    for (; fp != &ipq[bucket]; fp = fp->next) {
        if (ip->ip_id == fp->ipq_id && ip->ip_src == fp->ipq_src && ip->ip_dst == fp->ipq_dst &&
            ip->ip_p == fp->ipq_p)
            break;
    }
    if (fp == &ipq[bucket]) {
        fp = nullptr;
        if (nipq >= maxnipq)
            evictFor(bucket);
    }
    ip->ip_len -= hlen;
    bool more = (ip->ip_off & IP_MF) != 0;
    if (more && (ip->ip_len == 0 || (ip->ip_len & 7) != 0)) {
        ipstat.ips_toosmall++;
        m_freem(m);
        return nullptr;
    }
    m->m_flags |= M_FRAG;
    ip->ip_off = u_short(ip->ip_off << 3);
    if (more || ip->ip_off) {
        if (more)
            m->m_flags |= M_PROTO1;
        ipstat.ips_fragments++;
        m = ip_reass(m, fp, bucket, hlen);
        if (m)
            ipstat.ips_reassembled++;
        return m;
    }
    if (fp)
        freeRecord(fp);
    return m;
}

void ip_reass_slowtimo(void) {
    for (auto& head : ipq) {
        for (struct ipq* fp = head.next; fp != &head;) {
            struct ipq* next = fp->next;
            if (--fp->ipq_ttl == 0) {
                ipstat.ips_fragtimeout++;
                freeRecord(fp);
            }
            fp = next;
        }
    }
}

void ip_reass_drain(void) {
    for (auto& head : ipq) {
        while (head.next != &head) {
            ipstat.ips_fragdropped++;
            freeRecord(head.next);
        }
    }
}
