// The Ethernet glue: one interface per published Ethernet driver "eth0",
// "eth1", ... (contiguous units), two channels on the driver (IP and ARP),
// received frames queued by the driver and fed to the stack from a driver
// signal, and the send queue unloaded into the driver with its refusal and
// wake-up protocol.
#pragma once
#include "net/bsd/sys/if_ether.h"
#include "prom/driverapi/KoralDriver.h"
#include "prom/ether/NetMsg.h"
#include "prom/ether/NetUser.h"

constexpr int glueDevCount = 32;
constexpr int glueInQueueMax = 101;        // received buffers waiting at most
constexpr int glueUnloadBudget = 20000;    // buffers handled by one unload signal
constexpr int glueSendQueueMax = 32;

struct glueDev {
    struct ethercom ethercom;
    int sendRefused;      // the driver's last send answer; non-zero: wait for its wake-up
    NetUser* ipUser;      // all output, and IP input
    NetUser* arpUser;     // ARP input only
    KoralDriver* driver;  // null: no driver
};

struct glueInQueue {
    NetMsg* head;
    NetMsg* tail;
    int count;
};

extern glueDev devs[glueDevCount];
extern glueInQueue inQFromDev;
extern volatile int rcvSigSent;

// Clears the receive queue (the driver's init).
void ifEthGlue_reset();
// Bring-up level 3: the ports.
void ifEthGlue_start(void* unused);
// The interface's entries.
void eth_init(void* softc);
int eth_ioctl(struct ifnet* ifp, u_long cmd, caddr_t data);
void unloadOutQ(struct ifnet* ifp);
// The channels' entries (the driver's receive path and wake-up).
void rcvFromDev(NetMsg* msg, void* userRef);
void sendMsgOkAgain(void* data);
// Driver signals.
void unloadInQ(void* unused);
void schedUnloadOutQ(void* ifp);
