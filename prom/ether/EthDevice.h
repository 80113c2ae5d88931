// The Ethernet port contract that every chip driver implements, written once:
// publication as "eth%d", the channels and their registration, buffers,
// multicast records, sending with the refusal and wake-up protocol, delivery
// by Ethernet type, polled mode, the control codes and the interrupt guard.
// A chip driver derives from EthDevice and supplies the hooks below.
#pragma once
#include <stdint.h>
#include "prom/driverapi/KoralDriver.h"
#include "prom/ether/EthBufferPool.h"
#include "prom/ether/EthControl.h"
#include "prom/ether/EthDriverStatus.h"
#include "prom/ether/EthUserList.h"
#include "prom/ether/McAddrPool.h"
#include "prom/ether/NetUser.h"

class EthDevice;

// The entry functions of one unit: what the KoralDriver record and the
// channels hold; each finds its device through its kind's table.
struct EthUnitEntries {
    int (*init)();
    int (*start)();
    int (*open)(unsigned mode, void* data, KoralDriver::OpenCallback callback, void* user);
    int (*control)(int handle, unsigned code, void* arg);
    int (*close)(int handle);
    NetMsg* (*allocate)(unsigned size);
    void (*deallocate)(NetMsg* msg);
    EthSendFunction send;
    EthVexSendFunction vexSendMsg;
    void (*set_multicast_list)(NetUser* user, int count, uint8_t* addresses);
    unsigned (*getBufBytesAvail)();
};

constexpr int ethUnits = 4;

// What differs between chip families, and their units' devices.
struct EthDeviceKind {
    uint16_t pciVendor;           // the fixed identity of control 105
    uint16_t pciDevice;
    uint32_t dataOffset;          // frame start inside a buffer: 32 or 34
    unsigned maxInFlight;         // frames queued at once
    bool unwrittenNamesPort;      // the unwritten-buffer message starts with the port name
    void* (*physAllocate)(uint32_t bytes);  // the buffer block's memory
    const EthUnitEntries* const* units;
    EthDevice* drvArray[ethUnits];
};

struct TxInfo {
    EthTxHandler txHandler;
    void* userPrivate;
};

class EthDevice {
public:
    static constexpr unsigned txRingSize = 8;
    static constexpr uint32_t unwrittenMarker = 0xA55A5AA5;
    static constexpr int interruptPassLimit = 20;  // 21 passes, then the storm exit
    static constexpr uint32_t txBlockedByDevice = 1;
    static constexpr uint32_t txBlockedPolled = 2;

    // Numbers the port from the PromDb counter "ethDevs" and publishes it.
    EthDevice(EthDeviceKind& kind, const uint8_t mac[6], uint32_t ioaddr, int irq);
    bool isPublished() const { return published; }
    const char* name() const { return name_d; }
    int unit() const { return drvStatIx; }
    const uint8_t* sa() const { return sa_d; }
    uint32_t ioaddr() const { return ioaddr_d; }
    int irqLine() const { return irqNum; }

    // KoralDriver entries.
    int init();
    int start();
    int open(unsigned mode, NetUser* user);
    int control(unsigned code, void* arg);
    int close(NetUser* user);

    // Channel entries.
    NetMsg* allocate(unsigned size);
    void deallocate(NetMsg* msg);
    unsigned getBufBytesAvail() const { return pool.bytesAvailable(); }
    int send(NetUser* user, NetMsg* msg);
    int vexSendMsg(NetMsg* msg, SendReqInfo* request, EthTxHandler txHandler, void* userPrivate);
    void set_multicast_list(NetUser* user, int count, const uint8_t* addresses);

    // The interrupt handler: one pass at a time through the chip, guarded
    // against re-entry and interrupt storms.
    void irq();

    // For the chip and its media manager.
    void openTransmission();   // link up: bit 0 of txBlocked cleared, waiting channels woken
    void blockTransmission() { txBlocked |= txBlockedByDevice; }
    // Gives the port up: it stays published with transmission blocked and its interrupt quiet.
    void giveUp(const char* reason);
    uint32_t transmitBlocked() const { return txBlocked; }
    int polledDepth() const { return polledMode; }
    unsigned inFlight() const { return txIn - txOut; }
    const enet_statistics& statistics() const { return stats; }
    const EthUserList& users() const { return userList; }
    const EthBufferPool& buffers() const { return pool; }
    static void deallocateError(NetMsg* msg) { EthBufferPool::deallocateError(msg); }

protected:
    // Chip hooks.
    virtual const char* chipName() const = 0;
    virtual int chipInit() = 0;               // reset, rings; non-zero gives the port up
    virtual int chipStart() = 0;
    virtual void chipTransmit(unsigned slot, NetMsg* msg) = 0;  // hand the frame in ring slot to the chip
    virtual bool interruptPass() = 0;         // one pass; false when nothing was pending
    virtual void interruptStorm() = 0;        // the pass limit was reached
    virtual void reloadAddressFilter() = 0;
    virtual void silenceInterrupt() = 0;
    virtual void restoreInterrupt() = 0;
    virtual int pollSend(EthPMBuf* buf) = 0;  // null: flush the transmit queue
    virtual int pollReceive(EthPMBuf* buf) = 0;
    virtual void discardReceived() = 0;
    virtual void fillStatus(EthDriverStatus* status) = 0;
    virtual int getStatistics(EthDriverStatus*) { return 1; }
    virtual void startStatisticsDump() {}

    // A port lives as long as the image: nothing deletes it through the base.
    ~EthDevice() = default;

    // Helpers for the chip.
    unsigned slotOf(uint32_t counter) const { return counter & (txRingSize - 1); }
    // Hands the buffer of transmit slot txOut to its owner and advances txOut;
    // false when the slot held no buffer.
    bool completeTxSlot();
    // A received buffer with the length the chip reports (FCS included):
    // length checks, the unwritten-buffer check and delivery by type; false
    // when the frame was dropped (and the buffer freed).
    bool deliverReceived(NetMsg* msg, uint32_t lengthWithFcs);
    static void markUnwritten(NetMsg* msg);
    static bool isUnwritten(const NetMsg* msg);
    void wakeIfWaiting();

    EthDeviceKind& kind;
    KoralDriver dd{};
    int drvStatIx = -1;
    uint32_t ioaddr_d;
    uint8_t sa_d[6];
    int irqNum;
    char name_d[8] = {};
    uint32_t lock = 0;
    NetMsg* txBuf[txRingSize] = {};
    TxInfo txInfo[txRingSize] = {};
    uint32_t txIn = 0;
    uint32_t txOut = 0;
    uint32_t txStopped = 1;
    uint32_t rxStopped = 1;
    uint32_t txBlocked = txBlockedByDevice;
    int polledMode = 0;
    bool failed = false;
    bool published = false;
    EthUserList userList;
    EthBufferPool pool;
    McAddrPool mcPool;
    enet_statistics stats{};
    uint8_t* ethBufBase = nullptr;

private:
    int queueFrame(NetMsg* msg, EthTxHandler txHandler, void* userPrivate);
    void handBack(NetMsg* msg, EthTxHandler txHandler, void* userPrivate);
    int openPolled();
    int closePolled();
    void leavePolled();
};
