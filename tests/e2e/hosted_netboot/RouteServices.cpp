// hosted_netboot_inet's routing services: the console's Route command and
// routing messages through a routing socket of "BsdSock".
//
//   route WORDS...   Route with the words (add|delete ...); its answer
//   rtget DEST       RTM_GET for DEST: "| flags 0xF gateway G mtu N locks 0xL"
//   rtwatch          a routing socket that keeps every message it reads
//   rtmsgs           the kept messages, in order, then forgotten:
//                    "| type T errno E flags 0xF dst D gateway G"
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>
#include "net/bsd/commands/Route.h"
#include "net/bsd/sys/route_msg.h"
#include "net/bsd/sys/socket.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "tests/e2e/hosted_netboot/NetbootServices.h"
#include "platform/hosted/prom/TestControl.h"

namespace NetbootServices {
namespace {

struct Message {
    struct rt_msghdr header;
    uint8_t addresses[512];
};

// The address of bit `which` in a message, as text ("-" when absent).
std::string addressOf(const Message& m, int length, int which) {
    const uint8_t* p = m.addresses;
    const uint8_t* end = reinterpret_cast<const uint8_t*>(&m) + length;
    for (int bit = RTA_DST; bit <= RTA_BRD && p < end; bit <<= 1) {
        if ((m.header.rtm_addrs & bit) == 0)
            continue;
        if (bit == which) {
            if (p + 8 > end || p[1] != AF_INET)
                return p[1] == AF_LINK ? "link" : "-";
            uint32_t a;
            memcpy(&a, p + 4, 4);
            return dotted(a);
        }
        p += p[0] > 0 ? (p[0] + 3) & ~3 : 4;
    }
    return "-";
}

int routeService(int argc, char** argv) { return Route(argc - 1, argv + 1); }

int getService(int argc, char** argv) {
    struct sockaddr_in dst;
    char port[] = "0";
    if (argc != 2 || !endpoint(argv[1], port, &dst))
        return badArguments;
    int s = dds_socket(AF_ROUTE, SOCK_RAW, 0);
    if (s < 0)
        return s;
    static int seq;
    Message m = {};
    m.header.rtm_msglen = sizeof m.header + sizeof dst;
    m.header.rtm_version = RTM_VERSION;
    m.header.rtm_type = RTM_GET;
    m.header.rtm_addrs = RTA_DST;
    m.header.rtm_seq = ++seq;
    memcpy(m.addresses, &dst, sizeof dst);
    int answer = dds_send(s, &m, m.header.rtm_msglen, 0);
    // The answer comes back on the asking socket at once.
    while (answer >= 0) {
        answer = dds_recv(s, &m, sizeof m, 0);
        if (answer >= int(sizeof m.header) && m.header.rtm_type == RTM_GET && m.header.rtm_seq == seq)
            break;
    }
    dds_close(s);
    if (answer < 0)
        return answer;
    if (m.header.rtm_errno)
        return -m.header.rtm_errno;
    TestControl::reply("flags 0x%x gateway %s mtu %lu locks 0x%lx", unsigned(m.header.rtm_flags),
                       addressOf(m, answer, RTA_GATEWAY).c_str(), m.header.rtm_rmx.rmx_mtu, m.header.rtm_rmx.rmx_locks);
    return 0;
}

std::vector<std::string> kept;

void keep(int s, void*, int) {
    Message m;
    for (int n; (n = dds_recv(s, &m, sizeof m, 0)) >= int(sizeof m.header);) {
        char line[160];
        snprintf(line, sizeof line, "type %d errno %d flags 0x%x dst %s gateway %s", m.header.rtm_type,
                 m.header.rtm_errno, unsigned(m.header.rtm_flags), addressOf(m, n, RTA_DST).c_str(),
                 addressOf(m, n, RTA_GATEWAY).c_str());
        kept.push_back(line);
    }
}

int watchService(int, char**) {
    int s = dds_socket(AF_ROUTE, SOCK_RAW, 0);
    if (s < 0)
        return s;
    int answer = dds_eventNotify(s, sockEventRead, keep, nullptr);
    if (answer < 0) {
        dds_close(s);
        return answer;
    }
    return s;
}

int messagesService(int, char**) {
    for (const std::string& line : kept)
        TestControl::reply("%s", line.c_str());
    int count = int(kept.size());
    kept.clear();
    return count;
}

const TestControl::ServiceRecord records[] = {
    {"route", routeService, "add|delete WORDS..."},
    {"rtget", getService, "DEST"},
    {"rtwatch", watchService, ""},
    {"rtmsgs", messagesService, ""},
};

}  // namespace
}  // namespace NetbootServices
