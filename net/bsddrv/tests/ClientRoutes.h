// What the hosted socket-driver tests share: internet addresses as the
// driver socket client writes them, its interface list request, the route
// request of the client's ioctl 0x890B/0x890C and the routing message the
// compatibility driver makes of it.
#pragma once
#include <stdint.h>
#include <string.h>
#include <vector>
#include "net/bsd/sys/route_msg.h"
#include "prom/driverapi/DottedAddress.h"
#include "prom/driverapi/DriverSocket.h"
#include "prom/driverapi/SockOps.h"

namespace clientroutes {
inline uint16_t htons(int port) { return uint16_t((port & 0xFF) << 8 | (port >> 8 & 0xFF)); }
inline uint16_t ntohs(uint16_t port) { return htons(port); }
inline uint32_t inet_addr(const char* dotted) {
    uint32_t a = 0;
    parseDottedAddress(dotted, reinterpret_cast<uint8_t*>(&a));
    return a;
}

inline KoralSockAddr address(const char* dotted, int port) {
    KoralSockAddr a = {AF_INET, htons(port), inet_addr(dotted), {}};
    return a;
}

// The interface list through the client's request 0x8912 with room for `room`
// records: the bytes written, or the request's fault.
inline int interfaceList(int s, ClientIfreq* list, int room) {
    struct {
        int length;
        ClientIfreq* records;
    } request = {room * int(sizeof(ClientIfreq)), list};
    int answer = KoralDriverSocket_ioctl(s, 0x8912, &request);
    return answer < 0 ? answer : request.length;
}

struct ClientRoute {
    uint32_t hash;
    KoralSockAddr destination, gateway, mask;
    uint16_t flags;
    uint8_t rest[10];
};

inline std::vector<uint8_t> routeMessage(int type, int seq, int flags, int addrs, std::vector<uint32_t> addresses) {
    struct rt_msghdr h = {};
    h.rtm_msglen = u_short(sizeof h + 16 * addresses.size());
    h.rtm_version = 5;
    h.rtm_type = u_char(type);
    h.rtm_flags = flags;
    h.rtm_addrs = addrs;
    h.rtm_seq = seq;
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
    for (uint32_t a : addresses) {
        uint8_t sin[16] = {16, 2};
        memcpy(sin + 4, &a, 4);
        bytes.insert(bytes.end(), sin, sin + 16);
    }
    return bytes;
}
}  // namespace clientroutes
