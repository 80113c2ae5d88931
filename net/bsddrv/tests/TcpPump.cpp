// Stream sockets served on their events (see TcpPump.h). Each pump has a
// ring: an echo keeps what it read there until it is sent back, a sink reads
// into it, a source sends the pattern from it (and reads nothing). A pump
// closes its socket when its work is done (an echo or a sink once the peer's
// stream has ended and everything is sent; a source once all is sent): the
// close sends what is still buffered, then the end of stream.
#include "net/bsddrv/tests/TcpPump.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

namespace TcpPump {
namespace {

constexpr int maxPumps = 32;
constexpr int ringBytes = 8192;
constexpr int readEvent = 1, writeEvent = 2;

struct Pump {
    Totals totals;
    bool posted;
    int head, count;
    unsigned char* ring;  // from the kernel's heap (an image's own memory is small)
};
Pump pumps[maxPumps];
int used;

Pump* find(int s) {
    for (int i = used - 1; i >= 0; --i)
        if (pumps[i].totals.s == s && !pumps[i].totals.closed)
            return &pumps[i];
    return nullptr;
}

Pump* make(int s, Mode mode, long long count) {
    if (used == maxPumps)
        return nullptr;
    auto* ring = static_cast<unsigned char*>(Koral_driverAllocate(ringBytes));
    if (ring == nullptr)
        return nullptr;
    Pump* p = &pumps[used++];
    p->ring = ring;
    p->totals = Totals{s, mode, false, 0, 0, mode == source ? count : 0, false, false, false, true, 0};
    p->posted = false;
    p->head = p->count = 0;
    if (mode == source)
        for (int i = 0; i < ringBytes; ++i)
            ring[i] = patternByte(i);
    return p;
}

void run(void* argument);

void onEvent(int, void* argument, int) {
    auto* p = static_cast<Pump*>(argument);
    if (p->posted || p->totals.closed)
        return;
    p->posted = true;
    Koral_driverSendSignal(run, p);
}

void watch(Pump* p, int events) { KoralDriverSocket_eventNotify(p->totals.s, events, onEvent, p); }

// Records the first real error; true when the answer was one.
bool failed(Pump* p, int answer) {
    if (answer >= 0 || answer == -osErrWouldBlock || answer == -osErrInProgress)
        return false;
    if (p->totals.error == 0)
        p->totals.error = answer;
    return true;
}

void acceptAll(Pump* listener) {
    for (;;) {
        int n = KoralDriverSocket_accept(listener->totals.s, nullptr, nullptr);
        if (n < 0) {
            failed(listener, n);
            return;
        }
        Pump* p = make(n, listener->totals.mode, listener->totals.toSend);
        if (p == nullptr) {
            KoralDriverSocket_close(n);
            continue;
        }
        p->totals.paused = listener->totals.paused;
        watch(p, readEvent | writeEvent);
        onEvent(n, p, 0);
    }
}

void receive(Pump* p) {
    Totals& t = p->totals;
    while (t.mode != source && !t.end && !t.paused && p->count < ringBytes) {
        int at = (p->head + p->count) % ringBytes;
        int room = t.mode == echo ? (ringBytes - at < ringBytes - p->count ? ringBytes - at : ringBytes - p->count)
                                  : ringBytes;
        unsigned char* into = t.mode == echo ? p->ring + at : p->ring;
        int r = KoralDriverSocket_recv(t.s, into, room, 0);
        if (r == 0)
            t.end = true;
        if (r <= 0) {
            failed(p, r);
            return;
        }
        for (int i = 0; i < r && t.pattern; ++i)
            t.pattern = into[i] == patternByte(t.in + i);
        t.in += r;
        if (t.mode == echo)
            p->count += r;
    }
}

// Sends `length` bytes at `from`; the count sent, or -1 when the socket is full or failed.
int sendSome(Pump* p, const unsigned char* from, int length) {
    int r = KoralDriverSocket_send(p->totals.s, from, length, 0);
    if (r > 0) {
        p->totals.out += r;
        return r;
    }
    if (!failed(p, r))
        watch(p, readEvent | writeEvent);
    return -1;
}

void transmit(Pump* p) {
    Totals& t = p->totals;
    if (t.mode == echo) {
        while (p->count) {
            int run = p->count < ringBytes - p->head ? p->count : ringBytes - p->head;
            int r = sendSome(p, p->ring + p->head, run);
            if (r < 0)
                return;
            p->head = (p->head + r) % ringBytes;
            p->count -= r;
        }
        return;
    }
    if (t.mode != source)
        return;
    // A source's ring holds the pattern; a send starts at the stream's offset in it.
    while (t.toSend > 0) {
        long long n = t.toSend < ringBytes - 256 ? t.toSend : ringBytes - 256;
        int r = sendSome(p, p->ring + (t.out & 255), int(n));
        if (r < 0)
            return;
        t.toSend -= r;
    }
}

void run(void* argument) {
    auto* p = static_cast<Pump*>(argument);
    Totals& t = p->totals;
    p->posted = false;
    if (t.closed)
        return;
    if (t.listener) {
        acceptAll(p);
        return;
    }
    receive(p);
    transmit(p);
    receive(p);  // room made in the ring
    transmit(p);
    bool done = t.mode == source ? t.toSend == 0 : t.end && p->count == 0;
    if (done || t.error) {
        t.closed = true;
        failed(p, KoralDriverSocket_close(t.s));
        Koral_driverDeallocate(p->ring);
        p->ring = nullptr;
    }
}

}  // namespace

int serve(int s, Mode mode, long long count, bool listener) {
    Pump* p = make(s, mode, count);
    if (p == nullptr)
        return -1;
    p->totals.listener = listener;
    watch(p, readEvent | writeEvent);
    onEvent(s, p, 0);
    return 0;
}

bool pause(int s, bool paused) {
    Pump* p = find(s);
    if (p == nullptr)
        return false;
    p->totals.paused = paused;
    if (!paused)
        onEvent(s, p, 0);
    return true;
}

const Totals* record(int index) { return index >= 0 && index < used ? &pumps[index].totals : nullptr; }

}  // namespace TcpPump
