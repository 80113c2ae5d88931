/*
 * Plays the socket driver for the boot clients: the published driver's open fills a `sock_ops`
 * table with functions that work on the one bench in `FakeSockDrv::current`. What a client sends
 * collects in `sent` until the test takes it. What the test delivers is queued on the socket and
 * signalled to its handler within the same call, and the client then fetches it through
 * `recvfrom`. The table's functions get no bench argument, so a bench must exist before a client
 * opens the driver, and two benches cannot be in use at once.
 */
#include "prom/boot/tests/FakeSockDrv.h"
#include <arpa/inet.h>
#include <string.h>
#include <stdexcept>
#include "prom/driverapi/NetBytes.h"
#include "prom/kernel/PromDb.h"

FakeSockDrv* FakeSockDrv::current;

namespace {
// A descriptor is an index into `sockets`. The pointer goes stale once `fakeSocket` appends
// another entry, so it must not be kept across that.
FakeSockDrv::Socket* socketAt(int s) {
    auto& all = FakeSockDrv::current->sockets;
    if (s < 0 || s >= static_cast<int>(all.size()) || !all[s].open)
        return nullptr;
    return &all[s];
}

int fakeSocket(int family, int type, int) {
    FakeSockDrv* f = FakeSockDrv::current;
    if (f->failSocket || family != 2 || type != 2)
        return -1;
    // Entries are appended and stay after a close, so a closed descriptor is not handed out again.
    f->sockets.emplace_back();
    return static_cast<int>(f->sockets.size()) - 1;
}
int fakeBind(int s, const void* address, int length) {
    FakeSockDrv::Socket* socket = socketAt(s);
    // A set `failBind` is returned as it is, so a test can look for its own code, such as -22, in
    // the client's message.
    if (!socket || length != 16 || FakeSockDrv::current->failBind)
        return FakeSockDrv::current->failBind ? FakeSockDrv::current->failBind : -1;
    socket->boundPort = ntohs(static_cast<const KoralSockAddr*>(address)->port);
    return 0;
}
int fakeSendTo(int s, const void* buffer, int length, int, const void* address, int addressLength) {
    FakeSockDrv* f = FakeSockDrv::current;
    if (!socketAt(s) || addressLength != 16)
        return -1;
    // At -1 sends are unlimited and at 0 they fail. A positive count runs down first: 2 lets two
    // sends through and fails the third and later ones.
    if (f->failSendAfter == 0)
        return -1;
    if (f->failSendAfter > 0)
        --f->failSendAfter;
    auto* to = static_cast<const KoralSockAddr*>(address);
    auto* b = static_cast<const uint8_t*>(buffer);
    f->sent.push_back({std::vector<uint8_t>(b, b + length), to->address, ntohs(to->port)});
    return length;
}
int fakeRecvFrom(int s, void* buffer, int length, int, void* address, int* addressLength) {
    FakeSockDrv::Socket* socket = socketAt(s);
    // An empty queue gives -1 at once instead of blocking; an empty datagram gives 0.
    if (!socket || socket->queue.empty())
        return -1;
    Datagram d = socket->queue.front();
    // The datagram leaves the queue whole, so bytes beyond `length` are lost.
    socket->queue.pop_front();
    int n = std::min<int>(length, static_cast<int>(d.bytes.size()));
    if (n > 0)
        memcpy(buffer, d.bytes.data(), n);
    if (address && addressLength && *addressLength >= 16) {
        KoralSockAddr from{};
        from.family = 2;
        from.port = htons(d.port);
        from.address = d.address;
        memcpy(address, &from, sizeof from);
        *addressLength = 16;
    }
    return n;
}
int fakeClose(int s) {
    FakeSockDrv::Socket* socket = socketAt(s);
    if (!socket)
        return -1;
    socket->open = false;
    return 0;
}
int fakeNotify(int s, int, void (*handler)(int, void*, int), void* argument, int) {
    FakeSockDrv::Socket* socket = socketAt(s);
    if (!socket)
        return -1;
    socket->handler = handler;
    socket->argument = argument;
    return 0;
}

int openSockDrv(unsigned mode, void* argument, KoralDriver::OpenCallback, void*) {
    if (mode != 1)
        return -1;
    auto* ops = static_cast<sock_ops*>(argument);
    ops->socket = fakeSocket;
    ops->bind = fakeBind;
    ops->sendto = fakeSendTo;
    ops->recvfrom = fakeRecvFrom;
    ops->close = fakeClose;
    ops->eventNotify = fakeNotify;
    return 0;
}
KoralDriver sockDrv{"sockDrv", nullptr, nullptr, nullptr, openSockDrv, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

}  // namespace

std::string Datagram::addressText() const {
    in_addr a{address};
    return inet_ntoa(a);
}

FakeSockDrv::FakeSockDrv() : ClockedKernel(4096, false) {
    current = this;
    driverSocketResetForTest();
    // `sockDrv` is static and is published by each bench in turn, so a link left from an earlier
    // one is cleared first.
    sockDrv.next = nullptr;
    Koral_driverPublish(&sockDrv);
}

FakeSockDrv::~FakeSockDrv() {
    driverSocketResetForTest();
    current = nullptr;
}

void FakeSockDrv::deliver(int socket, const std::vector<uint8_t>& bytes, const char* address, uint16_t port) {
    Socket* s = socketAt(socket);
    if (!s)
        throw std::logic_error("a datagram for a socket that is not open");
    // Queued before the handler is called, because the handler may read it at once. Whatever the
    // handler throws, such as KernelReset, comes out of `deliver`.
    s->queue.push_back({bytes, inet_addr(address), port});
    if (s->handler)
        s->handler(socket, s->argument, 1);
}

std::vector<Datagram> FakeSockDrv::take() {
    std::vector<Datagram> out;
    out.swap(sent);
    return out;
}

size_t FakeSockDrv::count(const std::string& text) const {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count too.
    for (size_t at = kernel.printed.find(text); at != std::string::npos; at = kernel.printed.find(text, at + 1))
        ++n;
    return n;
}

void FakeSockDrv::putAddress(const std::string& key, const char* dotted) {
    in_addr_t a = inet_addr(dotted);
    // Stored as four raw bytes in network order, not as text.
    PromDb::put(key.c_str(), &a, 4);
}

void FakeSockDrv::putText(const std::string& key, const std::string& text) {
    // The terminating zero is stored too, so an empty text is a one-byte entry and not a missing
    // key.
    PromDb::put(key.c_str(), text.c_str(), static_cast<int>(text.size()) + 1);
}

std::vector<uint8_t> tftpData(unsigned block, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> p(4);
    putNet16(p.data(), 3);
    // The block number is cut to 16 bits: 65536 goes out as 0.
    putNet16(p.data() + 2, static_cast<uint16_t>(block));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

std::vector<uint8_t> tftpError(unsigned code, const std::string& text) {
    std::vector<uint8_t> p(4);
    putNet16(p.data(), 5);
    putNet16(p.data() + 2, static_cast<uint16_t>(code));
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(0);
    return p;
}

std::vector<uint8_t> bytesFrom(size_t size, unsigned seed) {
    std::vector<uint8_t> b(size);
    // Without the `i >> 9` term the pattern would repeat every 256 bytes and all 512-byte blocks
    // would be equal. With seed 1, byte 0 is 17 and byte 512 is 18, so a block stored in the wrong
    // place shows.
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
    return b;
}
