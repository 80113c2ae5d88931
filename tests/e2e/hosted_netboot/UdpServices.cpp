// hosted_netboot_inet's UDP services, through the socket calls of "BsdSock".
// Data a service sends is pattern bytes (byte i is i & 255), what Linux's
// udp_peer.py sends and checks.
//
//   udpbind S ADDR PORT [reuseaddr] [reuseport] [broadcast]   the options, then
//   bind udpconnect S ADDR PORT udpsend S DEST|- PORT LEN    LEN pattern bytes
//   to DEST ("-": the connected peer) udprecv S MAX                one
//   datagram: "| from ADDR:PORT len N pattern|other" udpecho PORT a socket on
//   PORT that sends every datagram back to its sender udpopen N ADDR PORT
//   [options]   N sockets bound alike, each taking every datagram as it
//                                arrives; answers the first socket
//   udpsinks                     each such socket (and each echo):
//                                "| S got N pattern N bytes N error E" (E: the
//                                last error read)
#include <string.h>
#include <list>
#include <vector>
#include "net/bsd/sys/socket.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "tests/e2e/hosted_netboot/NetbootServices.h"
#include "platform/hosted/prom/TestControl.h"

namespace NetbootServices {
namespace {

constexpr int maxDatagram = 65535;
uint8_t buffer[maxDatagram + 1];

bool isPattern(const uint8_t* data, int length) {
    for (int i = 0; i < length; ++i)
        if (data[i] != uint8_t(i))
            return false;
    return true;
}

// A socket that takes its datagrams as they arrive (and may echo them).
struct Sink {
    int s;
    bool echo;
    int got = 0, pattern = 0, error = 0;
    long bytes = 0;
};
std::list<Sink> sinks;  // stable addresses: each is its callback's argument

void take(int s, void* argument, int) {
    auto* sink = static_cast<Sink*>(argument);
    for (;;) {
        struct sockaddr_in from = {};
        int fromLength = sizeof from;
        int n = dds_recvfrom(s, buffer, sizeof buffer, 0, &from, &fromLength);
        if (n == -osErrWouldBlock)
            return;
        if (n < 0) {
            sink->error = -n;
            return;
        }
        ++sink->got;
        sink->bytes += n;
        sink->pattern += isPattern(buffer, n);
        if (sink->echo)
            dds_sendto(s, buffer, n, 0, &from, sizeof from);
    }
}

int arm(int s, bool echo) {
    sinks.push_back({s, echo});
    return dds_eventNotify(s, sockEventRead, take, &sinks.back());
}

int setFlag(int s, int option) {
    int on = 1;
    return dds_setsockopt(s, SOL_SOCKET, option, &on, sizeof on);
}

// Options by name, then bind to the words ADDR PORT.
int bindWith(int s, char** words, int optionCount, char** options) {
    struct sockaddr_in at;
    if (!endpoint(words[0], words[1], &at))
        return badArguments;
    for (int i = 0; i < optionCount; ++i) {
        int option = !strcmp(options[i], "reuseaddr")   ? SO_REUSEADDR
                     : !strcmp(options[i], "reuseport") ? SO_REUSEPORT
                     : !strcmp(options[i], "broadcast") ? SO_BROADCAST
                                                        : 0;
        if (option == 0)
            return badArguments;
        if (int answer = setFlag(s, option); answer < 0)
            return answer;
    }
    return dds_bind(s, &at, sizeof at);
}

int bindService(int argc, char** argv) {
    long s;
    if (argc < 4 || !number(argv[1], &s))
        return badArguments;
    return bindWith(int(s), argv + 2, argc - 4, argv + 4);
}

int connectService(int argc, char** argv) {
    long s;
    struct sockaddr_in to;
    if (argc != 4 || !number(argv[1], &s) || !endpoint(argv[2], argv[3], &to))
        return badArguments;
    return dds_connect(int(s), &to, sizeof to);
}

int sendService(int argc, char** argv) {
    long s, length;
    struct sockaddr_in to;
    bool connected = argc == 5 && !strcmp(argv[2], "-");
    if (argc != 5 || !number(argv[1], &s) || !number(argv[4], &length) || length < 0 || length > maxDatagram + 1 ||
        (!connected && !endpoint(argv[2], argv[3], &to)))
        return badArguments;
    for (long i = 0; i < length; ++i)
        buffer[i] = uint8_t(i);
    if (connected)
        return dds_send(int(s), buffer, int(length), 0);
    return dds_sendto(int(s), buffer, int(length), 0, &to, sizeof to);
}

int recvService(int argc, char** argv) {
    long s, room;
    if (argc != 3 || !number(argv[1], &s) || !number(argv[2], &room) || room < 0 || room > maxDatagram)
        return badArguments;
    struct sockaddr_in from = {};
    int fromLength = sizeof from;
    int n = dds_recvfrom(int(s), buffer, int(room), 0, &from, &fromLength);
    if (n >= 0)
        TestControl::reply("from %s len %d %s", endpointText(from).c_str(), n,
                           isPattern(buffer, n) ? "pattern" : "other");
    return n;
}

int echoService(int argc, char** argv) {
    if (argc != 2)
        return badArguments;
    int s = dds_socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return s;
    char any[] = "0.0.0.0";
    char* words[] = {any, argv[1]};
    int answer = bindWith(s, words, 0, nullptr);
    if (answer >= 0)
        answer = arm(s, true);
    if (answer < 0) {
        dds_close(s);
        return answer;
    }
    return s;
}

int openService(int argc, char** argv) {
    long count;
    if (argc < 4 || !number(argv[1], &count) || count < 1)
        return badArguments;
    int first = -1;
    for (long i = 0; i < count; ++i) {
        int s = dds_socket(AF_INET, SOCK_DGRAM, 0);
        if (s < 0)
            return s;
        if (int answer = bindWith(s, argv + 2, argc - 4, argv + 4); answer < 0)
            return answer;
        if (int answer = arm(s, false); answer < 0)
            return answer;
        first = first < 0 ? s : first;
    }
    return first;
}

int sinksService(int, char**) {
    for (const Sink& k : sinks)
        TestControl::reply("%d got %d pattern %d bytes %ld error %d", k.s, k.got, k.pattern, k.bytes, k.error);
    return int(sinks.size());
}

const TestControl::ServiceRecord records[] = {
    {"udpbind", bindService, "S ADDR PORT [reuseaddr] [reuseport] [broadcast]"},
    {"udpconnect", connectService, "S ADDR PORT"},
    {"udpsend", sendService, "S DEST|- PORT LEN"},
    {"udprecv", recvService, "S MAX"},
    {"udpecho", echoService, "PORT"},
    {"udpopen", openService, "N ADDR PORT [reuseaddr] [reuseport] [broadcast]"},
    {"udpsinks", sinksService, ""},
};

}  // namespace
}  // namespace NetbootServices
