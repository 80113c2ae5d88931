// Socket addresses, types, levels, options and message flags of the
// BSD-derived stack.
#pragma once
#include "net/bsd/sys/bsd_types.h"

// These are the constants and plain records that callers and the socket layer exchange: an address
// names an endpoint, msghdr gathers an address, data vectors and control data for one transfer,
// and cmsghdr heads an item of control data. Addresses carry their own length, so code can handle
// a family without knowing its full structure.
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3

// Socket options (level SOL_SOCKET).
#define SO_DEBUG 0x0001
#define SO_ACCEPTCONN 0x0002
#define SO_REUSEADDR 0x0004
#define SO_KEEPALIVE 0x0008
#define SO_DONTROUTE 0x0010
#define SO_BROADCAST 0x0020
#define SO_USELOOPBACK 0x0040
#define SO_LINGER 0x0080
#define SO_OOBINLINE 0x0100
#define SO_REUSEPORT 0x0200
#define SO_TIMESTAMP 0x0400
#define SO_ACCEPTFILTER 0x1000
// From SO_ACCEPTFILTER on, the values are option numbers and not bits. SO_RCVBUF is 0x1002, for
// example, which shares bits with other options, so these must be compared for equality and never
// stored as flags in so_options.
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_SNDLOWAT 0x1003
#define SO_RCVLOWAT 0x1004
#define SO_SNDTIMEO 0x1005
#define SO_RCVTIMEO 0x1006
#define SO_ERROR 0x1007
#define SO_TYPE 0x1008
#define SO_JOIN_GROUP 0x1012

#define SOL_SOCKET 0xFFFF

#define AF_UNSPEC 0
#define AF_INET 2
#define AF_ROUTE 17
#define AF_LINK 18
// The highest family number, not a count: an array indexed by family needs AF_MAX + 1 entries, as
// rt_tables has.
#define AF_MAX 33

struct linger {
    int l_onoff;
    int l_linger;
};

struct accept_filter_arg {
    char af_name[16];
    char af_arg[256 - 16];
};

struct sockaddr {
    u_char sa_len;
    u_char sa_family;
    char sa_data[14];
};
// The largest length that the one-byte sa_len can hold. An address may be longer than the 16 bytes
// of struct sockaddr, so copies must go by sa_len and not by sizeof.
#define SOCK_MAXADDRLEN 255

// Message flags.
#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_EOR 0x8
#define MSG_TRUNC 0x10
#define MSG_CTRUNC 0x20
#define MSG_WAITALL 0x40
#define MSG_DONTWAIT 0x80
#define MSG_EOF 0x100

struct msghdr {
    caddr_t msg_name;
    u_int msg_namelen;
    struct iovec* msg_iov;
    int msg_iovlen;
    caddr_t msg_control;
    u_int msg_controllen;
    int msg_flags;
};

struct cmsghdr {
    u_int cmsg_len;
    int cmsg_level;
    int cmsg_type;
};

#define SHUT_RD 0
#define SHUT_WR 1
#define SHUT_RDWR 2

#define UIO_MAXIOV 1024
#define UIO_SMALLIOV 8

#if defined(__i386__)
static_assert(sizeof(struct sockaddr) == 16, "a socket address is 16 bytes");
static_assert(sizeof(struct msghdr) == 28, "msghdr is seven words");
static_assert(sizeof(struct cmsghdr) == 12, "a control header is 12 bytes");
#endif
