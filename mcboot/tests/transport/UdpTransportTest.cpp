// The UDP transport against a fake "sockDrv": interfaces, ports, the repeated
// Establish, the EstablishAck and the group socket, receiving and sending with
// held frames, address matching, failed connects undone, close.
#include <stdio.h>
#include <string.h>
#include <map>
#include "mcboot/codec/WllaQuillonUdpMessage.h"
#include "mcboot/tests/transport/TransportBench.h"
#include "mcboot/transport/ether/MultiCastBootEthernetDriver.h"
#include "mcboot/transport/udp/MultiCastBootUdpDriver.h"
#include "net/linux/include/sockio.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
using Access = TransmitAccess;
using Shell = MultiCastBootUdpDriver;
using Args = MultiCastBootDriver::ControlArgs;

// One datagram accepted by fSendto, with the destination already turned into dotted text and a
// host-order port.
struct Sent {
    int socket;
    Bytes bytes;
    std::string to;
    int port;
};

// A socket as the fake sees it. The port is in host order, -1 until bound; `events` is the mask
// given to fNotify, where 1 stands for readable and 2 for writable.
struct FakeSocket {
    bool open = true;
    uint32_t address = 0;
    int port = -1;
    KoralSocketHandler handler = nullptr;
    void* argument = nullptr;
    int events = 0;
    std::deque<std::pair<Bytes, KoralSockAddr>> queue;
};

struct Interface {
    std::string name;
    std::string address;
    uint16_t flags;
};

// Everything the fake stack knows, so assigning a fresh FakeStack resets it. A descriptor is an
// index into `sockets`. Closing only clears `open`, so numbers aren't used twice within one stack
// and a late use of a closed socket is noticed.
struct FakeStack {
    std::vector<Interface> interfaces;
    std::vector<FakeSocket> sockets;
    std::vector<Sent> sent;
    std::vector<std::string> options;  // "s level name value-hex"
    std::map<int, int> takenPorts;     // port -> times a bind is refused
    std::deque<int> sendResults;       // answers of the next sendto calls (else the count)
    bool failEphemeralBind = false, failSocketAfter = false;
    // Counts down with each socket call. A value of 3 covers the interface-list socket and the two
    // sockets of the first interface; the fourth call, for the second interface, then fails.
    int socketsLeft = 1000;
    int nextEphemeral = 40000;

    // Gives null for a negative, unknown or closed descriptor, which the fake calls turn into an
    // error. The pointer goes into a vector, so it must not be kept across a call that may open a
    // socket.
    FakeSocket* at(int s) {
        return s >= 0 && s < static_cast<int>(sockets.size()) && sockets[s].open ? &sockets[s] : nullptr;
    }
    int openSockets() const {
        int n = 0;
        for (auto& s : sockets)
            n += s.open;
        return n;
    }
};
FakeStack stack;

// Addresses and ports as the stack holds them: in network order.
std::string text(uint32_t address) {
    // Copying the bytes keeps their order in memory, so the result doesn't depend on the machine's
    // byte order.
    uint8_t b[4];
    memcpy(b, &address, sizeof b);
    char dotted[16];
    snprintf(dotted, sizeof dotted, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return dotted;
}
uint32_t addressOf(const char* dotted) {
    uint8_t b[4] = {};
    parseDottedAddress(dotted, b);
    uint32_t address;
    memcpy(&address, b, sizeof address);
    return address;
}
// Swapping twice gives the value back, so this converts both ways: 5012 is 0x1394 and becomes
// 0x9413.
uint16_t netShort(uint16_t value) { return __builtin_bswap16(value); }

int fSocket(int family, int type, int) {
    // Only IPv4 datagram sockets are given out. A call with another family or type fails before it
    // uses up one of `socketsLeft`.
    if (family != 2 || type != 2 || stack.socketsLeft-- <= 0)
        return -12;
    stack.sockets.emplace_back();
    return static_cast<int>(stack.sockets.size()) - 1;
}
int fBind(int s, const void* address, int length) {
    FakeSocket* f = stack.at(s);
    auto* a = static_cast<const KoralSockAddr*>(address);
    if (!f || length != 16)
        return -22;
    int port = netShort(a->port);
    // Port 0 asks for any free port. These count up from 40000, so the connect socket of the first
    // interface gets a known number.
    if (port == 0) {
        if (stack.failEphemeralBind)
            return -98;
        port = stack.nextEphemeral++;
    } else if (stack.takenPorts.count(port)) {
        // Being in the map is enough for a refusal; the value isn't looked at.
        return -98;
    }
    f->address = a->address;
    f->port = port;
    return 0;
}
int fGetsockname(int s, void* address, int* length) {
    FakeSocket* f = stack.at(s);
    if (!f || *length < 16)
        return -22;
    // The port goes back into network order here. This is how a caller learns the number it got
    // after binding to port 0.
    KoralSockAddr a{2, netShort(static_cast<uint16_t>(f->port)), f->address, {}};
    memcpy(address, &a, sizeof a);
    *length = 16;
    return 0;
}
int fSetsockopt(int s, int level, int name, const void* value, int length) {
    if (!stack.at(s))
        return -9;
    std::string hex;
    for (int i = 0; i < length; ++i) {
        char b[3];
        snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(value)[i]);
        hex += b;
    }
    stack.options.push_back(std::to_string(s) + " " + std::to_string(level) + " " + std::to_string(name) + " " + hex);
    return 0;
}
int fIoctl(int s, unsigned request, void* argument) {
    if (!stack.at(s))
        return -9;
    if (request == SIOCGIFCONF) {
        auto* conf = static_cast<ifconf*>(argument);
        int n = 0;
        for (auto& i : stack.interfaces) {
            // Only whole 32-byte entries are written: a buffer of 70 bytes gets two of them.
            if ((n + 1) * 32 > conf->ifc_len)
                break;
            ifreq r{};
            // At most 15 characters go into the zeroed entry, so a longer name is still
            // terminated.
            strncpy(r.ifr_ifrn.ifrn_name, i.name.c_str(), 15);
            KoralSockAddr a{2, 0, addressOf(i.address.c_str()), {}};
            memcpy(&r.ifr_ifru.ifru_addr, &a, sizeof a);
            memcpy(conf->ifc_ifcu.ifcu_buf + 32 * n++, &r, sizeof r);
        }
        // Tells the caller how many bytes were filled, from which the number of interfaces
        // follows: 64 means two.
        conf->ifc_len = 32 * n;
        return 0;
    }
    if (request == SIOCGIFFLAGS) {
        auto* r = static_cast<ifreq*>(argument);
        for (auto& i : stack.interfaces)
            if (i.name == r->ifr_ifrn.ifrn_name) {
                r->ifr_ifru.ifru_flags = i.flags;
                return 0;
            }
        return -19;
    }
    return -22;
}
int fSendto(int s, const void* buffer, int length, int, const void* address, int) {
    if (!stack.at(s))
        return -9;
    // Each call uses up one prepared answer. A negative one is returned and nothing is recorded as
    // sent; any other lets the datagram through, and the answer is its length.
    if (!stack.sendResults.empty()) {
        int r = stack.sendResults.front();
        stack.sendResults.pop_front();
        if (r < 0)
            return r;
    }
    auto* to = static_cast<const KoralSockAddr*>(address);
    auto* b = static_cast<const uint8_t*>(buffer);
    stack.sent.push_back({s, Bytes(b, b + length), text(to->address), netShort(to->port)});
    return length;
}
// Answers the datagram's full length, copying what fits.
int fRecvfrom(int s, void* buffer, int length, int, void* address, int* addressLength) {
    FakeSocket* f = stack.at(s);
    // An empty queue gives an error instead of waiting.
    if (!f || f->queue.empty())
        return -11;
    auto d = f->queue.front();
    f->queue.pop_front();
    // Returning the full length lets the caller notice a cut: a 9000-byte datagram read into 8000
    // bytes still answers 9000.
    memcpy(buffer, d.first.data(), std::min<size_t>(length, d.first.size()));
    if (address && addressLength && *addressLength >= 16) {
        memcpy(address, &d.second, 16);
        *addressLength = 16;
    }
    return static_cast<int>(d.first.size());
}
int fClose(int s) {
    FakeSocket* f = stack.at(s);
    // Closing a descriptor a second time ends here too, since at() no longer finds it.
    if (!f)
        return -9;
    f->open = false;
    return 0;
}
// Only remembers the handler. The fake calls nothing by itself; deliver and writable do, so a test
// decides when an event happens.
int fNotify(int s, int events, void (*handler)(int, void*, int), void* argument, int) {
    FakeSocket* f = stack.at(s);
    if (!f)
        return -9;
    f->handler = handler;
    f->argument = argument;
    f->events = events;
    return 0;
}
// Opening the driver fills the caller's table with the fake calls, so everything the transport
// does with sockets lands in `stack`.
int openSockDrv(unsigned mode, void* argument, KoralDriver::OpenCallback, void*) {
    if (mode != 1)
        return -1;
    auto* ops = static_cast<sock_ops*>(argument);
    ops->socket = fSocket;
    ops->bind = fBind;
    ops->getsockname = fGetsockname;
    ops->setsockopt = fSetsockopt;
    ops->ioctl = fIoctl;
    ops->sendto = fSendto;
    ops->recvfrom = fRecvfrom;
    ops->close = fClose;
    ops->eventNotify = fNotify;
    return 0;
}
KoralDriver sockDrv{"sockDrv", nullptr, nullptr, nullptr, openSockDrv, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

// Lets a datagram arrive. It is queued before the handler is called with event 1, because the
// handler reads it back through fRecvfrom. `f` isn't used after that call: the handler may open a
// socket and so move the vector.
void deliver(int s, const Bytes& bytes, const char* from, int port) {
    FakeSocket* f = stack.at(s);
    ASSERT_NE(f, nullptr);
    f->queue.push_back({bytes, KoralSockAddr{2, netShort(static_cast<uint16_t>(port)), addressOf(from), {}}});
    f->handler(s, f->argument, 1);
}
// Signals event 2, that the socket can take data again.
void writable(int s) {
    FakeSocket* f = stack.at(s);
    ASSERT_NE(f, nullptr);
    f->handler(s, f->argument, 2);
}

// Builds the answer to an Establish, with opcode 15. The message holds zero bytes, so a fixed 64
// bytes are copied, not a string.
Bytes establishAck(const char* group, int port) {
    WllaQuillonUdpMessage m(0, static_cast<unsigned short>(port), addressOf(group), 5555, addressOf("10.1.2.1"), 15);
    auto* p = reinterpret_cast<const uint8_t*>(m.c_str());
    return Bytes(p, p + 64);
}
}  // namespace

// Each test starts with a fresh stack of a loopback and one usable interface, and with the
// transport opened but not connected, so it can still change the stack before it calls connect.
class UdpTransport : public TransportBench {
protected:
    void SetUp() override {
        TransportBench::SetUp();
        static bool published = false;
        if (!published) {
            published = true;
            Koral_driverPublish(&sockDrv);
        }
        driverSocketResetForTest();
        stack = FakeStack{};
        stack.interfaces = {{"lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK}, {"eth0", "10.1.2.3", IFF_UP | IFF_MULTICAST}};
        // A processor number left by an earlier test would end up in the string id and change what
        // addresses match.
        removePromDb("Processor_num");
        ASSERT_EQ(Shell::open(0, nullptr, record, reinterpret_cast<void*>(1)), 1);
    }
    void TearDown() override {
        takeDown<Shell, Access>();
        TransportBench::TearDown();
    }
    int connect() { return connectTransport<Shell>(1, interfaces); }
    int send(const Bytes& frame, int interface = 0) { return sendFrame<Shell>(frame, interface); }
    int compare(const std::string& address) {
        return compareAddress<Shell>(address, static_cast<unsigned>(address.size()));
    }
    // Picks the Establish datagrams out of all that was sent by their destination. They are
    // copies, so they stay valid while more is sent.
    std::vector<Sent> establishes() const {
        std::vector<Sent> out;
        for (auto& s : stack.sent)
            if (s.to == "225.0.0.2" && s.port == 5011)
                out.push_back(s);
        return out;
    }
    void putProcessor(const char* text) { Koral_driverPromDb_putStr("Processor_num", const_cast<char*>(text)); }
    int interfaces = -1;
};

TEST_F(UdpTransport, OneUsableInterfaceItsPortsAndAnEstablishEveryThreeSeconds) {
    ASSERT_EQ(connect(), 0);
    EXPECT_EQ(interfaces, 1);
    auto& e = Access::interfaceTable[0];
    EXPECT_EQ(text(e.adress), "10.1.2.3");
    EXPECT_EQ(stack.sockets[e.sd].port, 5012);
    // The data socket asks for both events, 1 + 2. The connect socket only reads, so it asks for
    // 1.
    EXPECT_EQ(stack.sockets[e.sd].events, 3);
    EXPECT_EQ(stack.sockets[e.hbsd].events, 1);
    EXPECT_EQ(e.pmpsd, Access::noSocket);
    EXPECT_EQ(netShort(static_cast<uint16_t>(e.hbsdPort)), 40000);
    // The connect socket's single option has the interface's own address as its value, so
    // Establish goes out on that interface.
    EXPECT_EQ(stack.options, std::vector<std::string>{std::to_string(e.hbsd) + " 0 32 0a010203"});
    EXPECT_EQ(stack.openSockets(), 2) << "the interface-list socket is closed";

    auto sent = establishes();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].socket, e.hbsd);
    ASSERT_EQ(sent[0].bytes.size(), 64u);
    // The data port 5012 (0x1394) lies low byte first, as 94 13, while the connect port 40000
    // (0x9C40) lies in network order, as 9C 40. Both are followed by the interface's address.
    Bytes expected = {0, 0, 0, 0, 14, 0, 0, 0, 0x94, 0x13, 0, 0, 10, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x9C, 0x40, 0, 0, 10, 1, 2, 3};
    Bytes id = {'1', '0', '.', '1', '.', '2', '.', '3'};
    // The string id fills the second 32 bytes, padded with zeros.
    id.resize(32, 0);
    expected.insert(expected.end(), id.begin(), id.end());
    EXPECT_EQ(sent[0].bytes, expected);

    // One millisecond short of the period nothing may be sent; the next one brings the second
    // Establish.
    stepMs(2999);
    EXPECT_EQ(establishes().size(), 1u);
    stepMs(1);
    EXPECT_EQ(establishes().size(), 2u);
    // Nine more seconds hold three periods: 2 + 3 = 5.
    stepMs(9000);
    EXPECT_EQ(establishes().size(), 5u);

    Args a{};
    EXPECT_EQ(control<Shell>(MultiCastBootDriver::disconnect, a), 0);
    EXPECT_EQ(stack.openSockets(), 0);
    stepMs(10000);
    EXPECT_EQ(establishes().size(), 5u) << "the repeat ends with the connection";
}

TEST_F(UdpTransport, PortsTakenAndInterfacesLeftOut) {
    // With 5012 taken, the first interface's data socket moves on to the next port, 5013.
    stack.takenPorts[5012] = 1;
    stack.interfaces.push_back({"eth1", "10.9.9.9", 0});                // neither up nor multicast
    stack.interfaces.push_back({"eth2", "10.4.4.4", IFF_MULTICAST});    // multicast, down: usable
    ASSERT_EQ(connect(), 0);
    // eth0 and eth2 remain: loopback is left out although it is up, and eth1 has neither flag.
    EXPECT_EQ(interfaces, 2);
    EXPECT_EQ(stack.sockets[Access::interfaceTable[0].sd].port, 5013);
    EXPECT_EQ(text(Access::interfaceTable[1].adress), "10.4.4.4");
    EXPECT_EQ(establishes().size(), 2u);
}

TEST_F(UdpTransport, AFailedConnectUndoesEverything) {
    struct Case {
        const char* what;
        void (*arrange)();
        const char* message;
    };
    const Case cases[] = {
        {"data ports 5012 to 5267 all taken",
         [] {
             // Fills the whole range of 256 ports the transport tries, 5012 to 5267, so the search
             // has to give up.
             for (int p = 5012; p < 5012 + 256; ++p)
                 stack.takenPorts[p] = 1;
         },
         "Could not bind a data socket from port 5012."},
        {"connect socket never binds", [] { stack.failEphemeralBind = true; }, "Could not bind to hbSocket."},
        {"sockets run out on the second interface", [] { stack.socketsLeft = 3; },
         "Error returned from socket create call. Return value: -12"},
    };
    for (const Case& c : cases) {
        // A new stack for each case, as `arrange` changes it; calling `arrange` before this line
        // would have no effect.
        stack = FakeStack{};
        stack.interfaces = {{"eth0", "10.1.2.3", IFF_UP}, {"eth1", "10.1.3.3", IFF_UP}};
        c.arrange();
        clearConsole();
        EXPECT_EQ(connect(), -1) << c.what;
        EXPECT_EQ(stack.openSockets(), 0) << c.what;
        // With the table gone the transport counts as not connected, so the next case can connect
        // again.
        EXPECT_EQ(Access::interfaceTable, nullptr) << c.what;
        size_t before = establishes().size();
        // Seven seconds cover two periods, enough for a timer left over from the failed connect to
        // show itself.
        stepMs(7000);
        EXPECT_EQ(establishes().size(), before) << c.what << ": no repeat timer left";
        EXPECT_NE(console().find(c.message), std::string::npos) << c.what;
    }
}

TEST_F(UdpTransport, ProcessorNumberInTheStringIdAndInMatching) {
    struct Case {
        const char* processor;  // null: no "Processor_num"
        const char* address;
        int match;
    };
    const Case cases[] = {
        {"7", "10.1.2.3:7", 1}, {"7", "10.1.2.3", 0},     {"7", "10.1.2.3:8", 0},  {"7", "10.1.2.4:7", 0},
        {nullptr, "10.1.2.3", 1}, {nullptr, "10.1.2.3:7", 0}, {nullptr, "10.1.2.30", 0}, {nullptr, "garbage", 0},
    };
    for (const Case& c : cases) {
        // The key is set or removed before connect, so the connection is built with the value of
        // this case.
        removePromDb("Processor_num");
        if (c.processor)
            putProcessor(c.processor);
        EXPECT_EQ(compare(c.address), 0) << "no table yet";
        ASSERT_EQ(connect(), 0);
        EXPECT_EQ(compare(c.address), c.match) << c.address << " with " << (c.processor ? c.processor : "none");
        // The string id starts at byte 32 of the last Establish and ends at its first zero.
        std::string stringId(reinterpret_cast<const char*>(establishes().back().bytes.data()) + 32);
        EXPECT_EQ(stringId, c.processor ? std::string("10.1.2.3:") + c.processor : "10.1.2.3");
        Args a{};
        control<Shell>(MultiCastBootDriver::disconnect, a);
    }
    // Only min(length, 32) bytes are read.
    removePromDb("Processor_num");
    ASSERT_EQ(connect(), 0);
    Args a{};
    std::string longer = "10.1.2.3" + std::string(100, 'x');
    a.compareNetworkAddressData = {8, const_cast<char*>(longer.c_str())};
    EXPECT_EQ(control<Shell>(MultiCastBootDriver::compareNetworkAddress, a), 1);
    a.compareNetworkAddressData = {100, const_cast<char*>(longer.c_str())};
    EXPECT_EQ(control<Shell>(MultiCastBootDriver::compareNetworkAddress, a), 0);
}

TEST_F(UdpTransport, EstablishAckJoinsTheGroupOnceAndWritesTheKeysWhenTheyChange) {
    ASSERT_EQ(connect(), 0);
    // Refers into the interface table, so it may be used only until the disconnect.
    auto& e = Access::interfaceTable[0];
    stack.options.clear();
    deliver(e.hbsd, establishAck("239.1.2.3", 5200), "10.1.2.1", 5555);
    ASSERT_NE(e.pmpsd, Access::noSocket);
    EXPECT_EQ(stack.sockets[e.pmpsd].port, 5200);
    EXPECT_EQ(text(stack.sockets[e.pmpsd].address), "239.1.2.3");
    // Kept as text, because the descriptor is needed again after the disconnect has removed the
    // table.
    std::string s = std::to_string(e.pmpsd);
    // The second option joins the group: its value is the group address, ef010203, followed by the
    // address of the interface, 0a010203.
    EXPECT_EQ(stack.options, (std::vector<std::string>{s + " 1 4 01000000", s + " 0 35 ef0102030a010203"}));
    // The address is written as a signed decimal of its four bytes as they lie in memory: EF 01 02
    // 03 is 0x030201EF, so "50463215".
    EXPECT_EQ(promDb("mcAddr"), std::to_string(static_cast<int32_t>(0x030201EF)));
    EXPECT_EQ(promDb("mcPort"), "5200");
    EXPECT_EQ(promDb("UDPinterface"), "0");

    // The same group again (every 3 s): nothing opened, nothing written.
    removePromDb("mcAddr");
    int sockets = stack.openSockets();
    deliver(e.hbsd, establishAck("239.1.2.3", 5200), "10.1.2.1", 5555);
    EXPECT_EQ(stack.openSockets(), sockets);
    // The key was removed just before, so finding none proves that the repeated answer wrote
    // nothing.
    EXPECT_EQ(promDb("mcAddr"), "<none>");
    // Another port: the keys are written again; the group socket stays.
    deliver(e.hbsd, establishAck("239.1.2.3", 5201), "10.1.2.1", 5555);
    EXPECT_EQ(promDb("mcPort"), "5201");
    EXPECT_EQ(stack.openSockets(), sockets);

    // Not an EstablishAck: a 63- or 65-byte datagram, opcode 14.
    removePromDb("mcPort");
    Bytes ack = establishAck("239.9.9.9", 6000);
    // The length must be exactly 64: one byte fewer or one more and the datagram is ignored.
    deliver(e.hbsd, Bytes(ack.begin(), ack.end() - 1), "10.1.2.1", 5555);
    Bytes longer = ack;
    longer.push_back(0);
    deliver(e.hbsd, longer, "10.1.2.1", 5555);
    // Byte 4 is the low byte of the opcode; 14 is the one in the transport's own Establish.
    ack[4] = 14;
    deliver(e.hbsd, ack, "10.1.2.1", 5555);
    EXPECT_EQ(promDb("mcPort"), "<none>");

    Args a{};
    control<Shell>(MultiCastBootDriver::disconnect, a);
    // Disconnect leaves the group through option 36, with the same eight bytes that joined it.
    EXPECT_NE(std::find(stack.options.begin(), stack.options.end(), s + " 0 36 ef0102030a010203"), stack.options.end());
    EXPECT_EQ(stack.openSockets(), 0);
}

TEST_F(UdpTransport, ReceivesWholeFramesOnlyAndAnswersTheirSource) {
    ASSERT_EQ(connect(), 0);
    auto& e = Access::interfaceTable[0];
    EXPECT_EQ(send(Server::other(ALIVE)), -1) << "no frame came in: nowhere to send";
    // The one datagram is the Establish sent by connect.
    EXPECT_TRUE(stack.sent.size() == 1u);

    struct Case {
        Bytes datagram;
        bool handedOn;
    };
    // 7968 data bytes and a 32-byte header make exactly 8000, the largest frame.
    Bytes big = Server::dfr(1, 0, Server::pattern(7968, 3), 8000);
    Bytes bigger = big;
    bigger.resize(9000, 0);  // a longer datagram: 8000 bytes are kept
    // The header claims 8132 bytes but only 8000 can be kept, so the frame would be incomplete and
    // is refused.
    Bytes claimsTooMuch = Server::dfr(1, 0, Server::pattern(8100, 3), 8132);
    Bytes ping = Server::other(PING);
    Bytes shortPing(ping.begin(), ping.end() - 1);
    const Case cases[] = {
        {Server::other(PING), true},
        {Bytes(31, 0), false},
        {shortPing, false},
        {big, true},
        {bigger, true},
        {claimsTooMuch, false},
    };
    for (const Case& c : cases) {
        reported.clear();
        deliver(e.sd, c.datagram, "10.1.2.1", 5300);
        EXPECT_EQ(readsOf(reported), c.handedOn ? 1 : 0) << c.datagram.size();
        if (c.handedOn) {
            EXPECT_EQ(reported[0].driverId, 1);
            EXPECT_EQ(reported[0].interface, 0);
        }
    }
    // A second source: answers must follow the last frame that came in, not the first.
    deliver(e.sd, Server::other(PING), "10.1.2.9", 5301);
    stack.sent.clear();
    EXPECT_EQ(send(Server::other(ALIVE, -1, -1, 3)), 0);
    ASSERT_EQ(stack.sent.size(), 1u);
    EXPECT_EQ(stack.sent[0].socket, e.sd);
    EXPECT_EQ(stack.sent[0].to, "10.1.2.9");
    EXPECT_EQ(stack.sent[0].port, 5301);
    EXPECT_EQ(send(Bytes(8001, 0)), -1);
    // There is only interface 0, so 1 is out of range.
    EXPECT_EQ(send(Server::other(ALIVE), 1), -1);
}

TEST_F(UdpTransport, FramesRefusedAsNotReadyAreHeldInOrderUpToEight) {
    ASSERT_EQ(connect(), 0);
    auto& e = Access::interfaceTable[0];
    deliver(e.sd, Server::other(PING), "10.1.2.1", 5300);
    stack.sent.clear();
    reported.clear();

    // Only the first sendto is refused. The other frames would get through if they were tried, so
    // the empty `sent` list shows that they wait behind the first and keep the order.
    stack.sendResults = {-6};
    EXPECT_EQ(send(Server::other(ACK, 1)), 0);
    for (int m = 2; m <= 8; ++m)
        EXPECT_EQ(send(Server::other(ACK, m)), 0) << "held behind the first";
    EXPECT_TRUE(stack.sent.empty());
    EXPECT_EQ(Access::ppBlocked, 8);
    clearConsole();
    // Eight frames are held at most; the ninth is refused, and the caller still has it.
    EXPECT_EQ(send(Server::other(ACK, 9)), -1);
    EXPECT_NE(console().find("MulticastBootIP: trying to send on blocked socket.\n"), std::string::npos);

    // Each write event sends the oldest held frame; the one after the last reaches the user.
    stack.sendResults = {-6};
    // The held frame is refused once more and has to stay at the front, or message 1 would be
    // missing in the loop below.
    writable(e.sd);
    EXPECT_TRUE(stack.sent.empty()) << "still not ready: kept";
    for (int m = 1; m <= 8; ++m) {
        writable(e.sd);
        ASSERT_EQ(stack.sent.size(), size_t(m));
        EXPECT_EQ(msgNoOf(stack.sent.back().bytes), m);
        EXPECT_TRUE(reported.empty());
    }
    // Nothing is held any more, so this event goes to the user, who was told of none while frames
    // were waiting.
    writable(e.sd);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].operation, MultiCastBootProtocolDriver::write);
    writable(e.sd);
    EXPECT_EQ(reported.size(), 1u) << "no frame pending, no event";

    // Unlike -6, this error is final: the frame isn't held and the caller gets -1.
    stack.sendResults = {-5};
    EXPECT_EQ(send(Server::other(ACK, 10)), -1) << "sendto refusing";
    EXPECT_EQ(Access::frameSent, 0);
}

TEST_F(UdpTransport, ActiveInterfaceWritesTheBooterPortAndFrameSizes) {
    stack.takenPorts[5012] = 1;
    int size = 0;
    // The frame size is known before there is a connection.
    Access::getFrameSize(0, size);
    EXPECT_EQ(size, 8000);
    ASSERT_EQ(connect(), 0);
    Args a{};
    a.activeInterfaceData.interface = 0;
    EXPECT_EQ(control<Shell>(MultiCastBootDriver::activeInterface, a), 0);
    // The key holds the port really bound, 5013, not the 5012 that was tried first.
    EXPECT_EQ(promDb("BooterPort"), "5013");
    a.getFrameSizeData = {0, 0};
    control<Shell>(MultiCastBootDriver::getFrameSize, a);
    EXPECT_EQ(a.getFrameSizeData.sizeOfFrame, 8000);
}

TEST_F(UdpTransport, OpenAcceptsOneUserWithAnOwner) {
    clearConsole();
    // SetUp has already opened the transport, so another user is turned away.
    EXPECT_EQ(Shell::open(0, nullptr, record, reinterpret_cast<void*>(1)), -1);
    // A user is still there, yet the message is about the owner: the owner is checked first.
    EXPECT_EQ(Shell::open(0, nullptr, record, nullptr), -1);
    EXPECT_EQ(console(), "Only one user at a time of MultiCastBootUdpDriver is allowed.\n\r"
                         "ownerId may not be zero for MultiCastBootUdpDriver.\n\r");
    clearConsole();
    EXPECT_EQ(Shell::deregisterEventHandler(2), -1);
    EXPECT_EQ(console(), "Wrong instanceId when trying to close MultiCastBootUdpDriver.\n\r");
}

// Both transports registered through their start, connected by the boot
// state machine and closed by "MultiProtocolDriver": each close empties only
// its own slot.
TEST_F(UdpTransport, CloseAfterDisconnectEmptiesOnlyEachTransportsOwnSlot) {
    using Ether = MultiCastBootEthernetDriver;
    // Lets the user from SetUp go, so that the boot driver can open the transport itself.
    Shell::deregisterEventHandler(1);
    PromInterface* area = Koral_getPromInterface();
    Shell::publish(area);
    Ether::publish(area);
    fake(0).record.close = nullptr;
    registerFakes(1);  // slot 0: a fake transport
    EXPECT_EQ(Shell::start(), 0);
    EXPECT_EQ(Ether::start(), 0);
    // Slots are given in order of registration: the fake has 0, so UDP gets 1 and Ethernet 2.
    ASSERT_EQ(Driver::slotOf(&Shell::driver), 1);
    ASSERT_EQ(Driver::slotOf(&Ether::driver), 2);
    ASSERT_EQ(Driver::driver.control(0, Driver::getInterface, &calls), 0);  // opens both

    connectData = PendlConnectData{};
    connectData.buffer = ring;
    connectData.bufferLength = sizeof ring;
    ASSERT_EQ(calls.connect(sizeof connectData, &connectData), 0);
    // Each transport's driver id is its slot number, set by connect and back to 0 after
    // disconnect.
    EXPECT_EQ(Shell::myDriverId, 1);
    EXPECT_EQ(Ether::myDriverId, 2);
    EXPECT_EQ(calls.disconnect(), 1);  // before the connection completed: transports down
    EXPECT_EQ(Shell::myDriverId, 0);
    EXPECT_EQ(Ether::myDriverId, 0);
    // Disconnect has already cleared the ids, so the close must find each transport's slot without
    // them, and 0 must not be taken for the fake's slot.
    EXPECT_EQ(Driver::close(0), 0);
    EXPECT_EQ(Driver::bootDriver[0].dr, &fake(0).record) << "the fake's slot (0) stays";
    EXPECT_EQ(Driver::slotOf(&Shell::driver), -1);
    EXPECT_EQ(Driver::slotOf(&Ether::driver), -1);
    EXPECT_EQ(Shell::myOwnerId, nullptr);
    EXPECT_EQ(Ether::myOwnerId, nullptr);
}
