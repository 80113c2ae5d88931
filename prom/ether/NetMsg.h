// The frame buffer of an Ethernet port: a 32-byte head followed by the frame.
// Exchanged with the loaded operating system, so its layout is fixed.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct NetMsg {
    uint32_t userDataLen;      // payload length behind the Ethernet header; the free-list link while free
    uint8_t* userDataPtr;      // data + 14
    uint32_t userBufferSize;   // payload capacity
    void (*deallocate)(NetMsg* msg);
    void* userPrivate;         // the current owner's; 0 after allocation
    NetMsg* next;              // the owner's queue link; 0 after allocation
    uint32_t len;              // frame length, Ethernet header included, FCS excluded
    uint8_t* data;             // the frame
};

namespace EthFrame {
constexpr uint32_t headerLength = 14;
constexpr uint32_t typeOffset = 12;
constexpr uint32_t payloadMax = 1500;
constexpr uint32_t frameMax = headerLength + payloadMax;  // 1514
constexpr uint32_t fcsLength = 4;
constexpr uint32_t addressLength = 6;
constexpr uint32_t bufferSize = 1556;
constexpr uint32_t buffersPerPort = 256;
constexpr uint32_t poolBytes = bufferSize * buffersPerPort;  // 398336
}  // namespace EthFrame

#if defined(__i386__)
static_assert(sizeof(NetMsg) == 32, "NetMsg head is 32 bytes");
static_assert(offsetof(NetMsg, deallocate) == 12 && offsetof(NetMsg, userPrivate) == 16 &&
                  offsetof(NetMsg, next) == 20 && offsetof(NetMsg, len) == 24 && offsetof(NetMsg, data) == 28,
              "NetMsg layout");
#endif
static_assert(EthFrame::poolBytes == 398336, "256 buffers of 1556 bytes");
