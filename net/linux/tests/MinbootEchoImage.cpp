// Test images only: a driver that echoes on port ECHO_PORT through the
// stack's sockets, as a client of "sockDrv" would, once the drivers have
// started: each UDP datagram goes back to its sender, and each TCP
// connection gets back what it sends until it closes its side, then closes.
// All of it runs in one signal, posted on the sockets' events.
#include <stdint.h>
#include "net/linux/include/net.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/driverapi/StartSignalDriver.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

namespace {

constexpr int AF_INET_FAMILY = 2, STREAM = 1, DATAGRAM = 2;
constexpr int CONNECTIONS = 4;
constexpr unsigned RING = 16384;
constexpr int EVENTS = SOCK_EV_READ | SOCK_EV_WRITE | SOCK_EV_STATE;

struct Connection {
    int s = -1;
    bool end = false;
    unsigned head = 0, count = 0;
    uint8_t ring[RING];
};

KoralDriver echoDriver;
Connection connections[CONNECTIONS];
uint8_t datagram[4096];
int udp = -1, listener = -1;
bool posted;

void serve(void*);

// The stack's own events only: the work runs in a signal of its own, never
// inside the stack's callback that announced the event.
void onEvent(int, void*, int) {
    if (posted)
        return;
    posted = true;
    Koral_driverSendSignal(serve, nullptr);
}

void echoDatagrams() {
    for (;;) {
        KoralSockAddr from{};
        int length = sizeof from;
        int n = KoralDriverSocket_recvfrom(udp, datagram, sizeof datagram, 0, &from, &length);
        if (n < 0)
            return;
        KoralDriverSocket_sendto(udp, datagram, n, 0, &from, length);
    }
}

void acceptConnections() {
    for (Connection& c : connections) {
        if (c.s >= 0)
            continue;
        int s = KoralDriverSocket_accept(listener, nullptr, nullptr);
        if (s < 0)
            return;
        c.s = s;
        c.end = false;
        c.head = c.count = 0;
        KoralDriverSocket_eventNotifyUM(s, EVENTS, onEvent, nullptr);
    }
}

void receive(Connection& c) {
    while (!c.end && c.count < RING) {
        unsigned at = (c.head + c.count) % RING;
        unsigned room = RING - c.count < RING - at ? RING - c.count : RING - at;
        int n = KoralDriverSocket_recv(c.s, c.ring + at, int(room), 0);
        if (n < 0 && n != -osErrWouldBlock)
            c.end = true;  // reset or failed: nothing more comes
        if (n == 0)
            c.end = true;
        if (n <= 0)
            return;
        c.count += unsigned(n);
    }
}

// False once the connection has failed.
bool transmit(Connection& c) {
    while (c.count) {
        unsigned run = c.count < RING - c.head ? c.count : RING - c.head;
        int n = KoralDriverSocket_send(c.s, c.ring + c.head, int(run), 0);
        if (n == -osErrWouldBlock)
            return true;
        if (n <= 0)
            return false;
        c.head = (c.head + unsigned(n)) % RING;
        c.count -= unsigned(n);
    }
    return true;
}

void pump(Connection& c) {
    if (c.s < 0)
        return;
    bool alive = true;
    // Twice: room made in the ring by sending lets more be read.
    for (int round = 0; round < 2 && alive; ++round) {
        receive(c);
        alive = transmit(c);
    }
    if (!alive || (c.end && !c.count)) {
        KoralDriverSocket_close(c.s);
        c.s = -1;
    }
}

void serve(void*) {
    posted = false;
    echoDatagrams();
    acceptConnections();
    for (Connection& c : connections)
        pump(c);
}

int bound(int type) {
    KoralSockAddr address{};
    address.family = AF_INET_FAMILY;
    address.port = __builtin_bswap16(ECHO_PORT);
    int s = KoralDriverSocket_socket(AF_INET_FAMILY, type, 0);
    if (s < 0)
        return s;
    int r = KoralDriverSocket_bind(s, &address, sizeof address);
    if (r < 0) {
        KoralDriverSocket_close(s);
        return r;
    }
    return s;
}

void setUp(void*) {
    udp = bound(DATAGRAM);
    listener = bound(STREAM);
    int listening = listener >= 0 ? KoralDriverSocket_listen(listener, CONNECTIONS) : listener;
    if (udp >= 0)
        KoralDriverSocket_eventNotifyUM(udp, EVENTS, onEvent, nullptr);
    if (listening >= 0)
        KoralDriverSocket_eventNotifyUM(listener, EVENTS, onEvent, nullptr);
    Koral_driverPrintf("ECHOTEST: port %d udp %d listen %d\n", ECHO_PORT, udp < 0 ? udp : 0, listening);
}

void publish(PromInterface*) {
    publishStartSignalDriver<setUp>(echoDriver, "EchoTest");
}

PromKernelPublish echoRecord PROM_PUBLISH_AT(PublishOrder::EthernetGlue)(publish);
}  // namespace
