// Non-blocking sockets for drivers, bound late to the published "sockDrv".
#pragma once
#include "prom/driverapi/SockOps.h"

using KoralSocketHandler = void (*)(int s, void* argument, int events);

extern "C" {
// Binds the calls below to the driver. Returns 0, or -1 when the driver is not found, has no open
// function or refuses. Calling it ahead is optional, as the first socket call does it.
int netLibInit();
// Returns -13 when the driver cannot be bound, else the driver's own result. A later call tries
// the binding again after such a failure.
int KoralDriverSocket_socket(int family, int type, int protocol);
// From here on the calls do not bind by themselves: each returns -1 until a socket call or
// netLibInit has succeeded.
int KoralDriverSocket_bind(int s, const void* address, int length);
int KoralDriverSocket_connect(int s, const void* address, int length);
int KoralDriverSocket_listen(int s, int backlog);
int KoralDriverSocket_accept(int s, void* address, int* length);
int KoralDriverSocket_getsockopt(int s, int level, int name, void* value, int* length);
int KoralDriverSocket_setsockopt(int s, int level, int name, const void* value, int length);
int KoralDriverSocket_getsockname(int s, void* address, int* length);
int KoralDriverSocket_getpeername(int s, void* address, int* length);
int KoralDriverSocket_send(int s, const void* buffer, int length, int flags);
int KoralDriverSocket_recv(int s, void* buffer, int length, int flags);
int KoralDriverSocket_sendto(int s, const void* buffer, int length, int flags, const void* address,
                             int addressLength);
int KoralDriverSocket_recvfrom(int s, void* buffer, int length, int flags, void* address, int* addressLength);
int KoralDriverSocket_shutdown(int s, int how);
int KoralDriverSocket_ioctl(int s, unsigned request, void* argument);
int KoralDriverSocket_close(int s);
int KoralDriverSocket_eventNotify(int s, int events, KoralSocketHandler handler, void* argument);
int KoralDriverSocket_eventNotifyUM(int s, int events, KoralSocketHandler handler, void* argument);
int KoralDriverSocket_poll(int s, int events);
}

// Returns the client to its unbound state (tests only).
void driverSocketResetForTest();
