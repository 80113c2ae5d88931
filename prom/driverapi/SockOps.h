// The socket operation table that "sockDrv" fills on open(1, table).
#pragma once
#include <stddef.h>
#include <stdint.h>


struct sock_ops {
    int (*socket)(int family, int type, int protocol);
    int (*bind)(int s, const void* address, int length);
    int (*connect)(int s, const void* address, int length);
    int (*listen)(int s, int backlog);
    int (*accept)(int s, void* address, int* length);
    int (*getsockopt)(int s, int level, int name, void* value, int* length);
    int (*setsockopt)(int s, int level, int name, const void* value, int length);
    int (*getsockname)(int s, void* address, int* length);
    int (*getpeername)(int s, void* address, int* length);
    int (*send)(int s, const void* buffer, int length, int flags);
    int (*recv)(int s, void* buffer, int length, int flags);
    int (*sendto)(int s, const void* buffer, int length, int flags, const void* address, int addressLength);
    int (*recvfrom)(int s, void* buffer, int length, int flags, void* address, int* addressLength);
    int (*shutdown)(int s, int how);
    int (*ioctl)(int s, unsigned request, void* argument);
    int (*close)(int s);
    int (*eventNotify)(int s, int events, void (*handler)(int s, void* argument, int events), void* argument,
                       int repeat);
    int (*poll)(int s, int events);
};

// The socket address record the callers pass (IPv4).
struct KoralSockAddr {
    uint16_t family;   // 2
    uint16_t port;     // network byte order
    uint32_t address;  // network byte order
    uint8_t zero[8];
};

// A client's interface request (its older numbering): the name, then an
// address, the flags or a value (the MTU).
struct ClientIfreq {
    char name[16];
    union {
        KoralSockAddr address;
        uint16_t flags;
        int value;
    };
};

#if defined(__i386__)
static_assert(sizeof(sock_ops) == 18 * 4, "18 slots");
#endif
static_assert(sizeof(KoralSockAddr) == 16, "socket address record is 16 bytes");
static_assert(sizeof(ClientIfreq) == 32 && offsetof(ClientIfreq, address.address) == 20, "client ifreq layout");
