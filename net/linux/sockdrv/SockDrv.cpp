// The socket number table and the socket calls, forwarded to the family
// that owns each socket; readiness reaches the owner through callbacks.
#include "net/linux/sockdrv/SockDrv.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/driverapi/SockOps.h"

// Maps socket numbers to table entries and passes each call on to the address family that created
// the entry. sockInit has to run first, and a family has to register before sockets of it can be
// opened. Entries move between use and a free queue through sock_alloc and sock_release. Events
// come back either directly from the family through sock_wake_async or as signals posted when a
// callback is armed or data is still waiting.
socket sox[NSOCKETS];
socket* firstfree;
socket* lastfree;
int sockets_in_use;
// Families are found by searching this array; a null slot is free.
proto_ops* pops[NPROTO];

namespace {

// Numbers below 0 are as invalid as those above the table.
socket* valid(int s) {
    // Callers get null for a free entry too, so a number that has been closed is refused until it
    // is handed out again.
    if (s < 0 || s >= NSOCKETS || sox[s].state == SS_FREE)
        return nullptr;
    return &sox[s];
}

// The last entry of the free queue is never handed out.
socket* sock_alloc() {
    socket* sock = firstfree;
    // Keeping one entry back means lastfree stays on a queued entry, and sock_release can link
    // behind it without writing into a socket in use. At most NSOCKETS - 1 sockets are open at
    // once.
    if (!sock || !sock->next)
        return nullptr;
    firstfree = sock->next;
    sock->state = SS_UNCONNECTED;
    sock->flags = 0;
    sock->ops = nullptr;
    sock->psock = nullptr;
    sock->next = nullptr;
    ++sockets_in_use;
    return sock;
}

proto_ops* find_family(int family) {
    // If a family is registered twice, the lower slot wins.
    for (proto_ops* ops : pops)
        if (ops && ops->family == family)
            return ops;
    return nullptr;
}

void ev_notify(void* info, int event) {
    int s = reinterpret_cast<intptr_t>(info);
    // The signal carries the number, not the entry, and the socket may have been closed since it
    // was posted; the number is therefore checked again.
    socket* sock = valid(s);
    if (!sock)
        return;
    // An event other than read or write is treated as a state event.
    NotifyFunc func = event == SOCK_EV_READ    ? sock->readNotifyFunc
                      : event == SOCK_EV_WRITE ? sock->writeNotifyFunc
                                               : sock->stateNotifyFunc;
    void* data = event == SOCK_EV_READ    ? sock->readNotifyData
                 : event == SOCK_EV_WRITE ? sock->writeNotifyData
                                          : sock->stateNotifyData;
    if (func)
        func(s, data, event);
}

void check_read(void* info);

// With recheck on, data queued before arming is announced like later data.
void post_recheck(socket* sock) {
    // recheckPosted keeps a second check_read for the same entry out of the signal ring.
    if (sock->notifyRecheck && !sock->recheckPosted) {
        sock->recheckPosted = 1;
        Koral_driverSendSignal(check_read, sock);
    }
}

void ev_read(void* info) {
    ev_notify(info, SOCK_EV_READ);
    // Looked up again because the callback may have closed the socket.
    if (socket* sock = valid(reinterpret_cast<intptr_t>(info)))
        post_recheck(sock);
}
void ev_write(void* info) { ev_notify(info, SOCK_EV_WRITE); }
void ev_state(void* info) { ev_notify(info, SOCK_EV_STATE); }

// Announces data still queued once per run of the signal ring.
void check_read(void* info) {
    auto* sock = static_cast<socket*>(info);
    // The entry was released after the signal was posted. Clearing the flag lets a later socket in
    // this entry post its own check.
    if (sock->state == SS_FREE || !sock->ops) {
        sock->recheckPosted = 0;
        return;
    }
    // Each run makes one callback and posts the next run, so an owner that reads part of the data
    // is called again. The chain ends when the family reports nothing to read or no read callback
    // is set.
    if (sock->ops->poll(sock->psock, SOCK_EV_READ) && sock->readNotifyFunc) {
        sock->readNotifyFunc(sock->fd, sock->readNotifyData, SOCK_EV_READ);
        // The callback may just have closed the socket; the next run then finds the entry free and
        // stops.
        Koral_driverSendSignal(check_read, sock);
    } else {
        sock->recheckPosted = 0;
    }
}

// Stores one callback with its data and, if the event already holds, posts a signal for it. The
// owner is thus told of a condition that arose before arming, without being called from inside its
// own request. A null func disarms the slot and posts nothing.
void arm(socket* sock, NotifyFunc func, void* data, NotifyFunc& slot, void*& dataSlot, int code,
         KoralSignalFunction signal) {
    dataSlot = data;
    slot = func;
    if (func && sock->ops && sock->ops->poll(sock->psock, code))
        Koral_driverSendSignal(signal, reinterpret_cast<void*>(intptr_t(sock->fd)));
}

}  // namespace

int sockInit() {
    for (int i = 0; i < NSOCKETS; ++i) {
        socket& e = sox[i];
        e.fd = i;
        e.state = SS_FREE;
        // The entries are chained in table order, so the first socket handed out is number 0. The
        // last entry ends the queue.
        e.next = i + 1 < NSOCKETS ? &sox[i + 1] : nullptr;
        e.readNotifyFunc = e.writeNotifyFunc = e.stateNotifyFunc = nullptr;
    }
    firstfree = &sox[0];
    lastfree = &sox[NSOCKETS - 1];
    sockets_in_use = 0;
    // This forgets registered families, so they must register after sockInit.
    for (proto_ops*& ops : pops)
        ops = nullptr;
    return 0;
}

// Lets the family drop its part, then queues the entry at the tail, so a number just closed is the
// last to be reused. The entry must be in use: releasing it twice would queue it twice and lower
// sockets_in_use twice. The callbacks are cleared last and can still run while the family lets go.
int sock_release(socket* sock) {
    // The entry reads disconnecting while its family lets go, so a close
    // from one of the owner's callbacks during the release does nothing.
    sock->state = SS_DISCONNECTING;
    // ops is null when the family never finished creating its socket; there is then nothing for it
    // to release.
    if (sock->ops)
        sock->ops->release(sock->psock);
    --sockets_in_use;
    sock->next = nullptr;
    if (lastfree)
        lastfree->next = sock;
    lastfree = sock;
    if (!firstfree)
        firstfree = sock;
    sock->state = SS_FREE;
    sock->readNotifyFunc = sock->writeNotifyFunc = sock->stateNotifyFunc = nullptr;
    return 0;
}

// Takes the first empty slot and returns its index, which can be 0. The caller's table is kept by
// pointer and written to, so it must be writable and stay in place while registered or used by a
// socket.
int sock_register(int family, proto_ops* ops) {
    unsigned level = Koral_driverDisableInterrupts();
    int result = -osErrNoMemory;
    for (int i = 0; i < NPROTO; ++i) {
        if (pops[i])
            continue;
        pops[i] = ops;
        ops->family = family;
        // These two pointers are the family's way back into this layer, for reporting events and
        // giving up an entry.
        ops->wake_async = sock_wake_async;
        ops->sockRelease = sock_release;
        result = i;
        break;
    }
    Koral_driverEnableInterrupts(level);
    return result;
}

// Empties the first slot holding the family and returns its index. Open sockets keep their ops
// pointer, so the family's table must outlive them.
int sock_unregister(int family) {
    unsigned level = Koral_driverDisableInterrupts();
    int result = -osErrNoEntry;
    for (int i = 0; i < NPROTO; ++i) {
        if (pops[i] && pops[i]->family == family) {
            pops[i] = nullptr;
            result = i;
            break;
        }
    }
    Koral_driverEnableInterrupts(level);
    return result;
}

// Calls the owner's callback at once, in the context of the caller, unlike the signals posted by
// arm. A null socket gives -1; an unknown event is ignored and gives 0.
int sock_wake_async(socket* sock, int how) {
    if (!sock)
        return -1;
    switch (how) {
    case SOCK_EV_READ:
        if (sock->readNotifyFunc)
            sock->readNotifyFunc(sock->fd, sock->readNotifyData, SOCK_EV_READ);
        // Posted after the callback, so the check sees what the owner left unread.
        post_recheck(sock);
        break;
    case SOCK_EV_WRITE:
        if (sock->writeNotifyFunc)
            sock->writeNotifyFunc(sock->fd, sock->writeNotifyData, SOCK_EV_WRITE);
        break;
    case SOCK_EV_STATE:
        if (sock->stateNotifyFunc)
            sock->stateNotifyFunc(sock->fd, sock->stateNotifyData, SOCK_EV_STATE);
        break;
    default:
        break;
    }
    return 0;
}

int sock_socket(int family, int type, int protocol) {
    proto_ops* ops = find_family(family);
    if (!ops)
        return -osErrFamilyNotSupported;
    // The family is looked up before this test, so an unknown family is reported ahead of a bad
    // type.
    if (type < 1 || type > 4 || protocol < 0)
        return -osErrSocketTypeNotSupported;
    socket* sock = sock_alloc();
    if (!sock) {
        Koral_driverPrintf("NET: sock_socket: no more sockets\n");
        return -osErrNoMoreSockets;
    }
    sock->type = int16_t(type);
    // ops is set before create runs, so the entry is already complete towards the family when it
    // is called.
    sock->ops = ops;
    int result = ops->create(sock, type, protocol, &sock->psock);
    if (result < 0) {
        // Clearing ops keeps sock_release from asking the family to release a socket it refused to
        // create.
        sock->ops = nullptr;
        sock_release(sock);
        return result;
    }
    return sock->fd;
}

int sock_bind(int s, const void* address, int length) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    int result = sock->ops->bind(sock->psock, address, length);
    // Positive answers of the family are folded into 0.
    return result < 0 ? result : 0;
}

int sock_connect(int s, const void* address, int length) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    switch (sock->state) {
    case SS_UNCONNECTED:
    // A repeated call during a connection attempt is passed on, and the family decides the answer.
    case SS_CONNECTING:
        break;
    case SS_CONNECTED:
        // Type 2 sockets may connect again while connected; the other types are refused.
        if (sock->type != 2)
            return -osErrAlreadyConnected;
        break;
    default:
        return -osErrInvalid;
    }
    int result = sock->ops->connect(sock->psock, address, length);
    return result < 0 ? result : 0;
}

int sock_listen(int s, int backlog) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    if (sock->state != SS_UNCONNECTED)
        return -osErrAlreadyConnected;
    // listen is optional for a family; the flag below is set in either case, and sock_accept
    // insists on it.
    if (sock->ops && sock->ops->listen)
        sock->ops->listen(sock->psock, backlog);
    sock->flags |= SO_ACCEPTCON;
    return 0;
}

int sock_accept(int s, void* address, int* length) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    // A listening entry keeps the state SS_UNCONNECTED; SO_ACCEPTCON is what tells it from a fresh
    // socket.
    if (sock->state != SS_UNCONNECTED)
        return -osErrAlreadyConnected;
    if (!(sock->flags & SO_ACCEPTCON))
        return -osErrNotSocket;
    socket* newsock = sock_alloc();
    if (!newsock) {
        Koral_driverPrintf("NET: sock_accept: no more sockets\n");
        return -osErrNoMoreSockets;
    }
    newsock->type = sock->type;
    // The new socket inherits type and family table from the listener, while the family supplies
    // its own part through psock.
    newsock->ops = sock->ops;
    int result = sock->ops->accept(sock->psock, &newsock->psock, newsock);
    if (result < 0) {
        // As in sock_socket, the family has no socket to release for this entry.
        newsock->ops = nullptr;
        sock_release(newsock);
        return result;
    }
    // The caller may pass null if the peer's address is not wanted; the final 1 selects the peer
    // side.
    if (address)
        newsock->ops->getname(newsock->psock, address, length, 1);
    return newsock->fd;
}

int sock_getsockopt(int s, int level, int option, void* value, int* length) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    // A family without this call answers 0 and leaves value and length untouched.
    if (!sock->ops->getsockopt)
        return 0;
    return sock->ops->getsockopt(sock->psock, level, option, value, length);
}

int sock_setsockopt(int s, int level, int option, const void* value, int length) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    return sock->ops->setsockopt(sock->psock, level, option, value, length);
}

namespace {
int getname(int s, void* address, int* length, int peer) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    int result = sock->ops->getname(sock->psock, address, length, peer);
    return result ? result : 0;
}
}  // namespace

int sock_getsockname(int s, void* address, int* length) { return getname(s, address, length, 0); }
int sock_getpeername(int s, void* address, int* length) { return getname(s, address, length, 1); }

namespace {
// The entry of a data call; null with the answer in `result` when the call
// stops here (a receive of length 0 answers 0 without the family).
socket* data_entry(int s, int length, bool receive, int& result) {
    socket* sock = valid(s);
    // A bad number is reported before a negative length. With a valid socket, sending 0 bytes
    // still reaches the family, whereas receiving 0 bytes ends here with the answer 0.
    result = !sock ? -osErrNotSocket : length < 0 ? -osErrMessageTooLong : 0;
    if (!sock || length < 0 || (receive && length == 0))
        return nullptr;
    return sock;
}
}  // namespace

int sock_send(int s, const void* buffer, int length, int flags) {
    int result;
    socket* sock = data_entry(s, length, false, result);
    return sock ? sock->ops->send(sock->psock, buffer, length, flags) : result;
}

int sock_sendto(int s, const void* buffer, int length, int flags, const void* address, int addressLength) {
    int result;
    socket* sock = data_entry(s, length, false, result);
    return sock ? sock->ops->sendto(sock->psock, buffer, length, flags, address, addressLength) : result;
}

int sock_recv(int s, void* buffer, int length, int flags) {
    int result;
    socket* sock = data_entry(s, length, true, result);
    return sock ? sock->ops->recv(sock->psock, buffer, length, flags) : result;
}

int sock_recvfrom(int s, void* buffer, int length, int flags, void* address, int* addressLength) {
    int result;
    socket* sock = data_entry(s, length, true, result);
    return sock ? sock->ops->recvfrom(sock->psock, buffer, length, flags, address, addressLength) : result;
}

int sock_shutdown(int s, int how) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    return sock->ops->shutdown(sock->psock, how);
}

int sock_ioctl(int s, unsigned command, void* argument) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    return sock->ops->ioctl(sock->psock, command, argument);
}

// Closing a number that is invalid or already closed counts as success.
int so_close(int s) {
    socket* sock = valid(s);
    if (!sock || sock->state == SS_DISCONNECTING)
        return 0;
    return sock_release(sock);
}

int sock_eventNotify(int s, int mask, NotifyFunc func, void* data, int recheck) {
    socket* sock = valid(s);
    if (!sock)
        return -osErrNotSocket;
    // The recheck setting belongs to the whole socket and is replaced by each call, whatever the
    // mask says.
    sock->notifyRecheck = recheck;
    // One function and data pointer serve every event named in the mask; events left out keep
    // their earlier callbacks.
    if (mask & SOCK_EV_READ)
        arm(sock, func, data, sock->readNotifyFunc, sock->readNotifyData, SOCK_EV_READ, ev_read);
    if (mask & SOCK_EV_WRITE)
        arm(sock, func, data, sock->writeNotifyFunc, sock->writeNotifyData, SOCK_EV_WRITE, ev_write);
    if (mask & SOCK_EV_STATE)
        arm(sock, func, data, sock->stateNotifyFunc, sock->stateNotifyData, SOCK_EV_STATE, ev_state);
    return 0;
}

int sock_poll(int s, int mask) {
    socket* sock = valid(s);
    // An invalid number reads as nothing ready, not as an error.
    if (!sock || !sock->ops)
        return 0;
    int result = 0;
    // The codes are walked by shifting, so they must be neighbouring single bits with read lowest
    // and state highest.
    for (int code = SOCK_EV_READ; code <= SOCK_EV_STATE; code <<= 1)
        if ((mask & code) && sock->ops->poll(sock->psock, code))
            result |= code;
    return result;
}
