// minboot's TCP test services: a listening socket made through "sockDrv"'s
// calls, and what its queue of connections holds (the calls that accept,
// read and close connections are not part of the stack yet).
//
//   listen PORT BACKLOG     a TCP socket bound to PORT and listening; answers its number
//   tcpqueue S              "| events N" (the listener's readable events), then one line
//                           per queued connection: "| STATE PORT BYTES HEX"
//   tcpstats                TCP's counters, "| NAME VALUE"
#include <map>
#include <string>
#include "net/linux/include/af_inet.h"
#include "net/linux/include/tcp.h"
#include "net/linux/sockdrv/SockDrv.h"
#include "tests/e2e/hosted_minboot/SockDrvCalls.h"
#include "platform/hosted/prom/ServiceText.h"
#include "platform/hosted/prom/TestControl.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/OsErrno.h"
#include "prom/driverapi/SockOps.h"

using ServiceText::hex;
using ServiceText::number;
using TestControl::reply;

namespace {

std::map<sock*, int> readEvents;

int countRead(sock* sk) {
    ++readEvents[sk];
    return def_callbackRead(sk);
}

int listenService(int argc, char** argv) {
    long port, backlog;
    if (argc != 3 || !number(argv[1], &port) || !number(argv[2], &backlog) || port <= 0 || port > 65535)
        return -osErrInvalid;
    int s = sockDrvCalls().socket(2, 1, 0);
    if (s < 0)
        return s;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = uint16_t(port >> 8 | (port & 0xFF) << 8);
    int err = sockDrvCalls().bind(s, &a, sizeof a);
    if (!err)
        err = sockDrvCalls().listen(s, int(backlog));
    if (err)
        return err;
    auto* sk = static_cast<sock*>(sox[s].psock);
    sk->data_ready = countRead;
    readEvents[sk] = 0;
    return s;
}

// The payload bytes a connection has received in order.
std::string received(sock* sk) {
    std::string text;
    for (sk_buff* skb = sk->receive_queue.next; skb != reinterpret_cast<sk_buff*>(&sk->receive_queue);
         skb = skb->next) {
        if (!skb->acked)
            continue;
        const uint8_t* data = reinterpret_cast<uint8_t*>(skb->h.th) + skb->h.th->doff * 4;
        text += hex(data, skb->len);
    }
    return text;
}

int tcpqueueService(int argc, char** argv) {
    long s;
    if (argc != 2 || !number(argv[1], &s) || s < 0 || s >= NSOCKETS || !sox[s].psock)
        return -osErrInvalid;
    auto* listener = static_cast<sock*>(sox[s].psock);
    reply("events %d", readEvents[listener]);
    int count = 0;
    for (sk_buff* skb = listener->receive_queue.next;
         skb != reinterpret_cast<sk_buff*>(&listener->receive_queue); skb = skb->next, ++count) {
        sock* sk = skb->sk;
        std::string data = received(sk);
        reply("%d %u %u %s", int(sk->state), unsigned(uint16_t(sk->dummy_th.dest >> 8 | sk->dummy_th.dest << 8)),
              unsigned(data.size() / 2), data.empty() ? "-" : data.c_str());
    }
    return count;
}

int tcpstatsService(int argc, char**) {
    if (argc != 1)
        return -osErrInvalid;
    static const char* const names[] = {"TcpRtoAlgorithm", "TcpRtoMin",    "TcpRtoMax",      "TcpMaxConn",
                                        "TcpActiveOpens",  "TcpPassiveOpens", "TcpAttemptFails", "TcpEstabResets",
                                        "TcpCurrEstab",    "TcpInSegs",    "TcpOutSegs",     "TcpRetransSegs"};
    const uint32_t* values = &tcp_statistics.TcpRtoAlgorithm;
    for (int i = 0; i < 12; ++i)
        reply("%s %u", names[i], unsigned(values[i]));
    return 0;
}

using TestControl::ServiceRecord;
const ServiceRecord records[] = {
    {"listen", listenService, "PORT BACKLOG"},
    {"tcpqueue", tcpqueueService, "S"},
    {"tcpstats", tcpstatsService, ""},
};

}  // namespace
