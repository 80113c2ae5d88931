// Interface requests of the BSD ioctl calls and the interface list.
#pragma once
#include "net/bsd/sys/socket.h"

// Defines the records that interface ioctl calls carry and the command codes that select them. A
// request names its interface and uses one union member for the value, while the list request
// passes a buffer and its length instead. Each code also encodes the size of its record, so
// layouts and codes have to change together.
#define IFNAMSIZ 16

struct ifreq {
    char ifr_name[IFNAMSIZ];
    // The members overlap, so only the one belonging to the command is meaningful.
    union {
        struct sockaddr ifru_addr;
        short ifru_flags;
        int ifru_metric;
        int ifru_mtu;
        int ifru_phys;
        caddr_t ifru_data;
    } ifr_ifru;
};
#define ifr_addr ifr_ifru.ifru_addr
#define ifr_flags ifr_ifru.ifru_flags
#define ifr_metric ifr_ifru.ifru_metric
#define ifr_mtu ifr_ifru.ifru_mtu
#define ifr_phys ifr_ifru.ifru_phys
#define ifr_data ifr_ifru.ifru_data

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

// A 16-byte Internet address for a network-order address and port.
static inline struct sockaddr_in in_sockaddr(uint32_t addr, u_short port = 0) {
    // Zeroes sin_zero too, so equal addresses also compare equal byte by byte.
    struct sockaddr_in sin = {};
    sin.sin_len = sizeof sin;
    sin.sin_family = AF_INET;
    // Stored without conversion: on i386, port 80 must arrive as 0x5000.
    sin.sin_port = port;
    sin.sin_addr = addr;
    return sin;
}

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
#define SIOCGIFCONF_OLD 0xC0086914
#define SIOCGIFMETRIC 0xC0206917
#define SIOCSIFMETRIC 0x80206918
#define SIOCADDMULTI 0x80206931
#define SIOCDELMULTI 0x80206932
#define SIOCSIFMTU 0x80206934
#define SIOCGIFPHYS 0xC0206935
#define SIOCSIFPHYS 0x80206936
#define SIOCSIFMEDIA 0xC0206937
#define SIOCGIFMEDIA 0xC0286938
#define SIOCSIFGENERIC 0x80206939
#define SIOCGIFGENERIC 0xC020693A
// The size field 0x331 is 817 bytes, the 16-byte name plus the 801-byte text of ifstat.
#define SIOCGIFSTATUS 0xC331693B
#define SIOCSIFLLADDR 0x8020693C
#define SIOCSIFPHYADDR 0x80406946
#define SIOCDIFPHYADDR 0x80206949

// The status text request: a name and a text the driver fills.
struct ifstat {
    char ifs_name[IFNAMSIZ];
    char ascii[801];
};

#if defined(__i386__)
static_assert(sizeof(struct ifreq) == 32, "an interface request is 32 bytes");
static_assert(sizeof(struct ifconf) == 8, "the interface list request is two words");
static_assert(sizeof(struct sockaddr_in) == 16, "an IPv4 socket address is 16 bytes");
#endif
