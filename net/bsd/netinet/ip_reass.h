// Reassembly of received fragments: 64 buckets of records, each record in an
// mbuf of type MT_FTABLE, expiring after 60 slow ticks.
#pragma once
#include "net/bsd/netinet/ip.h"

struct mbuf;

#define MT_FTABLE 11
#define IPREASS_NHASH 64
#define IPFRAGTTL 60  // slow ticks (500 ms each)

// One datagram being reassembled; a bucket head is a record that links to itself.
struct ipq {
    struct ipq* next;
    struct ipq* prev;
    u_char ipq_ttl;
    u_char ipq_p;
    u_short ipq_id;
    struct mbuf* ipq_frags;  // sorted by offset, linked by m_nextpkt
    uint32_t ipq_src;
    uint32_t ipq_dst;
};

extern struct ipq ipq[IPREASS_NHASH];
extern int nipq;
extern int maxnipq;

// Empties the buckets and sets the record limit from the cluster count.
void ip_reass_init(void);
// Takes a received datagram for this host whose offset or more-fragments bit
// is set (lengths and offset in host order, the whole header in the first
// mbuf). Returns the reassembled datagram (its total length then counts the
// data only) or null when it was queued or dropped.
struct mbuf* ip_reass_input(struct mbuf* m, struct ip* ip, int hlen);
// One slow tick: expired records are freed and counted as timed out.
void ip_reass_slowtimo(void);
// Frees every record.
void ip_reass_drain(void);
