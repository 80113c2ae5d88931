// The BOOTP message (RFC 951 with the RFC 1048 vendor area) and where the
// client's request frame puts it: Ethernet, IPv4 and UDP headers are built by
// the client itself.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Fields in network byte order.
struct BootpBody {
    uint8_t op;
    uint8_t htype;
    uint8_t hlen;
    uint8_t hops;
    uint32_t xid;
    uint16_t secs;
    uint16_t flags;
    uint32_t ciaddr;
    uint32_t yiaddr;
    uint32_t siaddr;
    uint32_t giaddr;
    uint8_t chaddr[16];
    char sname[64];
    char file[128];
    uint8_t vend[64];
};

static_assert(sizeof(BootpBody) == 300, "BootpBody is 300 bytes");
static_assert(offsetof(BootpBody, xid) == 4 && offsetof(BootpBody, giaddr) == 24 &&
                  offsetof(BootpBody, chaddr) == 28 && offsetof(BootpBody, sname) == 44 &&
                  offsetof(BootpBody, file) == 108 && offsetof(BootpBody, vend) == 236,
              "BootpBody layout");

namespace BootpWire {
constexpr uint32_t ipOffset = 14;
constexpr uint32_t udpOffset = 34;     // behind a 20-byte IP header
constexpr uint32_t bootpOffset = 42;
constexpr uint32_t requestLength = 720;
constexpr uint32_t udpHeaderLength = 8;
constexpr uint32_t minimumUdpLength = udpHeaderLength + sizeof(BootpBody);  // 308
constexpr uint16_t ipType = 0x0800;
constexpr uint16_t arpType = 0x0806;
constexpr uint8_t udpProtocol = 17;
constexpr uint16_t serverPort = 67;
constexpr uint16_t clientPort = 68;
constexpr uint16_t requestIdentification = 0x4747;
constexpr uint8_t requestTtl = 64;
constexpr uint32_t xid = 0x49494949;
constexpr uint8_t opRequest = 1;
constexpr uint8_t opReply = 2;
constexpr uint8_t htypeEthernet = 1;
constexpr uint8_t cookie[4] = {99, 130, 83, 99};
constexpr uint8_t optionPad = 0;
constexpr uint8_t optionEnd = 255;
}  // namespace BootpWire
