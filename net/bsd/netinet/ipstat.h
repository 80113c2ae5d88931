// The IP layer's counters, in their published order.
#pragma once
#include "net/bsd/sys/bsd_types.h"

struct ipstat {
    u_long ips_total;          // datagrams received
    u_long ips_badsum;         // bad header checksum
    u_long ips_tooshort;       // shorter than the header or its total length
    u_long ips_toosmall;       // header not pulled up, or a fragment too small
    u_long ips_badhlen;        // header length below 20 or not pulled up
    u_long ips_badlen;         // total length below the header length
    u_long ips_fragments;      // fragments received
    u_long ips_fragdropped;    // fragments dropped (duplicates, no memory, drain)
    u_long ips_fragtimeout;    // reassemblies timed out
    u_long ips_forward;
    u_long ips_fastforward;
    u_long ips_cantforward;    // not for this host, not forwarded
    u_long ips_redirectsent;
    u_long ips_noproto;
    u_long ips_delivered;      // handed to a transport protocol
    u_long ips_localout;       // datagrams this host generated
    u_long ips_odropped;       // output dropped for want of mbufs
    u_long ips_reassembled;    // datagrams reassembled
    u_long ips_fragmented;     // datagrams fragmented
    u_long ips_ofragments;     // output fragments
    u_long ips_cantfrag;       // don't-fragment over the MTU
    u_long ips_badoptions;
    u_long ips_noroute;
    u_long ips_badvers;
    u_long ips_rawout;
    u_long ips_toolong;        // reassembled length above the maximum
    u_long ips_notmember;      // multicast group not joined
    u_long ips_nogif;
};

static_assert(sizeof(struct ipstat) == 28 * sizeof(u_long), "28 counters");

extern struct ipstat ipstat;
