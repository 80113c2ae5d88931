// A client's channel on an Ethernet port: allocated by the client, linked
// into the port's user list at open, driver fields written by the driver.
// Mode 0 (Ethernet clients) and mode 1 (the operating system, which sees
// the same 80 bytes as VexEtherUser) share the layout.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "prom/ether/McAddr.h"
#include "prom/ether/NetMsg.h"
#include "prom/ether/SendReqInfo.h"

using EthRxHandler = void (*)(NetMsg* msg, void* userRef);
using EthTxHandler = void (*)(void* userPrivate, NetMsg* msg);
using EthWakeUpFunction = void (*)(void* wakeUpData1);
using EthSendFunction = int (*)(struct NetUser* user, NetMsg* msg);
using EthVexSendFunction = int (*)(NetMsg* msg, SendReqInfo* request, EthTxHandler txHandler, void* userPrivate);

struct NetUser {
    EthRxHandler rxHandler;
    EthTxHandler txHandler;       // null: the driver frees sent buffers
    void* userRef;
    NetMsg* (*allocate)(unsigned size);
    void (*deallocate)(NetMsg* msg);
    union {
        EthSendFunction sendMsg;  // mode 0
        EthVexSendFunction vexSendMsg;  // mode 1
    };
    void (*updateMC_filter)(NetUser* user, int count, uint8_t* addresses);
    unsigned (*getBufBytesAvail)();
    uint32_t netAddrLen;
    uint8_t ownNetAddr[10];
    uint16_t proto;               // Ethernet type, network byte order
    uint32_t mtu;
    uint32_t arp_hwid;
    EthWakeUpFunction wakeUpFunc;
    void* wakeUpData1;
    uint32_t wakeUp;
    union {
        uint8_t mcFilter[8];
        McAddr* mcChain;          // the first word: the channel's multicast records
    };
    NetUser* next;
};

// The operating system's view of a mode-1 channel.
struct VexEtherUser {
    EthRxHandler rxHandler;
    uint32_t dummy1;
    uint32_t dummy2;
    NetMsg* (*allocate)(unsigned size);
    void (*deallocate)(NetMsg* msg);
    EthVexSendFunction sendMsg;
    uint32_t dummy3;
    uint32_t dummy4;
    uint32_t netAddrLen;
    uint8_t ownNetAddr[10];
    uint16_t proto;
    uint32_t mtu;
    uint32_t dummy5;
    EthWakeUpFunction wakeUpFunc;
    void* wakeUpData1;
    uint32_t wakeUp;
    uint8_t mcFilter[8];
    VexEtherUser* next;
};

#if defined(__i386__)
static_assert(sizeof(NetUser) == 80, "NetUser is 80 bytes");
static_assert(offsetof(NetUser, allocate) == 12 && offsetof(NetUser, sendMsg) == 20 &&
                  offsetof(NetUser, getBufBytesAvail) == 28 && offsetof(NetUser, netAddrLen) == 32 &&
                  offsetof(NetUser, ownNetAddr) == 36 && offsetof(NetUser, proto) == 46 &&
                  offsetof(NetUser, mtu) == 48 && offsetof(NetUser, arp_hwid) == 52 &&
                  offsetof(NetUser, wakeUpFunc) == 56 && offsetof(NetUser, wakeUpData1) == 60 &&
                  offsetof(NetUser, wakeUp) == 64 && offsetof(NetUser, mcFilter) == 68 && offsetof(NetUser, next) == 76,
              "NetUser layout");
static_assert(sizeof(VexEtherUser) == sizeof(NetUser) && offsetof(VexEtherUser, proto) == offsetof(NetUser, proto) &&
                  offsetof(VexEtherUser, wakeUp) == offsetof(NetUser, wakeUp) &&
                  offsetof(VexEtherUser, next) == offsetof(NetUser, next),
              "VexEtherUser is NetUser's mode-1 view");
#endif
