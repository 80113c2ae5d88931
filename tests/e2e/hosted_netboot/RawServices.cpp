// hosted_netboot_inet's raw IP services, through the socket calls of
// "BsdSock" (raw sockets come from `socket 2 3 PROTO`).
//
//   rawping S DEST ID SEQ     an ICMP echo request with 8 pattern bytes from
//                             raw socket S to DEST
//   rawrecv S                 one waiting datagram: "| from ADDR proto P
//                             type T code C id I seq Q len N" (id and seq
//                             of an echo message, 0 otherwise)
//   ipjoin S GROUP IFADDR     joins GROUP on the interface of IFADDR
//   ipdrop S GROUP IFADDR     leaves it
#include <string.h>
#include "net/bsd/netinet/in.h"
#include "net/bsd/netinet/ip_sockopt.h"
#include "net/bsd/sys/socket.h"
#include "net/bsd/socket/SocketOpTable.h"
#include "tests/e2e/hosted_netboot/NetbootServices.h"
#include "platform/hosted/prom/TestControl.h"

namespace NetbootServices {
namespace {

constexpr int echoRequest = 8;
constexpr int echoReply = 0;
constexpr int patternBytes = 8;
uint8_t buffer[65536];

uint16_t word(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The Internet checksum of the bytes, as stored (RFC 1071).
uint16_t internetSum(const uint8_t* p, int length) {
    uint32_t sum = 0;
    for (int i = 0; i + 1 < length; i += 2)
        sum += word(p + i);
    if (length & 1)
        sum += uint32_t(p[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

int pingService(int argc, char** argv) {
    long s, id, seq;
    struct sockaddr_in to;
    char port[] = "0";
    if (argc != 5 || !number(argv[1], &s) || !endpoint(argv[2], port, &to) || !number(argv[3], &id) ||
        !number(argv[4], &seq))
        return badArguments;
    uint8_t message[8 + patternBytes] = {echoRequest, 0, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(seq >> 8),
                                         uint8_t(seq)};
    for (int i = 0; i < patternBytes; ++i)
        message[8 + i] = uint8_t(i);
    uint16_t sum = internetSum(message, sizeof message);
    message[2] = uint8_t(sum >> 8);
    message[3] = uint8_t(sum);
    return dds_sendto(int(s), message, sizeof message, 0, &to, sizeof to);
}

int recvService(int argc, char** argv) {
    long s;
    if (argc != 2 || !number(argv[1], &s))
        return badArguments;
    struct sockaddr_in from = {};
    int fromLength = sizeof from;
    int n = dds_recvfrom(int(s), buffer, sizeof buffer, 0, &from, &fromLength);
    if (n < 20)
        return n;
    // The header as IP input leaves it: its length in the low nibble.
    int hlen = (buffer[0] & 0x0f) * 4;
    const uint8_t* body = buffer + hlen;
    bool echo = n >= hlen + 8 && buffer[9] == IPPROTO_ICMP && (body[0] == echoRequest || body[0] == echoReply);
    TestControl::reply("from %s proto %d type %d code %d id %d seq %d len %d", dotted(from.sin_addr).c_str(),
                       buffer[9], n > hlen ? body[0] : -1, n > hlen + 1 ? body[1] : -1, echo ? word(body + 4) : 0,
                       echo ? word(body + 6) : 0, n);
    return n;
}

int membership(int argc, char** argv, int option) {
    long s;
    struct ip_mreq request;
    if (argc != 4 || !number(argv[1], &s) || !address(argv[2], &request.imr_multiaddr) ||
        !address(argv[3], &request.imr_interface))
        return badArguments;
    return dds_setsockopt(int(s), IPPROTO_IP, option, &request, sizeof request);
}

int joinService(int argc, char** argv) { return membership(argc, argv, IP_ADD_MEMBERSHIP); }
int dropService(int argc, char** argv) { return membership(argc, argv, IP_DROP_MEMBERSHIP); }

const TestControl::ServiceRecord records[] = {
    {"rawping", pingService, "S DEST ID SEQ"},
    {"rawrecv", recvService, "S"},
    {"ipjoin", joinService, "S GROUP IFADDR"},
    {"ipdrop", dropService, "S GROUP IFADDR"},
};

}  // namespace
}  // namespace NetbootServices
