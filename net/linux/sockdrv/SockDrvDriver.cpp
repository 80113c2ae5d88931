// The driver records of "sockDrv" (the client table) and "sockReg" (the
// family registration).
#include "net/linux/sockdrv/SockDrv.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/SockOps.h"

namespace {

// Makes the socket layer available as two drivers. Opening the first fills a caller's table with
// the client calls, after which the caller works through those pointers and not through the
// driver. Opening the second adds or removes an address family, depending on the mode. Both
// records are set up and published by sock_publish.
int sockStart() { return 0; }

int sockOpen(unsigned mode, void* argument, KoralDriver::OpenCallback, void*) {
    auto* table = static_cast<sock_ops*>(argument);
    // The argument is the caller's own table to be filled; a null pointer or another mode is
    // refused.
    if (mode != 1 || !table)
        return -1;
    table->socket = sock_socket;
    table->bind = sock_bind;
    table->connect = sock_connect;
    table->listen = sock_listen;
    table->accept = sock_accept;
    table->getsockopt = sock_getsockopt;
    table->setsockopt = sock_setsockopt;
    table->getsockname = sock_getsockname;
    table->getpeername = sock_getpeername;
    table->send = sock_send;
    table->recv = sock_recv;
    table->sendto = sock_sendto;
    table->recvfrom = sock_recvfrom;
    table->shutdown = sock_shutdown;
    table->ioctl = sock_ioctl;
    table->close = so_close;
    table->eventNotify = sock_eventNotify;
    table->poll = sock_poll;
    return 1;
}

int sockControl(int, unsigned, void*) { return -1; }

int sockClose(int handle) {
    Koral_driverPrintf("Sockdrv: drvclose for handle %d\n", handle);
    return 0;
}

int sockRegOpen(unsigned mode, void* argument, KoralDriver::OpenCallback, void*) {
    switch (mode) {
    case 1: {
        auto* ops = static_cast<proto_ops*>(argument);
        if (!ops)
            return -1;
        // The result of the open is the slot index or a negative error.
        return sock_register(ops->family, ops);
    }
    case 2:
        // In this mode the argument is the family number itself, carried in the pointer, not an
        // address.
        return sock_unregister(int(reinterpret_cast<intptr_t>(argument)));
    default:
        return -1;
    }
}

int sockRegControl(int, unsigned, void*) { return -1; }

// Closing does not unregister the family; that takes an open with mode 2.
int sockRegClose(int handle) {
    Koral_driverPrintf("Sockdrv: regclose for handle %d\n", handle);
    return 0;
}

// The records are published by address, so they need static storage.
KoralDriver sockDrv;
KoralDriver sockReg;

}  // namespace

void sock_publish(PromInterface* area) {
    Koral_driverInitialize(area);
    sockDrv = KoralDriver{};
    sockDrv.driverName = "sockDrv";
    sockDrv.init = sockInit;
    sockDrv.start = sockStart;
    sockDrv.open = sockOpen;
    sockDrv.control = sockControl;
    sockDrv.close = sockClose;
    Koral_driverPublish(&sockDrv);
    sockReg = KoralDriver{};
    sockReg.driverName = "sockReg";
    // There is no init here: the family slots are cleared by sockInit, which belongs to the other
    // record.
    sockReg.open = sockRegOpen;
    sockReg.control = sockRegControl;
    sockReg.close = sockRegClose;
    Koral_driverPublish(&sockReg);
}
