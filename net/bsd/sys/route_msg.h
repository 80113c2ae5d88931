// Routing messages as the routing socket reads them: the route header, the
// address bits and the route flags they carry.
#pragma once
#include "net/bsd/sys/bsd_types.h"

struct rt_metrics {
    u_long rmx_locks;
    u_long rmx_mtu;
    u_long rmx_hopcount;
    u_long rmx_expire;
    u_long rmx_recvpipe;
    u_long rmx_sendpipe;
    u_long rmx_ssthresh;
    u_long rmx_rtt;
    u_long rmx_rttvar;
    u_long rmx_pksent;
    u_long rmx_filler[4];
};

struct rt_msghdr {
    u_short rtm_msglen;
    u_char rtm_version;
    u_char rtm_type;
    u_short rtm_index;
    short rtm_pad;
    int rtm_flags;
    int rtm_addrs;
    int rtm_pid;
    int rtm_seq;
    int rtm_errno;
    int rtm_use;
    u_long rtm_inits;
    struct rt_metrics rtm_rmx;
};

#define RTM_VERSION 5
#define RTM_ADD 0x1
#define RTM_DELETE 0x2

#define RTA_DST 0x1
#define RTA_GATEWAY 0x2
#define RTA_NETMASK 0x4

#define RTF_UP 0x1
#define RTF_GATEWAY 0x2
#define RTF_HOST 0x4
#define RTF_STATIC 0x800

#if defined(__i386__)
static_assert(sizeof(struct rt_msghdr) == 92, "the route header is 92 bytes");
#endif
