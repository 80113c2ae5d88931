/*
 * Forwards each socket call through one shared table of function pointers. The table starts with
 * stubs that fail, except for the socket slot, which first looks up "sockDrv" and lets that driver
 * fill the table. A client therefore has to create a socket before the other calls can work,
 * unless it has called netLibInit itself. Once the table is filled, calls go to the driver's own
 * functions and their results come back unchanged.
 */
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
// Returned by the socket call alone, so that a missing driver differs from the -1 of the stubs.
constexpr int noSocketDriver = -13;

int sockWithInit(int family, int type, int protocol);

// Every slot but socket answers -1 until "sockDrv" has filled the table.
int noWorkBind(int, const void*, int) { return -1; }
int noWorkListen(int, int) { return -1; }
int noWorkAccept(int, void*, int*) { return -1; }
int noWorkGetOpt(int, int, int, void*, int*) { return -1; }
int noWorkSetOpt(int, int, int, const void*, int) { return -1; }
int noWorkSend(int, const void*, int, int) { return -1; }
int noWorkRecv(int, void*, int, int) { return -1; }
int noWorkSendTo(int, const void*, int, int, const void*, int) { return -1; }
int noWorkRecvFrom(int, void*, int, int, void*, int*) { return -1; }
int noWorkIoctl(int, unsigned, void*) { return -1; }
int noWorkClose(int) { return -1; }
int noWorkNotify(int, int, KoralSocketHandler, void*, int) { return -1; }

// The entries go by position, so their order must match the fields of sock_ops. Slots of the same
// signature share a stub: connect uses the one of bind, the two name queries that of accept, and
// shutdown and poll that of listen.
const sock_ops unbound = {sockWithInit, noWorkBind,   noWorkBind,    noWorkListen,  noWorkAccept,
                          noWorkGetOpt, noWorkSetOpt, noWorkAccept,  noWorkAccept,  noWorkSend,
                          noWorkRecv,   noWorkSendTo, noWorkRecvFrom, noWorkListen, noWorkIoctl,
                          noWorkClose,  noWorkNotify, noWorkListen};
sock_ops table = unbound;

int sockWithInit(int family, int type, int protocol) {
    if (netLibInit() == -1)
        return noSocketDriver;
    // Reads the table again after the binding. The driver must have replaced the socket slot by
    // now, or this call would come straight back here.
    return table.socket(family, type, protocol);
}
}  // namespace

// The next socket call looks the driver up again; sockets already open in the driver are not
// closed.
void driverSocketResetForTest() { table = unbound; }

extern "C" {

int netLibInit() {
    KoralDriver* driver = Koral_driverLookup("sockDrv");
    if (!driver || !driver->open)
        return -1;
    // The driver fills a copy, so a failed open leaves the working table as it was. Slots that it
    // does not set keep their present entry.
    sock_ops filled = table;
    if (driver->open(1, &filled, nullptr, nullptr) < 0)
        return -1;
    table = filled;
    return 0;
}

int KoralDriverSocket_socket(int family, int type, int protocol) { return table.socket(family, type, protocol); }
int KoralDriverSocket_bind(int s, const void* address, int length) { return table.bind(s, address, length); }
int KoralDriverSocket_connect(int s, const void* address, int length) {
    return table.connect(s, address, length);
}
int KoralDriverSocket_listen(int s, int backlog) { return table.listen(s, backlog); }
int KoralDriverSocket_accept(int s, void* address, int* length) { return table.accept(s, address, length); }
int KoralDriverSocket_getsockopt(int s, int level, int name, void* value, int* length) {
    return table.getsockopt(s, level, name, value, length);
}
int KoralDriverSocket_setsockopt(int s, int level, int name, const void* value, int length) {
    return table.setsockopt(s, level, name, value, length);
}
int KoralDriverSocket_getsockname(int s, void* address, int* length) {
    return table.getsockname(s, address, length);
}
int KoralDriverSocket_getpeername(int s, void* address, int* length) {
    return table.getpeername(s, address, length);
}
int KoralDriverSocket_send(int s, const void* buffer, int length, int flags) {
    return table.send(s, buffer, length, flags);
}
int KoralDriverSocket_recv(int s, void* buffer, int length, int flags) {
    return table.recv(s, buffer, length, flags);
}
int KoralDriverSocket_sendto(int s, const void* buffer, int length, int flags, const void* address,
                             int addressLength) {
    return table.sendto(s, buffer, length, flags, address, addressLength);
}
int KoralDriverSocket_recvfrom(int s, void* buffer, int length, int flags, void* address, int* addressLength) {
    return table.recvfrom(s, buffer, length, flags, address, addressLength);
}
int KoralDriverSocket_shutdown(int s, int how) { return table.shutdown(s, how); }
int KoralDriverSocket_ioctl(int s, unsigned request, void* argument) { return table.ioctl(s, request, argument); }
int KoralDriverSocket_close(int s) { return table.close(s); }
int KoralDriverSocket_eventNotify(int s, int events, KoralSocketHandler handler, void* argument) {
    // This call and the UM form below share one driver slot and differ only in the last argument,
    // 1 here and 0 there.
    return table.eventNotify(s, events, handler, argument, 1);
}
int KoralDriverSocket_eventNotifyUM(int s, int events, KoralSocketHandler handler, void* argument) {
    return table.eventNotify(s, events, handler, argument, 0);
}
int KoralDriverSocket_poll(int s, int events) { return table.poll(s, events); }
}
