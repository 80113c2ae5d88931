// minboot's stream-socket services: the TCP calls one by one through the
// KoralDriverSocket_* client, as a driver makes them, and pumps that serve
// a connection on the socket events (echo, or a counted stream of pattern
// bytes).
//
//   tsocket                     a stream socket; answers its number
//   tlisten S PORT BACKLOG      bind to PORT and listen
//   tconnect S ADDR PORT        connect's answer
//   taccept S                   accept's answer; "| ADDR PORT" of the peer
//   tsend S HEX [FLAGS]         send's answer
//   twrite S COUNT LEN [FLAGS]  COUNT sends of LEN pattern bytes; "| R" each
//   trecv S LEN [FLAGS]         recv's answer; "| HEX" of what was read
//   tshutdown S HOW             shutdown's answer
//   tpoll S EVENTS              poll's answer
//   tsetopt S LEVEL OPT VALUE   setsockopt of a 32-bit value
//   tgetopt S LEVEL OPT LEN     getsockopt into LEN bytes; "| HEX LENGTH"
//   tstate S                    "| state N err N mss N window N"
//   tpump S echo|LEN            on the socket's events: echo what arrives, or
//                               send LEN pattern bytes (i & 255), then shut the
//                               sending side; a listener's connections are
//                               accepted and echoed
//   tpumped S                   "| in N out N end N shut N error N" of a pump
#include <stdio.h>
#include <algorithm>
#include <stdlib.h>
#include <string.h>
#include <map>
#include <string>
#include <vector>
#include "net/linux/include/af_inet.h"
#include "net/linux/sockdrv/SockDrv.h"
#include "platform/hosted/prom/ServiceText.h"
#include "platform/hosted/prom/TestControl.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"

using ServiceText::badArguments;
using ServiceText::hex;
using ServiceText::number;
using ServiceText::unhex;
using TestControl::reply;

namespace {
constexpr size_t RING_BYTES = 64 << 10;

// The numeric arguments argv[first...]; false when one is not a number.
bool numbers(int argc, char** argv, int first, long* out) {
    for (int i = first; i < argc; ++i)
        if (!number(argv[i], &out[i - first]))
            return false;
    return true;
}

uint16_t netPort(long port) { return uint16_t((port & 0xFF) << 8 | (port >> 8 & 0xFF)); }

// A reply's bytes: their hex, "-" for none.
std::string hexOrDash(const unsigned char* bytes, size_t n) {
    std::string text = hex(bytes, n);
    return text.empty() ? "-" : text;
}

int socketService(int argc, char**) {
    if (argc != 1)
        return badArguments;
    return KoralDriverSocket_socket(2, 1, 0);
}

int listenService(int argc, char** argv) {
    long v[3];
    if (argc != 4 || !numbers(argc, argv, 1, v))
        return badArguments;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = netPort(v[1]);
    int r = KoralDriverSocket_bind(int(v[0]), &a, sizeof a);
    return r ? r : KoralDriverSocket_listen(int(v[0]), int(v[2]));
}

int connectService(int argc, char** argv) {
    long s, port;
    uint32_t addr;
    if (argc != 4 || !number(argv[1], &s) || !ServiceText::address(argv[2], &addr) || !number(argv[3], &port))
        return badArguments;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = netPort(port);
    a.sin_addr = addr;
    return KoralDriverSocket_connect(int(s), &a, sizeof a);
}

int acceptService(int argc, char** argv) {
    long s;
    if (argc != 2 || !number(argv[1], &s))
        return badArguments;
    sockaddr_in from{};
    int length = sizeof from;
    int n = KoralDriverSocket_accept(int(s), &from, &length);
    if (n >= 0)
        reply("%s %u", ServiceText::dotted(from.sin_addr).c_str(), unsigned(netPort(from.sin_port)));
    return n;
}

int sendService(int argc, char** argv) {
    long v[2] = {0, 0};
    std::vector<unsigned char> data;
    if (argc < 3 || argc > 4 || !number(argv[1], &v[0]) || !unhex(argv[2], &data) ||
        (argc == 4 && !number(argv[3], &v[1])))
        return badArguments;
    return KoralDriverSocket_send(int(v[0]), data.data(), int(data.size()), int(v[1]));
}

int writeService(int argc, char** argv) {
    long v[4] = {0, 0, 0, 0};
    if (argc < 4 || argc > 5 || !numbers(argc, argv, 1, v) || v[2] < 0 || v[2] > 65536)
        return badArguments;
    std::vector<unsigned char> data(static_cast<size_t>(v[2]));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    long total = 0;
    for (long i = 0; i < v[1]; ++i) {
        int r = KoralDriverSocket_send(int(v[0]), data.data(), int(data.size()), int(v[3]));
        reply("%d", r);
        if (r > 0)
            total += r;
    }
    return int(total);
}

int recvService(int argc, char** argv) {
    long v[3] = {0, 0, 0};
    if (argc < 3 || argc > 4 || !numbers(argc, argv, 1, v) || v[1] < 0 || v[1] > 65536)
        return badArguments;
    std::vector<unsigned char> data(static_cast<size_t>(v[1]) + 1);
    int r = KoralDriverSocket_recv(int(v[0]), data.data(), int(v[1]), int(v[2]));
    reply("%s", hexOrDash(data.data(), r > 0 ? size_t(r) : 0).c_str());
    return r;
}

int shutdownService(int argc, char** argv) {
    long v[2];
    if (argc != 3 || !numbers(argc, argv, 1, v))
        return badArguments;
    return KoralDriverSocket_shutdown(int(v[0]), int(v[1]));
}

int pollService(int argc, char** argv) {
    long v[2];
    if (argc != 3 || !numbers(argc, argv, 1, v))
        return badArguments;
    return KoralDriverSocket_poll(int(v[0]), int(v[1]));
}

int setoptService(int argc, char** argv) {
    long v[4];
    if (argc != 5 || !numbers(argc, argv, 1, v))
        return badArguments;
    int value = int(v[3]);
    return KoralDriverSocket_setsockopt(int(v[0]), int(v[1]), int(v[2]), &value, sizeof value);
}

int getoptService(int argc, char** argv) {
    long v[4];
    if (argc != 5 || !numbers(argc, argv, 1, v) || v[3] < 0 || v[3] > 64)
        return badArguments;
    unsigned char room[64];
    memset(room, 0xEE, sizeof room);
    int length = int(v[3]);
    int r = KoralDriverSocket_getsockopt(int(v[0]), int(v[1]), int(v[2]), room, &length);
    reply("%s %d", hexOrDash(room, size_t(v[3])).c_str(), length);
    return r;
}

sock* sockAt(long s) { return s >= 0 && s < NSOCKETS ? static_cast<sock*>(sox[s].psock) : nullptr; }

int stateService(int argc, char** argv) {
    long s;
    sock* sk;
    if (argc != 2 || !number(argv[1], &s) || !(sk = sockAt(s)))
        return badArguments;
    reply("state %d err %d mss %u window %u", int(sk->state), int(sk->err), unsigned(sk->mss),
          unsigned(sk->window_seq - sk->rcv_ack_seq));
    return sk->state;
}

// A connection served on its socket's events. The work runs in a signal of
// its own, never inside the stack's callback that announced the event.
struct Pump {
    bool listener = false;
    bool echo = true;
    long long toSend = 0;  // pattern bytes still to send (not echo)
    long long in = 0, out = 0;
    bool end = false, shut = false, posted = false;
    int error = 0;
    std::vector<unsigned char> ring = std::vector<unsigned char>(RING_BYTES);
    size_t head = 0, count = 0;
};
std::map<int, Pump> pumps;

void run(void* argument);

void onEvent(int s, void*, int) {
    auto it = pumps.find(s);
    if (it == pumps.end() || it->second.posted)
        return;
    it->second.posted = true;
    Koral_driverSendSignal(run, reinterpret_cast<void*>(intptr_t(s)));
}

// The stack's own events only: with the re-announcement of queued data a
// pump whose ring is full would be called again and again.
void watch(int s) { KoralDriverSocket_eventNotifyUM(s, SOCK_EV_READ | SOCK_EV_WRITE | SOCK_EV_STATE, onEvent, nullptr); }

void note(Pump& p, int r) {
    if (r < 0 && r != -osErrWouldBlock && !p.error)
        p.error = r;
}

void serveListener(int s) {
    for (;;) {
        int n = KoralDriverSocket_accept(s, nullptr, nullptr);
        if (n < 0) {
            note(pumps[s], n);
            return;
        }
        pumps[n] = Pump{};
        watch(n);
        onEvent(n, nullptr, 0);
    }
}

void receive(int s, Pump& p) {
    while (!p.end && p.count < p.ring.size()) {
        size_t at = (p.head + p.count) % p.ring.size();
        size_t room = std::min(p.ring.size() - p.count, p.ring.size() - at);
        int r = KoralDriverSocket_recv(s, p.ring.data() + at, int(room), 0);
        if (r == 0)
            p.end = true;
        if (r <= 0) {
            note(p, r);
            return;
        }
        p.in += r;
        if (p.echo)
            p.count += size_t(r);
    }
}

void transmit(int s, Pump& p) {
    if (p.echo) {
        while (p.count) {
            size_t run = std::min(p.count, p.ring.size() - p.head);
            int r = KoralDriverSocket_send(s, p.ring.data() + p.head, int(run), 0);
            if (r <= 0) {
                note(p, r);
                return;
            }
            p.out += r;
            p.head = (p.head + size_t(r)) % p.ring.size();
            p.count -= size_t(r);
        }
        return;
    }
    static unsigned char pattern[256 * 16];
    for (size_t i = 0; i < sizeof pattern; ++i)
        pattern[i] = uint8_t(i);
    while (p.toSend > 0) {
        size_t offset = size_t(p.out % 256);
        long long n = std::min<long long>(p.toSend, static_cast<long long>(sizeof pattern - offset));
        int r = KoralDriverSocket_send(s, pattern + offset, int(n), 0);
        if (r <= 0) {
            note(p, r);
            return;
        }
        p.out += r;
        p.toSend -= r;
    }
}

void run(void* argument) {
    int s = int(reinterpret_cast<intptr_t>(argument));
    auto it = pumps.find(s);
    if (it == pumps.end())
        return;
    Pump& p = it->second;
    p.posted = false;
    if (p.listener) {
        serveListener(s);
        return;
    }
    receive(s, p);
    transmit(s, p);
    // Room made in the ring: read again.
    receive(s, p);
    transmit(s, p);
    bool done = p.echo ? p.end && !p.count : p.toSend == 0;
    if (done && !p.shut) {
        p.shut = true;
        note(p, KoralDriverSocket_shutdown(s, 1));
    }
}

int pumpService(int argc, char** argv) {
    long s, length = 0;
    sock* sk;
    bool echo = argc == 3 && !strcmp(argv[2], "echo");
    if (argc != 3 || !number(argv[1], &s) || !(sk = sockAt(s)) || (!echo && !number(argv[2], &length)))
        return badArguments;
    Pump p;
    p.listener = sk->state == TCP_LISTEN;
    p.echo = echo;
    p.toSend = length;
    pumps[int(s)] = p;
    watch(int(s));
    onEvent(int(s), nullptr, 0);
    return 0;
}

int pumpedService(int argc, char** argv) {
    long s;
    if (argc != 2 || !number(argv[1], &s) || !pumps.count(int(s)))
        return badArguments;
    const Pump& p = pumps[int(s)];
    reply("in %lld out %lld end %d shut %d error %d", p.in, p.out, int(p.end), int(p.shut), p.error);
    return 0;
}

using TestControl::ServiceRecord;
const ServiceRecord records[] = {
    {"tsocket", socketService, ""},
    {"tlisten", listenService, "S PORT BACKLOG"},
    {"tconnect", connectService, "S ADDR PORT"},
    {"taccept", acceptService, "S"},
    {"tsend", sendService, "S HEX [FLAGS]"},
    {"twrite", writeService, "S COUNT LEN [FLAGS]"},
    {"trecv", recvService, "S LEN [FLAGS]"},
    {"tshutdown", shutdownService, "S HOW"},
    {"tpoll", pollService, "S EVENTS"},
    {"tsetopt", setoptService, "S LEVEL OPT VALUE"},
    {"tgetopt", getoptService, "S LEVEL OPT LEN"},
    {"tstate", stateService, "S"},
    {"tpump", pumpService, "S echo|LEN"},
    {"tpumped", pumpedService, "S"},
};

}  // namespace
