// Routing messages as the routing socket reads and writes them: the four
// headers, the message types, the address bits and the route flags.
#pragma once
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/if.h"

// Messages are laid out as one fixed header followed by a run of socket addresses, and the
// constants give the codes and bits that go in those headers. The four headers begin alike with a
// 16-bit length, a version byte and a type byte, so a reader can take the type first and then
// choose the structure for the rest. A bit mask in the header tells which addresses follow. The
// metrics record is shared: it is embedded in the route message and in the kernel's own route
// entry, so changing it alters both.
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

// Bits of the lock word and of the message's "inits".
#define RTV_MTU 0x1
#define RTV_HOPCOUNT 0x2
#define RTV_EXPIRE 0x4
#define RTV_RPIPE 0x8
#define RTV_SPIPE 0x10
#define RTV_SSTHRESH 0x20
#define RTV_RTT 0x40
#define RTV_RTTVAR 0x80

// Route messages (types 1 to 11).
struct rt_msghdr {
    u_short rtm_msglen;
    u_char rtm_version;
    u_char rtm_type;
    u_short rtm_index;
    short rtm_pad;
    int rtm_flags;
    // This mask lies at offset 12 here but at offset 4 in the other three headers, so it can't be
    // read before the message type is known.
    int rtm_addrs;
    int rtm_pid;
    int rtm_seq;
    int rtm_errno;
    int rtm_use;
    u_long rtm_inits;
    struct rt_metrics rtm_rmx;
};

// Address messages (12, 13).
struct ifa_msghdr {
    u_short ifam_msglen;
    u_char ifam_version;
    u_char ifam_type;
    int ifam_addrs;
    int ifam_flags;
    u_short ifam_index;
    short ifam_pad;
    int ifam_metric;
};

// Interface messages (14).
struct if_msghdr {
    u_short ifm_msglen;
    u_char ifm_version;
    u_char ifm_type;
    int ifm_addrs;
    int ifm_flags;
    u_short ifm_index;
    short ifm_pad;
    // The interface data starts at offset 16 and must be 80 bytes long on i386 for the whole
    // header to be 96.
    struct if_data ifm_data;
};

// Multicast messages (15, 16).
struct ifma_msghdr {
    u_short ifmam_msglen;
    u_char ifmam_version;
    u_char ifmam_type;
    int ifmam_addrs;
    int ifmam_flags;
    u_short ifmam_index;
    short ifmam_pad;
};

#define RTM_VERSION 5
#define RTM_ADD 0x1
#define RTM_DELETE 0x2
#define RTM_CHANGE 0x3
#define RTM_GET 0x4
#define RTM_LOSING 0x5
#define RTM_REDIRECT 0x6
#define RTM_MISS 0x7
#define RTM_LOCK 0x8
#define RTM_OLDADD 0x9
#define RTM_OLDDEL 0xa
#define RTM_RESOLVE 0xb
#define RTM_NEWADDR 0xc
#define RTM_DELADDR 0xd
#define RTM_IFINFO 0xe
#define RTM_NEWMADDR 0xf
#define RTM_DELMADDR 0x10

// Address bits, in the order the addresses follow the header.
#define RTA_DST 0x1
#define RTA_GATEWAY 0x2
#define RTA_NETMASK 0x4
#define RTA_GENMASK 0x8
#define RTA_IFP 0x10
#define RTA_IFA 0x20
#define RTA_AUTHOR 0x40
#define RTA_BRD 0x80

// Each index is the bit number of the matching RTA_ value: RTA_NETMASK is 1 << 2 and RTAX_NETMASK
// is 2. A mask of 0x5 therefore stands for the destination and then the netmask, with no gap left
// for the absent gateway. Both lists must be changed together.
#define RTAX_DST 0
#define RTAX_GATEWAY 1
#define RTAX_NETMASK 2
#define RTAX_GENMASK 3
#define RTAX_IFP 4
#define RTAX_IFA 5
#define RTAX_AUTHOR 6
#define RTAX_BRD 7
// One more than the highest index. It sizes rti_info in struct rt_addrinfo, so a new address kind
// must raise it.
#define RTAX_MAX 8

// Route flags.
#define RTF_UP 0x1
#define RTF_GATEWAY 0x2
#define RTF_HOST 0x4
#define RTF_REJECT 0x8
#define RTF_DYNAMIC 0x10
#define RTF_MODIFIED 0x20
#define RTF_DONE 0x40
#define RTF_MASK 0x80
#define RTF_CLONING 0x100
#define RTF_XRESOLVE 0x200
#define RTF_LLINFO 0x400
#define RTF_STATIC 0x800
#define RTF_BLACKHOLE 0x1000
#define RTF_PROTO2 0x4000
#define RTF_PROTO1 0x8000
#define RTF_PRCLONING 0x10000
#define RTF_WASCLONED 0x20000
#define RTF_PROTO3 0x40000
#define RTF_CHAINDELETE 0x80000
#define RTF_PINNED 0x100000
#define RTF_LOCAL 0x200000
#define RTF_BROADCAST 0x400000
#define RTF_MULTICAST 0x800000

#if defined(__i386__)
// The fields before the metrics take 36 bytes and the fourteen metric words take 56, which makes
// 92.
static_assert(sizeof(struct rt_msghdr) == 92, "the route header is 92 bytes");
static_assert(sizeof(struct ifa_msghdr) == 20, "the address header is 20 bytes");
static_assert(sizeof(struct if_msghdr) == 96, "the interface header is 96 bytes");
static_assert(sizeof(struct ifma_msghdr) == 16, "the multicast header is 16 bytes");
#endif
