// The native socket layer of the compatibility socket driver: IPv4
// addresses and ports in, BSD socket addresses and numbers out, over the
// dds_socket family. Every negative answer passes through mapFault.
#pragma once
#include <stdint.h>
#include "net/bsd/sys/bsd_types.h"
#include "net/bsd/socket/SocketOpTable.h"

// Interface flags of the client and of this layer (BSD uses 0x8000 for multicast).
enum : int {
    nativeIfUp = 0x1,
    nativeIfBroadcast = 0x2,
    nativeIfDebug = 0x4,
    nativeIfLoopback = 0x8,
    nativeIfPointToPoint = 0x10,
    nativeIfRunning = 0x40,
    nativeIfNoArp = 0x80,
    nativeIfPromiscuous = 0x100,
    nativeIfMulticast = 0x1000,
};
constexpr int bsdIfMulticast = 0x8000;

// Native option numbers of native_setSockOpt / native_getSockOpt.
enum : int { nativeTcpNoDelay = 7, nativeSendBuffer = 8, nativeReceiveBuffer = 9, nativeMulticastTtl = 10 };

// Native ioctl codes 1 to 5.
enum : int {
    nativeIfList = 1,
    nativeIfFlags = 2,
    nativeIfAddress = 3,
    nativeIfBroadcastAddress = 4,
    nativeIfMtu = 5,
};

// Route flags of native_siocaddrt / native_siocdelrt (the client's numbering).
enum : int { nativeRouteUp = 0x1, nativeRouteGateway = 0x2, nativeRouteHost = 0x4 };

int mapFault(int answer);
int if_flags2native(int flags);
int if_flags2internal_native(int bsdFlags);

int native_socket(int family, int type, int protocol);
int native_close(int s);
int native_listen(int s, int backlog);
int native_eventNotify(int s, int which, SockCallback function, void* argument);
int native_poll(int s, int events);
int native_bind(int s, uint32_t address, uint16_t port);
int native_connect(int s, uint32_t address, uint16_t port);
int native_accept(int s, uint32_t* address, uint16_t* port);
int native_getname(int s, uint32_t* address, uint16_t* port, int peer);
int native_sendto(int s, const void* buffer, int length, uint32_t address, uint16_t port);
int native_recvfrom(int s, void* buffer, int length, uint32_t* address, uint16_t* port);

int native_addMembership(int s, uint32_t group, uint32_t interface);
int native_dropMembership(int s, uint32_t group, uint32_t interface);
int native_ipMulticastIf(int s, uint32_t address);
int native_getIpMulticastIf(int s, uint32_t* address);
int native_reuseaddr(int s, int on);
int native_setSockOpt(int s, int level, int option, const void* value, int length);
int native_getSockOpt(int s, int level, int option, void* value, int* length);

int native_ioctl(int s, int code, void* argument);
int native_siocsifaddr(int s, const char* name, uint32_t address);
int native_siocsifbrdaddr(int s, const char* name, uint32_t address);
int native_siocsifnetmask(int s, const char* name, uint32_t address);
int native_siocsifflags(int s, const char* name, int flags);
int native_siocgifaddr(int s, const char* name, uint32_t* address);
int native_siocgifbrdaddr(int s, const char* name, uint32_t* address);
int native_siocgifnetmask(int s, const char* name, uint32_t* address);
int native_siocgifflags(int s, const char* name, int* flags);

// The IPv4 interface walk over an interface list in `buffer` (size bytes).
int native_getFirstIpv4Itf(int s, char* buffer, int size, char* name, uint32_t* address);
int native_getNextIpv4Itf(char* buffer, char* name, uint32_t* address);

int native_siocaddrt(int s, int flags, uint32_t destination, uint32_t mask, uint32_t gateway);
int native_siocdelrt(int s, int flags, uint32_t destination, uint32_t mask, uint32_t gateway);
void native_install_fctab(void* table);
