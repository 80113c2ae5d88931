// Internet addresses of the stack: byte order, the address classes and the
// well-known addresses.
#pragma once
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/sys/if_req.h"
#include "net/bsd/sys/in.h"

static inline uint32_t htonl(uint32_t x) { return __builtin_bswap32(x); }
static inline uint32_t ntohl(uint32_t x) { return __builtin_bswap32(x); }
static inline u_short htons(u_short x) { return u_short(__builtin_bswap16(x)); }
static inline u_short ntohs(u_short x) { return u_short(__builtin_bswap16(x)); }

#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_IGMP 2
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_RAW 255

// Address classes (host order).
#define IN_CLASSA(i) (((uint32_t)(i) & 0x80000000) == 0)
#define IN_CLASSA_NET 0xff000000
#define IN_CLASSA_NSHIFT 24
#define IN_LOOPBACKNET 127
#define IN_CLASSB(i) (((uint32_t)(i) & 0xc0000000) == 0x80000000)
#define IN_CLASSB_NET 0xffff0000
#define IN_CLASSC_NET 0xffffff00
#define IN_EXPERIMENTAL(i) (((uint32_t)(i) & 0xf0000000) == 0xf0000000)
#define IN_BADCLASS(i) IN_EXPERIMENTAL(i)

#define INADDR_ANY 0x00000000u
#define INADDR_BROADCAST 0xffffffffu
#define INADDR_ALLHOSTS_GROUP 0xe0000001u

// An Internet socket address's IPv4 address (network order), or that of a
// generic socket address.
#define satosin(sa) ((struct sockaddr_in*)(sa))
#define sintosa(sin) ((struct sockaddr*)(sin))
