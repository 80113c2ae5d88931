// The dds_socket family: the socket calls of "BsdSock" as a library for
// other drivers. The table starts as dummy_ops, whose socket slot binds to
// "BsdSock" and whose other slots answer -1.
#include "net/bsd/socket/SocketOpTable.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// Forwards each dds_ call through the table that `ops` points at, so callers need no link to the
// socket driver. While `ops` is dummy_ops, dds_socket reaches sockWithInit, which looks the driver
// up, replaces `ops` and repeats the call on the new table. The other calls answer -1 until then,
// so a successful bind through dds_socket must come first. dds_reset puts dummy_ops back, and the
// next dds_socket binds again.
int sockWithInit(int family, int type, int protocol);

int noWork() { return -1; }
// The slot's function type deduces the parameters, so one template fits the differing signatures
// in dummy_ops.
template <class... A>
int noWorkWith(A...) {
    return noWork();
}

const SocketOpTable dummy_ops = {
    sockWithInit, noWorkWith, noWorkWith, noWorkWith, noWorkWith, noWorkWith,
    noWorkWith,   noWorkWith, noWorkWith, noWorkWith, noWorkWith, noWorkWith,
    noWorkWith,   noWorkWith, noWorkWith, noWorkWith, noWorkWith, noWorkWith,
};

const SocketOpTable* ops = &dummy_ops;

// Binds to "BsdSock": 0, or -13 when it is missing or refuses.
int netLibInit() {
    // `ops` changes only after the lookup, the open call and the returned table have all passed. A
    // failure therefore leaves dummy_ops in place, and the next dds_socket tries again.
    KoralDriver* bsdSock = Koral_driverLookup("BsdSock");
    SocketOpTable* table = nullptr;
    if (bsdSock == nullptr || bsdSock->open == nullptr || bsdSock->open(1, &table, nullptr, nullptr) < 0 ||
        table == nullptr)
        return -osErrServiceMissing;
    ops = table;
    return 0;
}

int sockWithInit(int family, int type, int protocol) {
    int error = netLibInit();
    if (error)
        return error;
    // `ops` now points at the driver's table, so this call does not come back here.
    return ops->sock_socket(family, type, protocol);
}
}  // namespace

void dds_reset() { ops = &dummy_ops; }

int dds_socket(int family, int type, int protocol) { return ops->sock_socket(family, type, protocol); }
int dds_bind(int s, const void* address, int length) { return ops->sock_bind(s, address, length); }
int dds_connect(int s, const void* address, int length) { return ops->sock_connect(s, address, length); }
int dds_listen(int s, int backlog) { return ops->sock_listen(s, backlog); }
int dds_accept(int s, void* address, int* length) { return ops->sock_accept(s, address, length); }
int dds_getsockopt(int s, int level, int name, void* value, int* length) {
    return ops->sock_getsockopt(s, level, name, value, length);
}
int dds_setsockopt(int s, int level, int name, const void* value, int length) {
    return ops->sock_setsockopt(s, level, name, value, length);
}
int dds_getsockname(int s, void* address, int* length) { return ops->sock_getsockname(s, address, length); }
int dds_getpeername(int s, void* address, int* length) { return ops->sock_getpeername(s, address, length); }
// A null address of length 0 turns the send into a sendto without a destination.
int dds_send(int s, const void* buffer, int length, int flags) {
    return ops->sock_sendto(s, buffer, length, flags, nullptr, 0);
}
int dds_recv(int s, void* buffer, int length, int flags) {
    return ops->sock_recvfrom(s, buffer, length, flags, nullptr, nullptr);
}
int dds_sendto(int s, const void* buffer, int length, int flags, const void* to, int tolength) {
    return ops->sock_sendto(s, buffer, length, flags, to, tolength);
}
int dds_sendmsg(int s, const struct msghdr* message, int flags) { return ops->sock_sendmsg(s, message, flags); }
int dds_recvfrom(int s, void* buffer, int length, int flags, void* from, int* fromlength) {
    return ops->sock_recvfrom(s, buffer, length, flags, from, fromlength);
}
int dds_recvmsg(int s, struct msghdr* message, int flags) { return ops->sock_recvmsg(s, message, flags); }
int dds_shutdown(int s, int how) { return ops->sock_shutdown(s, how); }
int dds_ioctl(int s, u_long request, void* argument) { return ops->sock_ioctl(s, request, argument); }
int dds_close(int s) { return ops->sock_close(s); }
// The trailing 1 fills the slot's fifth parameter, which sock_eventNotify accepts without using.
int dds_eventNotify(int s, int which, SockCallback function, void* argument) {
    return ops->sock_eventNotify(s, which, function, argument, 1);
}
int dds_poll(int s, int events) { return ops->sock_poll(s, events); }
