// "sockDrv" and "sockReg": the socket number table, the client call table and
// the registration of address families.
#pragma once
#include "net/linux/include/net.h"
#include "prom/driverapi/KoralDriver.h"
#include "prom/driverapi/PromInterface.h"

// Declares the socket table with its free queue and family slots, and the functions working on
// them. Clients use the calls that take a socket number, while families register a table of
// operations and work with socket pointers. Both sides share the state declared here, which
// sockInit sets up.
extern socket sox[NSOCKETS];
extern socket* firstfree;
extern socket* lastfree;
extern int sockets_in_use;
extern proto_ops* pops[NPROTO];

int sockInit();
int sock_register(int family, proto_ops* ops);
// Takes the family number, not the slot index that sock_register returned.
int sock_unregister(int family);
int sock_wake_async(socket* sock, int how);
int sock_release(socket* sock);
void sock_publish(PromInterface* area);

// The client table's operations.
int sock_socket(int family, int type, int protocol);
int sock_bind(int s, const void* address, int length);
// In this group a negative result is an error, either from this layer or passed on from the
// family.
int sock_connect(int s, const void* address, int length);
int sock_listen(int s, int backlog);
int sock_accept(int s, void* address, int* length);
int sock_getsockopt(int s, int level, int option, void* value, int* length);
int sock_setsockopt(int s, int level, int option, const void* value, int length);
int sock_getsockname(int s, void* address, int* length);
int sock_getpeername(int s, void* address, int* length);
int sock_send(int s, const void* buffer, int length, int flags);
int sock_recv(int s, void* buffer, int length, int flags);
int sock_sendto(int s, const void* buffer, int length, int flags, const void* address, int addressLength);
int sock_recvfrom(int s, void* buffer, int length, int flags, void* address, int* addressLength);
int sock_shutdown(int s, int how);
int sock_ioctl(int s, unsigned command, void* argument);
int so_close(int s);
int sock_eventNotify(int s, int mask, NotifyFunc func, void* data, int recheck);
// Returns the subset of mask that is ready.
int sock_poll(int s, int mask);
