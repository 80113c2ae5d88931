// What a device port hands its transport ("KoralDevicePortDriver"): the send
// block, the open, connect and publish records and the transport's table of
// port calls. 32-bit words in host order; the layouts are the transport's.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "oslib/port/PortHeader.h"

class Port;
class VexDataBuffer;

// One piece of an outgoing message.
struct PortMessageSection {
    const void* address;
    unsigned length;
};

// What the send calls read: the sections of the message and its header.
struct PortSendBlock {
    const PortMessageSection* sections;
    unsigned count;
    unsigned char header[PortHeader::size];
};

struct PortOpenRecord {
    KoralPortHandle port;  // filled in by the transport
    uint32_t node;         // filled in
    Port* object;          // the port part to deliver to
    void (*dispatcher)(VexDataBuffer** chain);
    uint32_t zero;
    uint32_t unused;
    int* connected;  // filled in: the connection flag the transport keeps
};

struct PortConnectRecord {
    KoralPortHandle port;
    uint32_t zero;
    KoralPortHandle peer;
    uint32_t peerNode;
};

struct PortPublishRecord {
    KoralPortHandle port;
    uint32_t type;
    uint32_t lower;
    uint32_t upper;
    uint32_t zero;
};

// The transport's port calls, in slot order. destroy and connect give 0 on
// success; the others' results go back to the port's caller unchanged.
struct KoralDevicePortCalls {
    int (*destroy)(KoralPortHandle port);
    int (*connect)(PortConnectRecord* args);
    int (*disconnect)(KoralPortHandle port);
    int (*publish)(PortPublishRecord* args);
    int (*withdraw)(KoralPortHandle port);
    int (*sendSameNode)(PortSendBlock* block);
    int (*sendOtherNode)(PortSendBlock* block);
    int (*sendNamed)(PortSendBlock* block);
};

using PortSendCall = int (*)(PortSendBlock* block);

#if defined(__i386__)
static_assert(sizeof(PortMessageSection) == 8, "a section is its address and length");
static_assert(sizeof(PortSendBlock) == 60 && offsetof(PortSendBlock, count) == 4 &&
                  offsetof(PortSendBlock, header) == 8,
              "send block: sections, count, 13 header words");
static_assert(sizeof(PortOpenRecord) == 28 && offsetof(PortOpenRecord, dispatcher) == 12 &&
                  offsetof(PortOpenRecord, connected) == 24,
              "open record: 7 words");
static_assert(sizeof(PortConnectRecord) == 16 && offsetof(PortConnectRecord, peerNode) == 12,
              "connect record: 4 words");
static_assert(sizeof(PortPublishRecord) == 20 && offsetof(PortPublishRecord, zero) == 16,
              "publish record: 5 words");
static_assert(sizeof(KoralDevicePortCalls) == 32 && offsetof(KoralDevicePortCalls, sendNamed) == 28,
              "8-slot call table");
#endif
