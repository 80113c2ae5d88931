// The compatibility socket driver "sockDrv": the driver socket client's
// table (`sock_ops` of prom/driverapi/SockOps.h) over the native socket
// layer. Client addresses are IPv4 address and port; request and option
// numbers are the client's older numbering.
#include "net/bsd/compat/nativeSocket.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/if_req.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/driverapi/SockOps.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {
// The client's interface list.
struct ClientIfconf {
    // Counted in bytes both ways: the room at `records` on entry, the part filled in on return.
    int length;
    ClientIfreq* records;
};
// The client's route request: addresses at 8, 24 and 40 (in records at 4,
// 20 and 36), flags at 52.
struct ClientRtentry {
    uint32_t hash;
    KoralSockAddr destination;
    KoralSockAddr gateway;
    KoralSockAddr mask;
    uint16_t flags;
    uint8_t rest[10];
};
// The record is read in place from the client's memory, so a shifted field would be taken for its
// neighbour. With `hash` in bytes 0 to 3, the first address record starts at 4 and its address
// word at 4 + 4 = 8.
static_assert(offsetof(ClientRtentry, destination.address) == 8 && offsetof(ClientRtentry, gateway.address) == 24 &&
                  offsetof(ClientRtentry, mask.address) == 40 && offsetof(ClientRtentry, flags) == 52,
              "client route request layout");

constexpr int listBufferSize = 8000;

// The client and this layer number interface flags alike: nine bits are kept.
int if_flags2internal(int flags) {
    // Other bits are dropped in both directions: a client neither sees nor sets a native flag
    // outside this set.
    return flags & (nativeIfUp | nativeIfBroadcast | nativeIfDebug | nativeIfLoopback | nativeIfPointToPoint |
                    nativeIfRunning | nativeIfNoArp | nativeIfPromiscuous | nativeIfMulticast);
}
int if_flags2old(int flags) { return if_flags2internal(flags); }

// "lo" is the BSD stack's "lo0".
void bsdName(const char* client, char* bsd) {
    // Clearing all 16 bytes first leaves a closing zero even after the longest copy, 15
    // characters.
    memset(bsd, 0, 16);
    // Only the exact name "lo" is changed; "lo0" or "eth0" is copied as it stands.
    if (client[0] == 'l' && client[1] == 'o' && client[2] == 0) {
        memcpy(bsd, "lo0", 4);
        return;
    }
    for (int i = 0; i < 15 && client[i]; ++i)
        bsd[i] = client[i];
}

// The reverse of bsdName, so that a name taken from the interface list can be sent back in a later
// request.
void clientName(const char* bsd, char* client) {
    memset(client, 0, 16);
    if (strcmp(bsd, "lo0") == 0) {
        memcpy(client, "lo", 3);
        return;
    }
    for (int i = 0; i < 15 && bsd[i]; ++i)
        client[i] = bsd[i];
}

// Writes one record for each IPv4 interface until the list ends or the client's room is full. A
// list cut short is not reported as an error.
int listInterfaces(int s, ClientIfconf* list) {
    // The division rounds down, so part of a record is never written. A length below one record
    // gives no room and, if the listing succeeds, comes back as 0.
    int room = list->length / (int)sizeof(ClientIfreq);
    char* buffer = static_cast<char*>(malloc(listBufferSize, M_TEMP, M_NOWAIT));
    if (buffer == nullptr)
        return -osErrWouldBlock;
    char name[16];
    uint32_t address;
    int written = 0;
    // `buffer` carries the list from this call to the later ones, so it must live until the loop
    // ends. A positive answer means `name` and `address` are filled, zero ends the list, and a
    // negative one is an error.
    int answer = native_getFirstIpv4Itf(s, buffer, listBufferSize, name, &address);
    while (answer > 0 && written < room) {
        ClientIfreq& r = list->records[written++];
        clientName(name, r.name);
        r.address = {AF_INET, 0, address, {}};
        answer = native_getNextIpv4Itf(buffer, name, &address);
    }
    free(buffer, M_TEMP);
    // On an error `length` keeps the client's value, although some records may already be written.
    if (answer < 0)
        return answer;
    list->length = written * (int)sizeof(ClientIfreq);
    return 0;
}

using GetAddress = int (*)(int, const char*, uint32_t*);
using SetAddress = int (*)(int, const char*, uint32_t);

int getAddress(int s, ClientIfreq* r, GetAddress get) {
    char name[16];
    bsdName(r->name, name);
    uint32_t address = 0;
    int answer = get(s, name, &address);
    // The client's record changes only on success, and then only in its address word; family and
    // port stay as the client left them.
    if (answer >= 0)
        r->address.address = address;
    return answer;
}

int setAddress(int s, ClientIfreq* r, SetAddress set) {
    char name[16];
    bsdName(r->name, name);
    return set(s, name, r->address.address);
}

int route(int s, ClientRtentry* r, int (*request)(int, int, uint32_t, uint32_t, uint32_t)) {
    // Mask and gateway trade places here: the client's record has the gateway first, the native
    // request takes the mask first.
    return request(s, r->flags, r->destination.address, r->mask.address, r->gateway.address);
}

int sock_socket(int family, int type, int protocol) { return native_socket(family, type, protocol); }

int sock_bind(int s, const void* address, int) {
    auto* a = static_cast<const KoralSockAddr*>(address);
    // Address and port are passed on as stored, with no change of byte order; the length argument
    // is not used.
    return native_bind(s, a->address, a->port);
}

int sock_connect(int s, const void* address, int) {
    auto* a = static_cast<const KoralSockAddr*>(address);
    int answer = native_connect(s, a->address, a->port);
    // A repeated connect on a connected socket counts as success, so a client that calls again
    // until it gets 0 comes to an end.
    return answer == -osErrAlreadyConnected ? 0 : answer;
}

int sock_listen(int s, int backlog) { return native_listen(s, backlog); }

int sock_accept(int s, void* address, int* length) {
    uint32_t peer = 0;
    uint16_t port = 0;
    int answer = native_accept(s, &peer, &port);
    // The peer is stored only when both pointers are given; the value behind `length` is neither
    // read nor updated. The connection is accepted either way.
    if (answer >= 0 && address && length) {
        auto* a = static_cast<KoralSockAddr*>(address);
        a->address = peer;
        a->port = port;
    }
    return answer;
}

// The level argument is ignored: the number alone picks the option.
int sock_getsockopt(int s, int, int name, void* value, int* length) {
    switch (name) {
    case 1:
        return native_getSockOpt(s, 0, nativeTcpNoDelay, value, length);
    case 33:
        return native_getSockOpt(s, 0, nativeMulticastTtl, value, length);
    case 4097:
        return native_getSockOpt(s, 0, nativeSendBuffer, value, length);
    case 4098:
        return native_getSockOpt(s, 0, nativeReceiveBuffer, value, length);
    case 32: {
        // The address takes 4 bytes, so a smaller or absent length is refused before anything is
        // fetched. A length of 8 is accepted and comes back as 4.
        if (length == nullptr || *length < 4)
            return -1;
        uint32_t address = 0;
        int answer = native_getIpMulticastIf(s, &address);
        if (answer >= 0) {
            memcpy(value, &address, 4);
            *length = 4;
        }
        return answer;
    }
    default:
        return -1;
    }
}

int sock_setsockopt(int s, int, int name, const void* value, int length) {
    switch (name) {
    case 1:
        return native_setSockOpt(s, 0, nativeTcpNoDelay, value, length);
    case 4: {
        // Any other size is refused, because exactly one int is copied below.
        if (length != 4)
            return -1;
        int on;
        memcpy(&on, value, 4);
        return native_reuseaddr(s, on);
    }
    case 32: {
        uint32_t address;
        memcpy(&address, value, 4);
        return native_ipMulticastIf(s, address);
    }
    case 33:
        return native_setSockOpt(s, 0, nativeMulticastTtl, value, length);
    case 35:
    case 36: {
        uint32_t pair[2];
        memcpy(pair, value, 8);
        return name == 35 ? native_addMembership(s, pair[0], pair[1]) : native_dropMembership(s, pair[0], pair[1]);
    }
    case 4097:
        return native_setSockOpt(s, 0, nativeSendBuffer, value, length);
    case 4098:
        return native_setSockOpt(s, 0, nativeReceiveBuffer, value, length);
    default:
        return -1;
    }
}

// Serves both name calls: `peer` is 0 for the socket's own end and 1 for the other end.
int getname(int s, void* address, int peer) {
    uint32_t a = 0;
    uint16_t port = 0;
    int answer = native_getname(s, &a, &port, peer);
    if (answer >= 0 && address) {
        auto* record = static_cast<KoralSockAddr*>(address);
        record->address = a;
        record->port = port;
    }
    return answer;
}
int sock_getsockname(int s, void* address, int*) { return getname(s, address, 0); }
int sock_getpeername(int s, void* address, int*) { return getname(s, address, 1); }

// Address 0 and port 0 stand for no destination; sock_sendto makes the same call when its address
// is null.
int sock_send(int s, const void* buffer, int length, int) { return native_sendto(s, buffer, length, 0, 0); }
int sock_recv(int s, void* buffer, int length, int) { return native_recvfrom(s, buffer, length, nullptr, nullptr); }

int sock_sendto(int s, const void* buffer, int length, int, const void* address, int) {
    auto* a = static_cast<const KoralSockAddr*>(address);
    return native_sendto(s, buffer, length, a ? a->address : 0, a ? a->port : 0);
}

int sock_recvfrom(int s, void* buffer, int length, int, void* address, int* addressLength) {
    // Unless both pointers are given the sender is not asked for, and the data is received just
    // the same.
    if (address == nullptr || addressLength == nullptr)
        return native_recvfrom(s, buffer, length, nullptr, nullptr);
    uint32_t from = 0;
    uint16_t port = 0;
    int answer = native_recvfrom(s, buffer, length, &from, &port);
    if (answer >= 0) {
        auto* a = static_cast<KoralSockAddr*>(address);
        a->address = from;
        a->port = port;
    }
    return answer;
}

int sock_shutdown(int, int) { return -1; }

int sock_ioctl(int s, unsigned request, void* argument) {
    // The cast itself reads nothing. The list and route requests view the same argument as other
    // records, so `r` is for the interface requests alone.
    auto* r = static_cast<ClientIfreq*>(argument);
    switch (request) {
    case 0x8912:
        return listInterfaces(s, static_cast<ClientIfconf*>(argument));
    case 0x8913: {
        char name[16];
        bsdName(r->name, name);
        int flags = 0;
        int answer = native_siocgifflags(s, name, &flags);
        if (answer >= 0)
            r->flags = if_flags2old(flags);
        return answer;
    }
    case 0x8914: {
        char name[16];
        bsdName(r->name, name);
        return native_siocsifflags(s, name, if_flags2internal(r->flags));
    }
    case 0x8915:
        return getAddress(s, r, native_siocgifaddr);
    case 0x8916:
        return setAddress(s, r, native_siocsifaddr);
    case 0x8919:
        return getAddress(s, r, native_siocgifbrdaddr);
    case 0x891A:
        return setAddress(s, r, native_siocsifbrdaddr);
    case 0x891B:
        return getAddress(s, r, native_siocgifnetmask);
    case 0x891C:
        return setAddress(s, r, native_siocsifnetmask);
    case 0x890B:
        return route(s, static_cast<ClientRtentry*>(argument), native_siocaddrt);
    case 0x890C:
        return route(s, static_cast<ClientRtentry*>(argument), native_siocdelrt);
    case 0x8921:
        return native_ioctl(s, nativeIfMtu, argument);
    // Reported as done without any action; the argument is not looked at.
    case 0x8972:
        return 0;
    default:
        return -1;
    }
}

int sock_close(int s) { return native_close(s); }

int sock_eventNotify(int s, int events, void (*handler)(int, void*, int), void* argument, int) {
    // Only the read and write events are passed on; a request with neither bit goes through as 0.
    return native_eventNotify(s, events & (sockEventRead | sockEventWrite), handler, argument);
}

int sock_poll(int s, int events) { return native_poll(s, events & (sockEventRead | sockEventWrite)); }

int sockInit() { return 0; }

int sockStart() {
    // This socket is left open on purpose: while it holds number 0, no client can be given that
    // number. It has to be made before any other socket, or the answer is not 0 and the message
    // appears; the start succeeds even then.
    int answer = native_socket(AF_INET, SOCK_DGRAM, 0);
    if (answer != 0)
        // the unit's own text, kept as stored logs and peers match it
        Koral_driverPrintf("Waring: compatSocket, failed to waste socket zero, got %d\n", answer);
    return 0;
}

// Fills the client's table, through which it then calls these functions directly. The initializer
// is positional, so its order must follow the members of `sock_ops`.
int sockOpen(unsigned mode, void* table, KoralDriver::OpenCallback, void*) {
    if (mode != 1 || table == nullptr)
        return -1;
    *static_cast<sock_ops*>(table) = {
        sock_socket,   sock_bind,     sock_connect,   sock_listen,      sock_accept, sock_getsockopt,
        sock_setsockopt, sock_getsockname, sock_getpeername, sock_send, sock_recv,  sock_sendto,
        sock_recvfrom, sock_shutdown, sock_ioctl,     sock_close,       sock_eventNotify, sock_poll,
    };
    // The same handle for each open, since nothing is kept per client; sockClose therefore has
    // nothing to release.
    return 1;
}

int sockControl(int, unsigned, void*) { return -1; }

int sockClose(int handle) {
    Koral_driverPrintf("Sockdrv: drvclose for handle %d\n", handle);
    return 0;
}

KoralDriver sockDrv = {"sockDrv", nullptr, sockInit, sockStart, sockOpen, sockControl, sockClose,
                       nullptr,   nullptr, nullptr,  0};

void sock_publish(PromInterface* area) {
    Koral_driverInitialize(area);
    Koral_driverPublish(&sockDrv);
}
}  // namespace

PromKernelPublish sockPublishRecord PROM_PUBLISH_AT(PublishOrder::CompatibilitySockets)(sock_publish);
