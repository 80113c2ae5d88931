/*
 * Implements the common half of an Ethernet port over hooks supplied by the chip. The constructor
 * numbers and publishes the port, init prepares pool, lists and ring, and start sets the chip
 * going. Outgoing frames enter a ring slot through queueFrame and leave it through completeTxSlot;
 * received buffers pass deliverReceived on their way to the user of their type. The device and
 * polled mode each own one bit of txBlocked, and openTransmission and leavePolled wake waiting
 * users only when both bits are clear.
 */
#include "prom/ether/EthDevice.h"
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"

namespace {

constexpr const char* devicesCounterKey = "ethDevs";
constexpr int counterLimit = 9999;
constexpr uint32_t arpHardwareEthernet = 1;
constexpr uint32_t minimumLengthWithFcs = EthFrame::headerLength + EthFrame::fcsLength;
constexpr uint32_t usualLengthLow = 64;     // with FCS
constexpr uint32_t usualLengthSpread = 1456;  // up to 1520

// The decimal count of ports numbered so far (absent or unreadable: 0).
int numberedPorts() {
    char* text = nullptr;
    if (Koral_driverPromDb_getStr(devicesCounterKey, &text) != 0 || !text)
        return 0;
    int n = 0;
    // The loop ends at the first non-digit or once n exceeds 9999, so "12x" gives 12 and the
    // greatest result is 99999, which cannot overflow.
    for (const char* p = text; *p >= '0' && *p <= '9' && n <= counterLimit; ++p)
        n = n * 10 + (*p - '0');
    return n;
}

}  // namespace

EthDevice::EthDevice(EthDeviceKind& k, const uint8_t mac[6], uint32_t ioaddr, int irq)
    : kind(k), ioaddr_d(ioaddr), irqNum(irq) {
    memcpy(sa_d, mac, sizeof sa_d);
    ethBufBase = static_cast<uint8_t*>(kind.physAllocate(EthFrame::poolBytes));
    // Leaving here uses up no port number, and published stays false, so init and start answer -1.
    if (!ethBufBase)
        return;
    int n = numberedPorts();
    char counter[12];
    formatStringArgs(counter, sizeof counter, "%d", n + 1);
    // The counter advances before the limit is tested: a fifth port reads 4, stores "5" and is
    // then refused as unpublished.
    Koral_driverPromDb_putStr(devicesCounterKey, counter);
    if (n >= ethUnits) {
        Koral_driverPrintf("device overflow\n");
        return;
    }
    drvStatIx = n;
    formatStringArgs(name_d, sizeof name_d, "eth%d", n);
    // The unit's entry functions find the device through this table, so it is filled before
    // publication makes them reachable.
    kind.drvArray[n] = this;
    const EthUnitEntries& e = *kind.units[n];
    dd.driverName = name_d;
    dd.driverData = nullptr;
    dd.init = e.init;
    dd.start = e.start;
    dd.open = e.open;
    dd.control = e.control;
    dd.close = e.close;
    dd.next = nullptr;
    dd.reInit = nullptr;
    dd.reStart = nullptr;
    dd.supervisorData = 0;
    published = true;
    Koral_driverPublish(&dd);
}

int EthDevice::init() {
    if (!published)
        return -1;
    pool.init(ethBufBase, kind.dataOffset, kind.units[drvStatIx]->deallocate);
    userList.init();
    mcPool.init();
    txIn = txOut = 0;
    memset(txBuf, 0, sizeof txBuf);
    memset(txInfo, 0, sizeof txInfo);
    rxStopped = txStopped = 1;
    // The port refuses frames until openTransmission clears the device bit.
    txBlocked = txBlockedByDevice;
    polledMode = 0;
    // The hook runs last, when it can already use the pool and the emptied ring.
    int result = chipInit();
    if (result != 0) {
        giveUp("chip initialisation failed");
        return result;
    }
    Koral_driverPrintf("%s: %s at I/O %#x, IRQ %d\n", name_d, chipName(), ioaddr_d, irqNum);
    return 0;
}

int EthDevice::start() {
    if (failed || !published)
        return -1;
    int result = chipStart();
    if (result != 0)
        giveUp("chip start failed");
    return result;
}

void EthDevice::giveUp(const char* reason) {
    // This flag makes openTransmission return early, so a later link-up cannot clear the device
    // bit set on the next line.
    failed = true;
    txBlocked |= txBlockedByDevice;
    silenceInterrupt();
    Koral_driverPrintf("%s: %s, port given up\n", name_d, reason);
}

int EthDevice::open(unsigned mode, NetUser* user) {
    // Answered before the other checks, so a query needs neither a user nor a published port.
    if (mode == ethOpenQuery)
        return 1;
    if ((mode != ethOpenClient && mode != ethOpenOs) || !user || !published)
        return -2;
    const EthUnitEntries& e = *kind.units[drvStatIx];
    // The user is registered before its fields are filled; with interrupts disabled the handler
    // cannot meet it half set up.
    unsigned level = Koral_driverDisableInterrupts();
    userList.registerUser(user);
    user->allocate = e.allocate;
    user->deallocate = e.deallocate;
    if (mode == ethOpenClient) {
        user->sendMsg = e.send;
        user->updateMC_filter = e.set_multicast_list;
        user->getBufBytesAvail = e.getBufBytesAvail;
        user->arp_hwid = arpHardwareEthernet;
        user->wakeUp = 0;
    } else {
        user->vexSendMsg = e.vexSendMsg;
    }
    user->netAddrLen = EthFrame::addressLength;
    memcpy(user->ownNetAddr, sa_d, EthFrame::addressLength);
    user->mtu = EthFrame::payloadMax;
    memset(user->mcFilter, 0, sizeof user->mcFilter);
    Koral_driverEnableInterrupts(level);
    // The handle is the address of the caller's NetUser record, narrowed to int.
    return int(reinterpret_cast<intptr_t>(user));
}

int EthDevice::close(NetUser* user) {
    unsigned level = Koral_driverDisableInterrupts();
    userList.close(user);
    Koral_driverEnableInterrupts(level);
    return 0;
}

NetMsg* EthDevice::allocate(unsigned) { return pool.allocate(); }

void EthDevice::deallocate(NetMsg* msg) { pool.deallocate(msg); }

// Ends the port's hold on a buffer: a handler receives it and becomes responsible for it,
// otherwise it returns to the pool.
void EthDevice::handBack(NetMsg* msg, EthTxHandler txHandler, void* userPrivate) {
    if (txHandler)
        txHandler(userPrivate, msg);
    else
        pool.deallocate(msg);
}

int EthDevice::queueFrame(NetMsg* msg, EthTxHandler txHandler, void* userPrivate) {
    if (msg->len > EthFrame::frameMax) {
        // Longer frames would be read past the buffer: dropped, but answered as sent.
        Koral_driverPrintf("%s: frame of %d bytes too long, dropped\n", name_d, int(msg->len));
        ++stats.tx_errors;
        handBack(msg, txHandler, userPrivate);
        return 0;
    }
    // txIn counts on without being reset at the ring's end; slotOf masks it, so a count of 9 uses
    // slot 1. The unsigned difference in inFlight stays right even when the counters wrap.
    unsigned slot = slotOf(txIn);
    ++txIn;
    txInfo[slot] = {txHandler, userPrivate};
    if (txBuf[slot])
        Koral_driverPrintf("found a buffer in the bslot when sending\n");
    // Recorded before the chip gets the frame, so that a completion finds the buffer in its slot.
    txBuf[slot] = msg;
    chipTransmit(slot, msg);
    return 0;
}

int EthDevice::send(NetUser* user, NetMsg* msg) {
    if (!user || !msg)
        return -1;
    unsigned level = Koral_driverDisableInterrupts();
    int result;
    if (txBlocked || inFlight() >= kind.maxInFlight) {
        // A refused message is not handed back: it remains the caller's, and the mark lets a later
        // wake-up reach this user.
        userList.markRefused(user, user->userRef);
        result = -1;
    } else {
        result = queueFrame(msg, user->txHandler, user->userRef);
    }
    Koral_driverEnableInterrupts(level);
    return result;
}

int EthDevice::vexSendMsg(NetMsg* msg, SendReqInfo* request, EthTxHandler txHandler, void* userPrivate) {
    if (!msg)
        return -1;
    unsigned level = Koral_driverDisableInterrupts();
    int result = 0;
    if (!request) {
        // Nothing to send, yet the answer is "queued": the buffer goes back to its owner.
        handBack(msg, txHandler, userPrivate);
    } else if (txBlocked || inFlight() >= kind.maxInFlight) {
        // The request names no user, so the one to mark is found by the frame's Ethernet type.
        userList.markRefused(userList.find(request->e_header.h_proto),
                             reinterpret_cast<void*>(kind.units[drvStatIx]->vexSendMsg));
        result = -1;
    } else {
        memcpy(msg->data, &request->e_header, sizeof request->e_header);
        msg->len = msg->userDataLen + EthFrame::headerLength;
        // Tested separately because adding the header length to a huge userDataLen could wrap to a
        // small len. The forced length makes queueFrame drop the frame and answer 0.
        if (msg->userDataLen > EthFrame::payloadMax)
            msg->len = EthFrame::frameMax + 1;  // dropped as too long
        result = queueFrame(msg, txHandler, userPrivate);
    }
    Koral_driverEnableInterrupts(level);
    return result;
}

void EthDevice::set_multicast_list(NetUser* user, int count, const uint8_t* addresses) {
    if (!user)
        return;
    // The chip's filter is reloaded only when replace returns true.
    if (mcPool.replace(user, count, addresses))
        reloadAddressFilter();
}

bool EthDevice::completeTxSlot() {
    unsigned slot = slotOf(txOut);
    NetMsg* msg = txBuf[slot];
    TxInfo info = txInfo[slot];
    // The slot is emptied and txOut advanced before handBack, because the owner's handler may send
    // again at once and must find the room already free.
    txBuf[slot] = nullptr;
    txInfo[slot] = {nullptr, nullptr};
    ++txOut;
    if (!msg)
        return false;
    handBack(msg, info.txHandler, info.userPrivate);
    return true;
}

// The marker covers the first four bytes of the frame, where the destination address arrives. A
// buffer that still holds it at delivery was not written by the chip.
void EthDevice::markUnwritten(NetMsg* msg) { memcpy(msg->data, &unwrittenMarker, sizeof unwrittenMarker); }

bool EthDevice::isUnwritten(const NetMsg* msg) { return memcmp(msg->data, &unwrittenMarker, 4) == 0; }

bool EthDevice::deliverReceived(NetMsg* msg, uint32_t lengthWithFcs) {
    // One unsigned comparison covers both ends: 60 - 64 wraps to a huge number, and 1521 - 64 =
    // 1457 exceeds the spread. This only prints; the frame goes on to the checks below.
    if (lengthWithFcs - usualLengthLow > usualLengthSpread)
        Koral_driverPrintf("%s, weird rx pktLen = %d\n", name_d, int(lengthWithFcs - EthFrame::fcsLength));
    uint32_t room = EthFrame::bufferSize - kind.dataOffset;
    // The minimum is tested first so that subtracting the FCS length cannot wrap.
    if (lengthWithFcs < minimumLengthWithFcs || lengthWithFcs - EthFrame::fcsLength > room) {
        // No header to dispatch on, or more than the buffer holds: not delivered.
        ++stats.rx_length_errors;
        ++stats.rx_errors;
        pool.deallocate(msg);
        return false;
    }
    msg->len = lengthWithFcs - EthFrame::fcsLength;
    msg->userDataLen = msg->len - EthFrame::headerLength;
    if (isUnwritten(msg)) {
        if (kind.unwrittenNamesPort)
            Koral_driverPrintf("%s: Got an unwritten  receive buffer\n", name_d);
        else
            Koral_driverPrintf("Got an unwritten  receive buffer\n");
        pool.deallocate(msg);
        return false;
    }
    uint16_t proto;
    // Copied bytewise, so no alignment is assumed, and left in wire order, as the user list is
    // searched without a swap.
    memcpy(&proto, msg->data + EthFrame::typeOffset, sizeof proto);
    NetUser* user = userList.find(proto);
    if (user && user->rxHandler)
        user->rxHandler(msg, user->userRef);
    else
        pool.deallocate(msg);
    // Also true when no user took the type and the buffer went back to the pool; only the length
    // and marker checks answer false.
    return true;
}

void EthDevice::wakeIfWaiting() {
    if (userList.waiting())
        userList.wakeWaiting();
}

void EthDevice::openTransmission() {
    if (failed)
        return;
    // Only the device bit is cleared: in polled mode the other bit keeps channel sending blocked
    // until leavePolled.
    txBlocked &= ~txBlockedByDevice;
    if (!txBlocked)
        wakeIfWaiting();
}

void EthDevice::irq() {
    // Entered again during a pass, the handler returns without touching the chip; the outer call
    // goes on with its loop.
    if (lock) {
        Koral_driverPrintf("Dual irq irq irq irq\n");
        return;
    }
    lock = 1;
    for (int passesLeft = interruptPassLimit;; --passesLeft) {
        // Passes run with passesLeft from 20 down to 0; the next round meets -1 and goes to the
        // storm hook instead.
        if (passesLeft < 0) {
            interruptStorm();
            break;
        }
        if (!interruptPass())
            break;
    }
    lock = 0;
}

void EthDevice::leavePolled() {
    txBlocked &= ~txBlockedPolled;
    polledMode = 0;
    restoreInterrupt();
    if (!txBlocked)
        wakeIfWaiting();
}

int EthDevice::openPolled() {
    if (txBlocked & txBlockedByDevice)
        return -1;
    // Nested opens only count: after two opens the first close leaves 1 and the port stays polled.
    if (polledMode > 0) {
        ++polledMode;
        return 1;
    }
    // Channel sending is blocked before the transmit queue is flushed, so no user can add frames
    // behind the flush.
    txBlocked |= txBlockedPolled;
    polledMode = 1;
    silenceInterrupt();
    if (pollSend(nullptr) < 0) {
        // A failed flush undoes the whole entry, including the silenced interrupt.
        leavePolled();
        return -1;
    }
    // Frames that arrived before the switch are thrown away, so polled reads start with later
    // traffic.
    discardReceived();
    return 1;
}

int EthDevice::closePolled() {
    // A close without an open answers 0 and keeps the depth from going negative.
    if (polledMode == 0)
        return 0;
    if (--polledMode == 0)
        leavePolled();
    return 0;
}

int EthDevice::control(unsigned code, void* arg) {
    switch (code) {
    case EthDriverGetMacAddr:
        if (!arg)
            return -1;
        memcpy(arg, sa_d, sizeof sa_d);
        return 0;
    case EthDriverOpenPolled:
        return openPolled();
    case EthDriverRead:
        if (polledMode == 0)
            return -1;
        return pollReceive(static_cast<EthPMBuf*>(arg));
    case EthDriverWrite: {
        auto* buf = static_cast<EthPMBuf*>(arg);
        // Only the device bit is tested, since the polled bit is set throughout polled mode and
        // would refuse every write.
        if (polledMode == 0 || (txBlocked & txBlockedByDevice))
            return -1;
        if (buf && (buf->len < 0 || uint32_t(buf->len) > EthFrame::frameMax || (!buf->data && buf->len)))
            return -1;  // longer frames would be read past the caller's buffer
        // A missing record, or an empty one without data, becomes null and so asks the chip to
        // flush its queue.
        return pollSend(buf && buf->data ? buf : nullptr);
    }
    case EthDriverClosePolled:
        return closePolled();
#ifndef PROM_VARIANT_MINBOOT  // minboot's ports know the codes up to 104 only
    case EthDriverGetInfo: {
        if (!arg)
            return -1;
        EthDriverInfo info = {kind.pciVendor, kind.pciDevice, this};
        memcpy(arg, &info, sizeof info);
        startStatisticsDump();
        return 0;
    }
    case EthDriverGetStatus: {
        auto* status = static_cast<EthDriverStatus*>(arg);
        if (!status)
            return -1;
        ethStatusSetChipName(status, chipName());
        fillStatus(status);
        // Started after the reply is filled, so the dump serves later requests.
        startStatisticsDump();
        return 0;
    }
    case EthDriverGetStatistics:
        if (!arg)
            return -1;
        // A chip that does not override this hook answers 1 and leaves the record untouched.
        return getStatistics(static_cast<EthDriverStatus*>(arg));
#endif
    default:
        return -1;
    }
}
