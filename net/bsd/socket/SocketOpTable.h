// The socket call table of "BsdSock" (`sock_ops` of its object, handed out by
// its open): BSD-style calls on descriptors with BSD socket addresses,
// answering a result or a negated OsErrno value.
#pragma once
#include "net/bsd/sys/socket.h"

// Owner callback: event 1 readable, 2 writable; its result is ignored.
typedef void (*SockCallback)(int s, void* argument, int event);

struct SocketOpTable {
    int (*sock_socket)(int family, int type, int protocol);
    int (*sock_bind)(int s, const void* address, int length);
    int (*sock_connect)(int s, const void* address, int length);
    int (*sock_listen)(int s, int backlog);
    int (*sock_accept)(int s, void* address, int* length);
    int (*sock_getsockopt)(int s, int level, int name, void* value, int* length);
    int (*sock_setsockopt)(int s, int level, int name, const void* value, int length);
    int (*sock_getsockname)(int s, void* address, int* length);
    int (*sock_getpeername)(int s, void* address, int* length);
    int (*sock_sendto)(int s, const void* buffer, int length, int flags, const void* to, int tolength);
    int (*sock_sendmsg)(int s, const struct msghdr* message, int flags);
    int (*sock_recvfrom)(int s, void* buffer, int length, int flags, void* from, int* fromlength);
    int (*sock_recvmsg)(int s, struct msghdr* message, int flags);
    int (*sock_shutdown)(int s, int how);
    int (*sock_ioctl)(int s, u_long request, void* argument);
    int (*sock_close)(int s);
    int (*sock_eventNotify)(int s, int which, SockCallback function, void* argument, int repeat);
    int (*sock_poll)(int s, int events);
};

#if defined(__i386__)
static_assert(sizeof(SocketOpTable) == 18 * 4, "SocketOpTable has 18 slots");
static_assert(offsetof(SocketOpTable, sock_eventNotify) == 16 * 4, "SocketOpTable layout");
#endif

// Events of sock_eventNotify and sock_poll.
enum : int { sockEventRead = 1, sockEventWrite = 2 };

// The library form for other drivers: bound to "BsdSock" by the first
// dds_socket (until then every other call answers -1).
int dds_socket(int family, int type, int protocol);
int dds_bind(int s, const void* address, int length);
int dds_connect(int s, const void* address, int length);
int dds_listen(int s, int backlog);
int dds_accept(int s, void* address, int* length);
int dds_getsockopt(int s, int level, int name, void* value, int* length);
int dds_setsockopt(int s, int level, int name, const void* value, int length);
int dds_getsockname(int s, void* address, int* length);
int dds_getpeername(int s, void* address, int* length);
int dds_send(int s, const void* buffer, int length, int flags);
int dds_recv(int s, void* buffer, int length, int flags);
int dds_sendto(int s, const void* buffer, int length, int flags, const void* to, int tolength);
int dds_sendmsg(int s, const struct msghdr* message, int flags);
int dds_recvfrom(int s, void* buffer, int length, int flags, void* from, int* fromlength);
int dds_recvmsg(int s, struct msghdr* message, int flags);
int dds_shutdown(int s, int how);
int dds_ioctl(int s, u_long request, void* argument);
int dds_close(int s);
int dds_eventNotify(int s, int which, SockCallback function, void* argument);
int dds_poll(int s, int events);
// Forgets the binding (the next dds_socket binds again).
void dds_reset();
