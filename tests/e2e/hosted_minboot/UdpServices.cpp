// minboot's UDP test services and the ported commands, through the driver
// socket client as the stack's users call it:
//
//   udpbind S ADDR PORT [reuse] [broadcast]  options, then bind
//   udpconnect S ADDR PORT
//   udpsend S DEST PORT LEN      LEN pattern bytes (i & 255); DEST "-": the connected peer
//   udprecv S MAX                one datagram into MAX bytes: "| from ADDR:PORT len N"
//   udpecho S                    one datagram sent back to its sender
//   udpstat                      UDP's counters, "| NAME VALUE"
//   udpsink S                    the first call arms a read callback that takes every datagram
//                                as it arrives; each call answers the count taken
//   pools                        the device layer's free buffers: "| small N medium N big N"
//   rarpset ADDR MAC             a RARP server entry (SIOCSRARP)
//   setopt S LEVEL NAME VALUE    an integer option
//   ifconfig ARGS... / routecmd ARGS...  the ported commands with that vector
//   routes                       the route table: "| DEST MASK GATEWAY FLAGS DEVICE" each
//   hostserver ADDR              "HostServer" request 2 for ADDR: "| local N"
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/arp.h"
#include "net/linux/include/netdevice.h"
#include "net/linux/include/rarp.h"
#include "net/linux/include/route.h"
#include "net/linux/include/udp.h"
#include "platform/hosted/prom/ServiceText.h"
#include "platform/hosted/prom/TestControl.h"
#include "prom/boot/BootpHooks.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/NetBytes.h"
#include "prom/driverapi/OsErrno.h"

using ServiceText::badArguments;
using ServiceText::dotted;
using ServiceText::number;
using TestControl::reply;

namespace {

// Turns address and port text into a socket address. The checks come first, so on failure *out is
// left untouched. Port 0 passes, 65536 does not.
bool endpoint(const char* addrText, const char* portText, sockaddr_in* out) {
    long port;
    uint8_t bytes[4];
    if (!parseDottedAddress(addrText, bytes) || !number(portText, &port) || port < 0 || port > 65535)
        return false;
    *out = sockaddr_in{};
    out->sin_family = AF_INET;
    out->sin_port = netOrder16(uint16_t(port));
    // The four bytes are copied in the order they were written, which is already network order, so
    // only the port needs swapping.
    memcpy(&out->sin_addr, bytes, 4);
    return true;
}

void printFrom(const sockaddr_in& from, int length) {
    // Reading the address as bytes gives the dotted order whatever the host's byte order is.
    uint8_t b[4];
    memcpy(b, &from.sin_addr, 4);
    reply("from %u.%u.%u.%u:%u len %d", b[0], b[1], b[2], b[3], unsigned(netOrder16(from.sin_port)), length);
}

int setOption(int s, int level, int name, int value) {
    return KoralDriverSocket_setsockopt(s, level, name, &value, sizeof value);
}

// The options are applied one by one as they are read, before the bind. With "reuse foo" the first
// option is already set when the second word is refused, and the socket stays unbound.
int bindService(int argc, char** argv) {
    long s;
    sockaddr_in at;
    if (argc < 4 || !number(argv[1], &s) || !endpoint(argv[2], argv[3], &at))
        return badArguments;
    for (int i = 4; i < argc; ++i) {
        // 0 marks a word that is neither option.
        int option = !strcmp(argv[i], "reuse") ? 0x4 : !strcmp(argv[i], "broadcast") ? 0x20 : 0;
        if (!option)
            return badArguments;
        if (int result = setOption(int(s), 1, option, 1); result < 0)
            return result;
    }
    return KoralDriverSocket_bind(int(s), &at, sizeof at);
}

int connectService(int argc, char** argv) {
    long s;
    sockaddr_in to;
    if (argc != 4 || !number(argv[1], &s) || !endpoint(argv[2], argv[3], &to))
        return badArguments;
    return KoralDriverSocket_connect(int(s), &to, sizeof to);
}

// DEST "-" still needs a word in the PORT place to make argc 5, but that word is not read. The
// limit of 70000 is above what one UDP datagram can hold, so a send that is too large can be tried
// as well.
int sendService(int argc, char** argv) {
    long s, length;
    sockaddr_in to{};
    bool connected = argc == 5 && !strcmp(argv[2], "-");
    if (argc != 5 || !number(argv[1], &s) || !number(argv[4], &length) || length < 0 || length > 70000 ||
        (!connected && !endpoint(argv[2], argv[3], &to)))
        return badArguments;
    // The extra byte keeps the vector from being empty at LEN 0, so data() points at real storage.
    // The pattern wraps every 256 bytes: byte 255 is 255, byte 256 is 0 again.
    std::vector<uint8_t> data(size_t(length) + 1);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    if (connected)
        return KoralDriverSocket_send(int(s), data.data(), int(length), 0);
    return KoralDriverSocket_sendto(int(s), data.data(), int(length), 0, &to, sizeof to);
}

int recvService(int argc, char** argv) {
    long s, room;
    if (argc != 3 || !number(argv[1], &s) || !number(argv[2], &room) || room < 0 || room > 65536)
        return badArguments;
    // The largest MAX accepted above is exactly this buffer's size; change the two together. Being
    // static, it keeps 64 KB off the stack, and its contents last only until the next call.
    static uint8_t buffer[65536];
    sockaddr_in from{};
    int fromLength = sizeof from;
    int n = KoralDriverSocket_recvfrom(int(s), buffer, int(room), 0, &from, &fromLength);
    // An empty datagram gives n = 0 and still gets its line; only a negative answer is a failure.
    if (n >= 0)
        printFrom(from, n);
    return n;
}

// The line shows what was received, while the service's answer is that of the send back. A receive
// that fails ends the service with its error and prints nothing.
int echoService(int argc, char** argv) {
    long s;
    if (argc != 2 || !number(argv[1], &s))
        return badArguments;
    static uint8_t buffer[65536];
    sockaddr_in from{};
    int fromLength = sizeof from;
    int n = KoralDriverSocket_recvfrom(int(s), buffer, sizeof buffer, 0, &from, &fromLength);
    if (n < 0)
        return n;
    printFrom(from, n);
    return KoralDriverSocket_sendto(int(s), buffer, n, 0, &from, sizeof from);
}

int statService(int, char**) {
    reply("UdpInDatagrams %u", unsigned(udp_statistics.UdpInDatagrams));
    reply("UdpNoPorts %u", unsigned(udp_statistics.UdpNoPorts));
    reply("UdpInErrors %u", unsigned(udp_statistics.UdpInErrors));
    reply("UdpOutDatagrams %u", unsigned(udp_statistics.UdpOutDatagrams));
    return 0;
}

// The one socket being drained and the datagrams taken from it so far; s is -1 until a first
// socket is armed.
struct Sink {
    int s = -1;
    int count = 0;
};
// Its address is handed to the read callback, which runs after the service has returned, so it
// must not be a local.
Sink sink;

// Drains the socket until recv answers negative, so one event may account for several datagrams.
// An empty datagram answers 0 and counts too, hence the >= 0. The contents are dropped, each
// overwriting the last.
void takeAll(int s, void* data, int) {
    static uint8_t buffer[65536];
    auto* k = static_cast<Sink*>(data);
    while (KoralDriverSocket_recv(s, buffer, sizeof buffer, 0) >= 0)
        ++k->count;
}

int sinkService(int argc, char** argv) {
    long s;
    if (argc != 2 || !number(argv[1], &s))
        return badArguments;
    // The same socket again only reports the count; a different one starts again from 0 and
    // registers the callback.
    if (sink.s != int(s)) {
        // Reset before registering, so that datagrams taken by a callback during the registration
        // would not be wiped from the count.
        sink = Sink{int(s), 0};
        if (int result = KoralDriverSocket_eventNotify(int(s), 1, takeAll, &sink); result < 0)
            return result;
    }
    return sink.count;
}

int poolsService(int, char**) {
    PoolCounts free = dev_pool_counts();
    reply("small %d medium %d big %d", free.smallFree, free.mediumFree, free.bigFree);
    return 0;
}

int rarpSetService(int argc, char** argv) {
    uint8_t ip[4];
    unsigned m[6];
    // All six hex fields must convert; "8:0:69:1:2" gives 5 and is refused.
    if (argc != 3 || !parseDottedAddress(argv[1], ip) ||
        sscanf(argv[2], "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) != 6)
        return badArguments;
    arpreq r{};
    r.arp_pa.sa_family = AF_INET;
    // In an internet address the port takes the first two bytes of sa_data, so the IP address
    // starts at offset 2.
    memcpy(r.arp_pa.sa_data + 2, ip, 4);
    r.arp_ha.sa_family = ARPHRD_ETHER;
    // Each field is cut to its low 8 bits: 1ff is stored as ff.
    for (int i = 0; i < 6; ++i)
        r.arp_ha.sa_data[i] = char(m[i]);
    // The ioctl needs some socket to go through, so one is made for this call alone. It is closed
    // whether or not the ioctl succeeds, and the ioctl's result is the answer.
    int s = KoralDriverSocket_socket(2, 2, 0);
    if (s < 0)
        return s;
    int result = KoralDriverSocket_ioctl(s, SIOCSRARP, &r);
    KoralDriverSocket_close(s);
    return result;
}

int optionService(int argc, char** argv) {
    long s, level, name, value;
    if (argc != 5 || !number(argv[1], &s) || !number(argv[2], &level) || !number(argv[3], &name) ||
        !number(argv[4], &value))
        return badArguments;
    return setOption(int(s), int(level), int(name), int(value));
}

// Follows the linked table from rt_base in its own order and answers the number of entries, 0 for
// an empty table. A route without a device shows "-".
int routesService(int, char**) {
    int count = 0;
    for (rtable* r = rt_base; r; r = r->rt_next, ++count)
        reply("%s %s %s 0x%x %s", dotted(r->rt_dst).c_str(), dotted(r->rt_mask).c_str(),
              dotted(r->rt_gateway).c_str(), unsigned(r->rt_flags), r->rt_dev ? r->rt_dev->name : "-");
    return count;
}

int hostServerService(int argc, char** argv) {
    KoralDriver* host = Koral_driverLookup("HostServer");
    if (argc != 2 || !host || !host->control)
        return badArguments;
    // The words are the request number, the address text's pointer and a place for the result. The
    // last starts at -1 and is printed whatever control answers, so "local -1" can mean that
    // nothing was filled in.
    int request[3] = {2, int(reinterpret_cast<intptr_t>(argv[1])), -1};
    int result = host->control(0, 0, request);
    reply("local %d", request[2]);
    return result;
}

int ifconfigService(int argc, char** argv) { return ifconfig(argc, argv); }
// The service is called "routecmd", so argv[0] is replaced to give the ported command its own
// name; ifconfig's already matches. The new argv[0] is a string literal and must not be written
// to.
int routeCommandService(int argc, char** argv) {
    argv[0] = const_cast<char*>("route");
    return route(argc, argv);
}

using TestControl::ServiceRecord;
// Each row holds a service's name, its handler and its argument text. Handlers count the service
// name as argv[0], so "udpsend" with four arguments checks for argc 5.
const ServiceRecord records[] = {
    {"udpbind", bindService, "S ADDR PORT [reuse] [broadcast]"},
    {"udpconnect", connectService, "S ADDR PORT"},
    {"udpsend", sendService, "S DEST|- PORT LEN"},
    {"udprecv", recvService, "S MAX"},
    {"udpecho", echoService, "S"},
    {"udpstat", statService, ""},
    {"udpsink", sinkService, "S"},
    {"pools", poolsService, ""},
    {"rarpset", rarpSetService, "ADDR MAC"},
    {"setopt", optionService, "S LEVEL NAME VALUE"},
    {"ifconfig", ifconfigService, "ARGS... (the ported command)"},
    {"routecmd", routeCommandService, "ARGS... (the ported route command)"},
    {"routes", routesService, ""},
    {"hostserver", hostServerService, "ADDR"},
};

}  // namespace
