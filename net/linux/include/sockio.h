// What a socket user hands the stack's ioctl and setsockopt calls: the
// interface flags, the interface request and list records, the interface
// ioctls, the IP socket options and the multicast membership request. The
// one header of the stack that code outside net/linux includes.
#pragma once
#include <stdint.h>

// Interface flags.
enum : uint16_t {
    IFF_UP = 0x1,
    IFF_BROADCAST = 0x2,
    IFF_DEBUG = 0x4,
    IFF_LOOPBACK = 0x8,
    IFF_POINTOPOINT = 0x10,
    IFF_NOTRAILERS = 0x20,
    IFF_RUNNING = 0x40,
    IFF_NOARP = 0x80,
    IFF_PROMISC = 0x100,
    IFF_ALLMULTI = 0x200,
    IFF_MASTER = 0x400,
    IFF_SLAVE = 0x800,
    IFF_MULTICAST = 0x1000,
    IFF_SETTABLE = 0x1FFF,
};

struct sockaddr_gen {
    uint16_t sa_family;
    char sa_data[14];
};

struct ifmap {
    uint32_t mem_start;
    uint32_t mem_end;
    uint16_t base_addr;
    uint8_t irq;
    uint8_t dma;
    uint8_t port;
};

struct ifreq {
    union {
        char ifrn_name[16];
        char ifrn_hwaddr[16];
    } ifr_ifrn;
    union {
        sockaddr_gen ifru_addr;
        uint16_t ifru_flags;
        int ifru_metric;
        int ifru_mtu;
        ifmap ifru_map;
        char ifru_slave[16];
        void* ifru_data;
    } ifr_ifru;
};

struct ifconf {
    int ifc_len;
    union {
        char* ifcu_buf;
        ifreq* ifcu_req;
    } ifc_ifcu;
};

static_assert(sizeof(ifreq) == 32, "ifreq is 32 bytes");
#if defined(__i386__)
static_assert(sizeof(ifconf) == 8, "ifconf is 8 bytes");
#endif

// Interface ioctls.
enum : unsigned {
    SIOCGIFCONF = 0x8912,
    SIOCGIFFLAGS = 0x8913,
    SIOCSIFFLAGS = 0x8914,
    SIOCGIFADDR = 0x8915,
    SIOCSIFADDR = 0x8916,
    SIOCGIFDSTADDR = 0x8917,
    SIOCSIFDSTADDR = 0x8918,
    SIOCGIFBRDADDR = 0x8919,
    SIOCSIFBRDADDR = 0x891A,
    SIOCGIFNETMASK = 0x891B,
    SIOCSIFNETMASK = 0x891C,
    SIOCGIFMETRIC = 0x891D,
    SIOCSIFMETRIC = 0x891E,
    SIOCGIFMTU = 0x8921,
    SIOCSIFMTU = 0x8922,
    SIOCGIFHWADDR = 0x8923,
    SIOCSIFHWADDR = 0x8924,
    SIOCADDMULTI = 0x8931,
    SIOCDELMULTI = 0x8932,
    SIOCSIFMAP = 0x8971,
    SIOCSIFADEV = 0x8972,
    OLD_SIOCGIFHWADDR = 0x11227,
};

// IP-level socket options.
enum : int {
    IP_TOS = 1,
    IP_TTL = 2,
    IP_MULTICAST_IF = 32,
    IP_MULTICAST_TTL = 33,
    IP_MULTICAST_LOOP = 34,
    IP_ADD_MEMBERSHIP = 35,
    IP_DROP_MEMBERSHIP = 36,
};

struct ip_mreq {
    uint32_t imr_multiaddr;
    uint32_t imr_interface;
};
