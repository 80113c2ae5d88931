// The socket driver's records: the socket table entry, the family operation
// table a family registers with "sockReg", and the event codes.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Event codes of eventNotify, poll and the owner's callbacks.
enum : int {
    // The codes are separate bits, so several can be combined in one int: read and write together
    // are 3.
    SOCK_EV_READ = 1,
    SOCK_EV_WRITE = 2,
    SOCK_EV_STATE = 4,
};

enum socket_state : int {
    SS_FREE = 0,
    SS_UNCONNECTED = 1,
    SS_CONNECTING = 2,
    SS_CONNECTED = 3,
    SS_DISCONNECTING = 4,
};

// Lies above the low 16 bits, so it needs the full 32-bit width of socket::flags.
constexpr uint32_t SO_ACCEPTCON = 0x10000;  // the listening flag
constexpr int NSOCKETS = 512;
constexpr int NPROTO = 16;

using P_Sock = void*;  // the family's own socket object
using NotifyFunc = void (*)(int s, void* data, int event);

// Declared ahead because socket points to its operation table while the table's functions take
// socket pointers.
struct proto_ops;

// Ties a descriptor to a family: calls go through ops with psock, which is opaque here and belongs
// to the family. Each of the three callbacks has a data pointer of its own.
struct socket {
    int16_t type;
    socket_state state;
    uint32_t flags;
    proto_ops* ops;
    P_Sock psock;
    socket* next;
    int fd;
    NotifyFunc readNotifyFunc;
    NotifyFunc writeNotifyFunc;
    NotifyFunc stateNotifyFunc;
    void* readNotifyData;
    void* writeNotifyData;
    void* stateNotifyData;
    int notifyRecheck;
    int recheckPosted;
};

// Most entries take the family's object, not the socket; create, dup and accept hand a new one
// back through `out`. The order of the members is fixed by the asserts below.
struct proto_ops {
    int family;
    int (*create)(socket* sock, int type, int protocol, P_Sock* out);
    int (*dup)(P_Sock old, P_Sock* out, socket* newsock);
    int (*release)(P_Sock sk);
    int (*bind)(P_Sock sk, const void* address, int length);
    int (*connect)(P_Sock sk, const void* address, int length);
    int (*accept)(P_Sock sk, P_Sock* out, socket* newsock);
    int (*getname)(P_Sock sk, void* address, int* length, int peer);
    int (*poll)(P_Sock sk, int code);
    int (*ioctl)(P_Sock sk, unsigned command, void* argument);
    int (*listen)(P_Sock sk, int backlog);
    int (*send)(P_Sock sk, const void* buffer, int length, int flags);
    int (*recv)(P_Sock sk, void* buffer, int length, int flags);
    int (*sendto)(P_Sock sk, const void* buffer, int length, int flags, const void* address, int addressLength);
    int (*recvfrom)(P_Sock sk, void* buffer, int length, int flags, void* address, int* addressLength);
    int (*shutdown)(P_Sock sk, int how);
    int (*setsockopt)(P_Sock sk, int level, int option, const void* value, int length);
    int (*getsockopt)(P_Sock sk, int level, int option, void* value, int* length);
    int (*wake_async)(socket* sock, int how);
    int (*sockRelease)(socket* sock);
};

#if defined(__i386__)
// One int and 19 function pointers make 20 words, which holds only with 4-byte pointers, hence the
// i386 condition.
static_assert(sizeof(proto_ops) == 20 * 4, "proto_ops is 20 words");
static_assert(offsetof(proto_ops, wake_async) == 18 * 4 && offsetof(proto_ops, sockRelease) == 19 * 4,
              "the socket driver's two words close the table");
static_assert(sizeof(socket) == 15 * 4, "socket entry layout");
// The 2-byte type is padded to 4, so state, flags and ops end at 16, where psock starts; next
// fills 20 and fd follows at 24.
static_assert(offsetof(socket, psock) == 16 && offsetof(socket, fd) == 24 && offsetof(socket, recheckPosted) == 56,
              "socket entry layout");
#endif
