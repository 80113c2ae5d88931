// Interface requests of the BSD ioctl calls and the interface list.
#pragma once
#include "net/bsd/sys/socket.h"

#define IFNAMSIZ 16

struct ifreq {
    char ifr_name[IFNAMSIZ];
    union {
        struct sockaddr ifru_addr;
        short ifru_flags;
        int ifru_mtu;
    } ifr_ifru;
};
#define ifr_addr ifr_ifru.ifru_addr
#define ifr_flags ifr_ifru.ifru_flags
#define ifr_mtu ifr_ifru.ifru_mtu

struct ifconf {
    int ifc_len;
    caddr_t ifc_buf;
};

// An IPv4 socket address.
struct sockaddr_in {
    u_char sin_len;
    u_char sin_family;
    u_short sin_port;
    uint32_t sin_addr;
    char sin_zero[8];
};

#define SIOCSIFADDR 0x8020690C
#define SIOCSIFFLAGS 0x80206910
#define SIOCGIFFLAGS 0xC0206911
#define SIOCSIFBRDADDR 0x80206913
#define SIOCSIFNETMASK 0x80206916
#define SIOCGIFADDR 0xC0206921
#define SIOCGIFBRDADDR 0xC0206923
#define SIOCGIFCONF 0xC0086924
#define SIOCGIFNETMASK 0xC0206925
#define SIOCGIFMTU 0xC0206933

#if defined(__i386__)
static_assert(sizeof(struct ifreq) == 32, "an interface request is 32 bytes");
static_assert(sizeof(struct ifconf) == 8, "the interface list request is two words");
static_assert(sizeof(struct sockaddr_in) == 16, "an IPv4 socket address is 16 bytes");
#endif
