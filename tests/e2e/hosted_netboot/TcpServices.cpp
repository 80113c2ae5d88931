// hosted_netboot_inet's TCP services: pumps (net/bsddrv/tests/TcpPump.h) on
// stream sockets made through "sockDrv"'s calls, and single calls with the
// flags that client lacks (out-of-band data, shutdown) through "BsdSock". Both number
// sockets alike. Socket options go through `setopt`/`getopt`.
//
//   tcpserve PORT MODE [N]         a listener on PORT whose connections are
//                                  served in MODE (echo | sink | source N);
//                                  answers the listener
//   tcpconnect ADDR PORT MODE [N]  a connect served in MODE; answers the socket
//   tcppumps                       each pump: "| S MODE in N out N end E
//                                  closed C pattern P error R"
//   tcppause S 1|0                 stops or resumes a pump's reading
//   tcpsend S HEX [oob]            one send ("-": nothing)
//   tcprecv S LEN [oob|peek]       one receive: "| HEX" of what was read
//   tcpshutdown S HOW              shutdown (0 receiving, 1 sending, 2 both)
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "net/bsd/sys/socket.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "net/bsddrv/tests/TcpPump.h"
#include "tests/e2e/hosted_netboot/NetbootServices.h"
#include "platform/hosted/prom/TestControl.h"
#include "prom/driverapi/DriverSocket.h"

namespace NetbootServices {
namespace {

constexpr int streamType = 1;

// MODE [N] from argv[at]; false when malformed.
bool mode(int argc, char** argv, int at, TcpPump::Mode* out, long* count) {
    *count = 0;
    if (argc == at + 1 && !strcmp(argv[at], "echo"))
        *out = TcpPump::echo;
    else if (argc == at + 1 && !strcmp(argv[at], "sink"))
        *out = TcpPump::sink;
    else if (argc == at + 2 && !strcmp(argv[at], "source") && number(argv[at + 1], count) && *count >= 0)
        *out = TcpPump::source;
    else
        return false;
    return true;
}

// sockDrv's socket address: family, port and address in network order.
KoralSockAddr clientAddress(const struct sockaddr_in& at) { return KoralSockAddr{2, at.sin_port, at.sin_addr, {}}; }

int serveService(int argc, char** argv) {
    struct sockaddr_in at;
    TcpPump::Mode how;
    long count;
    char any[] = "0.0.0.0";
    if (argc < 3 || !endpoint(any, argv[1], &at) || !mode(argc, argv, 2, &how, &count))
        return badArguments;
    int s = KoralDriverSocket_socket(AF_INET, streamType, 0);
    if (s < 0)
        return s;
    KoralSockAddr local = clientAddress(at);
    int answer = KoralDriverSocket_bind(s, &local, sizeof local);
    if (answer >= 0)
        answer = KoralDriverSocket_listen(s, 5);
    if (answer >= 0)
        answer = TcpPump::serve(s, how, count, true);
    if (answer < 0) {
        KoralDriverSocket_close(s);
        return answer;
    }
    return s;
}

int connectService(int argc, char** argv) {
    struct sockaddr_in to;
    TcpPump::Mode how;
    long count;
    if (argc < 4 || !endpoint(argv[1], argv[2], &to) || !mode(argc, argv, 3, &how, &count))
        return badArguments;
    int s = KoralDriverSocket_socket(AF_INET, streamType, 0);
    if (s < 0)
        return s;
    KoralSockAddr peer = clientAddress(to);
    int answer = KoralDriverSocket_connect(s, &peer, sizeof peer);
    if (answer >= 0 || answer == -osErrInProgress)
        answer = TcpPump::serve(s, how, count, false);
    if (answer < 0) {
        KoralDriverSocket_close(s);
        return answer;
    }
    return s;
}

int pumpsService(int, char**) {
    static const char* const modes[] = {"echo", "sink", "source"};
    int n = 0;
    for (const TcpPump::Totals* t; (t = TcpPump::record(n)) != nullptr; ++n)
        TestControl::reply("%d %s in %lld out %lld end %d closed %d pattern %d error %d", t->s,
                           t->listener ? "listen" : modes[t->mode], t->in, t->out, int(t->end), int(t->closed),
                           int(t->pattern), t->error);
    return n;
}

int pauseService(int argc, char** argv) {
    long s, paused;
    if (argc != 3 || !number(argv[1], &s) || !number(argv[2], &paused))
        return badArguments;
    return TcpPump::pause(int(s), paused != 0) ? 0 : badArguments;
}

bool unhex(const char* text, std::vector<unsigned char>* out) {
    if (!strcmp(text, "-"))
        return true;
    size_t n = strlen(text);
    if (n % 2)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        char pair[3] = {text[i], text[i + 1], 0};
        long v;
        std::string word = std::string("0x") + pair;
        if (!number(word.c_str(), &v))
            return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

// The flag word: oob (MSG_OOB) or peek (MSG_PEEK).
bool flags(int argc, char** argv, int at, int* out) {
    *out = 0;
    if (argc == at)
        return true;
    if (argc != at + 1)
        return false;
    *out = !strcmp(argv[at], "oob") ? MSG_OOB : !strcmp(argv[at], "peek") ? MSG_PEEK : -1;
    return *out > 0;
}

int sendService(int argc, char** argv) {
    long s;
    int how;
    std::vector<unsigned char> data;
    if (argc < 3 || !number(argv[1], &s) || !unhex(argv[2], &data) || !flags(argc, argv, 3, &how))
        return badArguments;
    return dds_send(int(s), data.data(), int(data.size()), how);
}

int recvService(int argc, char** argv) {
    long s, length;
    int how;
    if (argc < 3 || !number(argv[1], &s) || !number(argv[2], &length) || length < 1 || length > 65536 ||
        !flags(argc, argv, 3, &how))
        return badArguments;
    std::vector<unsigned char> data(static_cast<size_t>(length));
    int n = dds_recv(int(s), data.data(), int(length), how);
    std::string text = n > 0 ? "" : "-";
    char pair[3];
    for (int i = 0; i < n; ++i) {
        snprintf(pair, sizeof pair, "%02x", data[size_t(i)]);
        text += pair;
    }
    TestControl::reply("%s", text.c_str());
    return n;
}

int shutdownService(int argc, char** argv) {
    long s, how;
    if (argc != 3 || !number(argv[1], &s) || !number(argv[2], &how))
        return badArguments;
    return dds_shutdown(int(s), int(how));
}

const TestControl::ServiceRecord records[] = {
    {"tcpserve", serveService, "PORT echo|sink|source N"},
    {"tcpconnect", connectService, "ADDR PORT echo|sink|source N"},
    {"tcppumps", pumpsService, ""},
    {"tcppause", pauseService, "S 1|0"},
    {"tcpsend", sendService, "S HEX|- [oob]"},
    {"tcprecv", recvService, "S LEN [oob|peek]"},
    {"tcpshutdown", shutdownService, "S 0|1|2"},
};

}  // namespace
}  // namespace NetbootServices
