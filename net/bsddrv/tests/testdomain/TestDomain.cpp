/*
 * Connects sockets within one program: a port is looked up in `bound`, and data moves straight
 * from one socket's buffers to another's, with no packets between. Both protocols share the port
 * and attach code and keep a Pcb in `so_pcb`. A datagram goes whole into the receiver's buffer,
 * while stream data waits in the sender's buffer until `push` finds room. A stream connect leaves
 * the client in `pending` until testdomain_complete_connections marks both ends connected. The
 * tables are shared by the two domains, and testdomain_reset empties them.
 */
#include "net/bsddrv/tests/testdomain/TestDomain.h"
#include "net/bsd/sys/bsd_malloc.h"
#include "net/bsd/sys/mbuf.h"
#include "net/bsd/sys/protosw.h"
#include "net/bsd/socket/sol.h"
#include "prom/driverapi/OsErrno.h"

namespace {
// Port 0 means not bound yet. The two ends of a stream point at each other, whereas a datagram
// connect sets the caller's `peer` alone.
struct Pcb {
    int port;
    struct socket* peer;
    bool listening;
};

constexpr int maxBound = 256;
struct socket* bound[maxBound];
constexpr int maxPending = 64;
// Clients whose connect awaits completion; an entry turns null when its socket is detached.
struct socket* pending[maxPending];
int pendingCount;
int nextEphemeral = 200;

Pcb* pcb(struct socket* so) { return static_cast<Pcb*>(so->so_pcb); }

// The port is stored high byte first. The casts stop sign extension: port 200 has the low byte
// 0xC8, which as a signed char would be -56.
int portOf(const struct sockaddr* sa) {
    return static_cast<u_char>(sa->sa_data[0]) << 8 | static_cast<u_char>(sa->sa_data[1]);
}

struct sockaddr* dupAddress(int port) {
    struct sockaddr sa = testdomain_address(port);
    return dup_sockaddr(&sa, 0);
}

struct socket* findBound(int port) { return port > 0 && port < maxBound ? bound[port] : nullptr; }

void unbind(struct socket* so) {
    // An accepted stream socket carries its listener's port without owning the slot. Without the
    // comparison with `so`, closing it would unbind the listener.
    if (pcb(so)->port > 0 && pcb(so)->port < maxBound && bound[pcb(so)->port] == so)
        bound[pcb(so)->port] = nullptr;
}

int attach(struct socket* so, int, struct proc*, u_long send, u_long receive) {
    int error = soreserve(so, send, receive);
    if (error)
        return error;
    // M_NOWAIT lets the allocation fail, so null is an expected result here.
    auto* p = static_cast<Pcb*>(malloc(sizeof(Pcb), M_TEMP, M_NOWAIT));
    if (p == nullptr)
        return osErrNoBufferSpace;
    *p = {0, nullptr, false};
    so->so_pcb = p;
    return 0;
}

int bindPort(struct socket* so, int port) {
    if (port <= 0 || port >= maxBound)
        return osErrInvalid;
    if (bound[port])
        return osErrAddressInUse;
    bound[port] = so;
    pcb(so)->port = port;
    return 0;
}

int ensureBound(struct socket* so) {
    if (pcb(so)->port)
        return 0;
    // Searches upward from the last port given out and wraps from 255 to 200. The cursor stays on
    // the port it binds; the next call finds that slot taken and moves on.
    while (bound[nextEphemeral])
        nextEphemeral = nextEphemeral + 1 < maxBound ? nextEphemeral + 1 : 200;
    return bindPort(so, nextEphemeral);
}

int detach(struct socket* so) {
    Pcb* p = pcb(so);
    if (p == nullptr)
        return osErrInvalid;
    unbind(so);
    if (p->peer) {
        // The peer's link is cleared before this Pcb is freed, so the peer no longer refers to a
        // socket that is going away; it then reads end of stream.
        pcb(p->peer)->peer = nullptr;
        socantrcvmore(p->peer);
    }
    // The slot is emptied rather than removed, which keeps the other entries in place; completion
    // skips nulls.
    for (int i = 0; i < pendingCount; i++)
        if (pending[i] == so)
            pending[i] = nullptr;
    free(p, M_TEMP);
    so->so_pcb = nullptr;
    return 0;
}

int bindRequest(struct socket* so, struct sockaddr* nam, struct proc*) { return bindPort(so, portOf(nam)); }

int sockaddrRequest(struct socket* so, struct sockaddr** nam) {
    *nam = dupAddress(pcb(so)->port);
    return 0;
}

int peeraddrRequest(struct socket* so, struct sockaddr** nam) {
    Pcb* p = pcb(so);
    *nam = p->peer ? dupAddress(pcb(p->peer)->port) : nullptr;
    return 0;
}

// Datagrams: each send is one record in the receiver's buffer, with the sender's address.
int dgAttach(struct socket* so, int proto, struct proc* p) { return attach(so, proto, p, 9216, 42080); }

// A port that nobody has bound is refused at once, and success needs no completion step, unlike a
// stream connect.
int dgConnect(struct socket* so, struct sockaddr* nam, struct proc*) {
    if (findBound(portOf(nam)) == nullptr)
        return osErrConnectionRefused;
    int error = ensureBound(so);
    if (error)
        return error;
    pcb(so)->peer = findBound(portOf(nam));
    soisconnected(so);
    return 0;
}

int dgDisconnect(struct socket* so) {
    pcb(so)->peer = nullptr;
    so->so_state &= ~SS_ISCONNECTED;
    return 0;
}

int dgSend(struct socket* so, int, struct mbuf* m, struct sockaddr* addr, struct mbuf* control, struct proc*) {
    int error = ensureBound(so);
    // An address given with the send takes precedence over the connected peer.
    struct socket* to = addr ? findBound(portOf(addr)) : pcb(so)->peer;
    if (error == 0 && to) {
        struct sockaddr from = testdomain_address(pcb(so)->port);
        // On success the receiver's buffer owns `m` and `control`; otherwise both are freed below.
        // With no receiver, or no room in its buffer, `error` is still 0: the datagram is lost and
        // the sender is not told.
        if (sbappendaddr(&to->so_rcv, &from, m, control)) {
            sorwakeup(to);
            return 0;
        }
    }
    m_freem(m);
    if (control)
        m_freem(control);
    return error;
}

int dgShutdown(struct socket* so) {
    socantsendmore(so);
    return 0;
}

int dgAbort(struct socket* so) {
    // Detaching comes first because it works through `so`, which sofree may release.
    detach(so);
    sofree(so);
    return 0;
}

// Streams.
int stAttach(struct socket* so, int proto, struct proc* p) { return attach(so, proto, p, 16384, 16384); }

int stListen(struct socket* so, struct proc*) {
    int error = ensureBound(so);
    if (error == 0)
        pcb(so)->listening = true;
    return error;
}

int stConnect(struct socket* so, struct sockaddr* nam, struct proc*) {
    struct socket* head = findBound(portOf(nam));
    // The limit on pending connects is tested before anything is changed, so a refusal here leaves
    // no half-made connection.
    if (head == nullptr || !pcb(head)->listening || pendingCount == maxPending)
        return osErrConnectionRefused;
    int error = ensureBound(so);
    if (error)
        return error;
    // The status 0 makes a socket that is not yet connected, so accept does not get it until
    // completion. Its own attach has given it the Pcb used below.
    struct socket* server = sonewconn(head, 0);
    if (server == nullptr)
        return osErrConnectionRefused;
    pcb(server)->peer = so;
    pcb(server)->port = pcb(head)->port;
    pcb(so)->peer = server;
    pending[pendingCount++] = so;
    soisconnecting(so);
    return 0;
}

// Moves what the peer's receive buffer has room for out of so's send buffer.
void push(struct socket* so) {
    struct socket* peer = pcb(so)->peer;
    if (peer == nullptr || so->so_snd.sb_cc == 0)
        return;
    long room = sbspace(&peer->so_rcv);
    // With 5000 bytes queued and room for 3000, 3000 move now and 2000 wait for the peer to read.
    long n = room > 0 ? long(min(so->so_snd.sb_cc, u_int(room))) : 0;
    if (n <= 0)
        return;
    // The data is copied before it is dropped from the send buffer, so if no mbuf is to be had the
    // bytes stay queued for a later push.
    struct mbuf* m = m_copym(so->so_snd.sb_mb, 0, n, M_DONTWAIT);
    if (m == nullptr)
        return;
    sbappend(&peer->so_rcv, m);
    sbdrop(&so->so_snd, n);
    sorwakeup(peer);
    sowwakeup(so);
}

int stSend(struct socket* so, int, struct mbuf* m, struct sockaddr*, struct mbuf* control, struct proc*) {
    // Control data has no use on a stream, but this function owns it and must free it, as it must
    // free `m` when there is no peer.
    if (control)
        m_freem(control);
    if (pcb(so)->peer == nullptr) {
        m_freem(m);
        return osErrNotConnected;
    }
    sbappend(&so->so_snd, m);
    push(so);
    return 0;
}

// Reading has made room in this socket's buffer, so the peer's waiting data is pushed again.
// PR_WANTRCVD in the protocol entry makes the socket layer call this; without it a sender that
// filled the buffer would stall.
int stRcvd(struct socket* so, int) {
    if (pcb(so)->peer)
        push(pcb(so)->peer);
    return 0;
}

int stShutdown(struct socket* so) {
    socantsendmore(so);
    if (pcb(so)->peer)
        socantrcvmore(pcb(so)->peer);
    return 0;
}

int stDisconnect(struct socket* so) {
    struct socket* peer = pcb(so)->peer;
    if (peer) {
        // Once the links are cut, a send from either end answers osErrNotConnected.
        pcb(peer)->peer = nullptr;
        socantrcvmore(peer);
        pcb(so)->peer = nullptr;
    }
    // The close handshake takes time: the socket stays connected meanwhile.
    soisdisconnecting(so);
    return 0;
}

int stAccept(struct socket* so, struct sockaddr** nam) { return peeraddrRequest(so, nam); }

// The entries are positional and must follow the member order of pr_usrreqs.
struct pr_usrreqs datagramRequests = {
    dgAbort,  pru_accept_notsupp, dgAttach,           bindRequest,        dgConnect,       pru_connect2_notsupp,
    pru_control_notsupp, detach,  dgDisconnect,       pru_listen_notsupp, peeraddrRequest, pru_rcvd_notsupp,
    pru_rcvoob_notsupp, dgSend,   pru_sense_null,     dgShutdown,         sockaddrRequest, sosend,
    soreceive,          sopoll,
};

struct pr_usrreqs streamRequests = {
    dgAbort,  stAccept,       stAttach,       bindRequest,     stConnect,       pru_connect2_notsupp,
    pru_control_notsupp, detach, stDisconnect, stListen,       peeraddrRequest, stRcvd,
    pru_rcvoob_notsupp, stSend, pru_sense_null, stShutdown,    sockaddrRequest, sosend,
    soreceive,          sopoll,
};

// PR_ATOMIC and PR_ADDR make one send one record with an address; PR_CONNREQUIRED refuses stream
// transfers before a connection.
struct protosw protocols[] = {
    {SOCK_DGRAM, &testdomain, 17, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, &datagramRequests},
    {SOCK_STREAM, &testdomain, 6, PR_CONNREQUIRED | PR_WANTRCVD, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, &streamRequests},
};

struct protosw brokenProtocols[] = {
    {SOCK_DGRAM, &brokendomain, 17, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, &datagramRequests},
    {SOCK_STREAM, &brokendomain, 6, PR_CONNREQUIRED, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
};
}  // namespace

// The second protocol pointer marks the end of the array, so the 2 must grow with the table.
struct domain testdomain = {AF_INET, "test", nullptr, nullptr, nullptr, protocols, protocols + 2,
                            nullptr, nullptr, 0, 0};
struct domain brokendomain = {5, "broken", nullptr, nullptr, nullptr, brokenProtocols, brokenProtocols + 2,
                              nullptr, nullptr, 0, 0};

void testdomain_complete_connections() {
    int count = pendingCount;
    // The queue is emptied before the wakeups start.
    pendingCount = 0;
    for (int i = 0; i < count; i++) {
        struct socket* client = pending[i];
        if (client == nullptr || pcb(client) == nullptr || pcb(client)->peer == nullptr)
            continue;
        // The server end goes first, so the listener can accept it by the time the client sees its
        // connect succeed.
        soisconnected(pcb(client)->peer);
        soisconnected(client);
    }
}

// Clears the tables alone: sockets and their Pcbs are not freed.
void testdomain_reset() {
    for (auto& so : bound)
        so = nullptr;
    pendingCount = 0;
    nextEphemeral = 200;
}

// The inverse of `portOf`: port 200 becomes the bytes 0x00 and 0xC8.
struct sockaddr testdomain_address(int port) {
    struct sockaddr sa = {};
    sa.sa_len = sizeof sa;
    sa.sa_family = AF_INET;
    sa.sa_data[0] = static_cast<char>(port >> 8);
    sa.sa_data[1] = static_cast<char>(port);
    return sa;
}
