/*
 * Drives the tulip Ethernet chip beneath the EthDevice base. Chip and driver share two descriptor
 * rings, and the OWN bit says which side may use a slot. Frames to send enter at txIn through
 * chipTransmit and leave at txOut through transmitDone; received ones go from receive through
 * handReceived to the channels. Both transmit counters run freely, and their difference is the
 * number in flight. chipInit builds the rings before chipStart loads the address filter and starts
 * the media manager. After a bus error, recoverMe rebuilds the rings and starts again.
 */
#include "prom/ether/tulip/TulipDevice.h"
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthTrapLine.h"
#include "prom/ether/EthUnitEntries.h"
#include "prom/ether/tulip/TulipMedia.h"
#include "prom/ether/tulip/TulipRegisters.h"
#include "prom/ether/tulip/TulipSetup.h"
#include "prom/kernel/PortIo.h"

using namespace Tulip;
using namespace TulipDesc;

EthDeviceKind tulipKind = {0x1011, 0x0009, 32, tulipTxRingSize, true, TulipSetup::physAllocate,
                           EthUnitTables<tulipKind>::table, {}};

namespace {
// Bounds the wait for one descriptor, with two delays per poll.
constexpr unsigned polledSendPolls = 1000000;
constexpr uint32_t smallestFrameWithFcs = EthFrame::headerLength + EthFrame::fcsLength;  // 18
// Must match the number of ethStatusAddPair calls in fillStatus, because the assertion there
// checks only this constant.
constexpr unsigned maxStatusPairs = 6;

constexpr uint16_t edgeLevelControl = 0x4D0;  // lines 0-7; 8-15 at 0x4D1

// A PCI line is level-triggered and may be shared: the console's set-up,
// which runs after the PCI scan, leaves every line edge-triggered again.
void keepLineLevelTriggered(int line) {
    uint16_t port = uint16_t(edgeLevelControl + (line >> 3));
    uint8_t bits = inb(port);
    uint8_t bit = uint8_t(1u << (line & 7));
    if (!(bits & bit))
        outb(port, uint8_t(bits | bit));
}

inline uint32_t phys(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
inline void twoDelays() {
    ioDelay();
    ioDelay();
}
}  // namespace

TulipDevice::TulipDevice(uint32_t ioaddr, uint16_t id, const uint8_t mac[6], int irq, uint32_t mask,
                         TulipDevice* first)
    : EthDevice(tulipKind, mac, ioaddr, irq), device_id_d(id), clearIrqMask(mask), baseDev(first) {
    memset(rxRing, 0, sizeof rxRing);
    memset(txRing, 0, sizeof txRing);
}

uint32_t TulipDevice::csr(uint16_t reg) const { return inl(uint16_t(ioaddr_d + reg)); }
void TulipDevice::setCsr(uint16_t reg, uint32_t value) const { outl(uint16_t(ioaddr_d + reg), value); }

const char* TulipDevice::chipName() const {
    const char* name = TulipSetup::chip_name(device_id_d);
    return name ? name : "unknown";
}

// Appends at the tail, so the first block added stays at the head, where runWithoutManager takes
// it.
void TulipDevice::addMedia(TulipMediaDescriptor* d) {
    TulipMediaDescriptor** at = &media;
    while (*at)
        at = &(*at)->next_d;
    *at = d;
}

// Polls the condition with a delay between tries, so it works with interrupts off but holds the
// processor meanwhile. The last check after the loop counts a chip that finished during the final
// delay.
template <typename Condition>
bool TulipDevice::waitChip(Condition done) {
    for (unsigned polls = 0; polls < chipWaitPolls; ++polls) {
        if (done())
            return true;
        ioDelay();
    }
    return done();
}

// Gives the port up for good, not just the current step; callers return -1 straight after it.
void TulipDevice::waitExpired(const char* what) {
    Koral_driverPrintf("%s: chip did not answer: %s\n", name_d, what);
    giveUp("chip timeout");
}

// Puts both rings and their counters in the starting state. Buffers still noted in rxBuf are
// overwritten without being freed, so recoverMe hands them back first.
void TulipDevice::initRing() {
    rxOut = txIn = txOut = 0;
    for (unsigned i = 0; i < tulipRxRingSize; ++i) {
        tulip_rx_desc& d = rxRing[i];
        NetMsg* msg = pool.allocate();
        rxBuf[i] = msg;
        d.length = rxLength;
        d.buffer1 = msg ? phys(msg->data) : 0;
        // The last slot points back to the first, (15 + 1) % 16 = 0, which closes the ring.
        d.buffer2 = phys(&rxRing[(i + 1) % tulipRxRingSize]);
        if (d.buffer1 & 3)
            // the unit's own text, kept as stored logs and peers match it
            Koral_driverPrintf("missaligned receive buffer\n");
        // Ownership passes last, once the length and both addresses are in place.
        d.status = msg ? OWN : 0;
    }
    for (unsigned i = 0; i < tulipTxRingSize; ++i) {
        tulip_tx_desc& d = txRing[i];
        d.status = 0;
        d.length = txIdleLength;
        d.buffer1 = 0;
        d.buffer2 = phys(&txRing[(i + 1) % tulipTxRingSize]);
        txBuf[i] = nullptr;
        txInfo[i] = {nullptr, nullptr};
    }
    // The ring registers belong to the port that owns the chip; a sharing port would redirect that
    // port's rings.
    if (!sharesChip()) {
        setCsr(CSR3, phys(rxRing));
        setCsr(CSR4, phys(txRing));
    }
}

int TulipDevice::chipInit() {
    if (!sharesChip()) {
        setCsr(CSR0, busSoftwareReset);
        ioDelay();
    }
    initRing();
    if (!TulipSetup::chip_name(device_id_d)) {
        Koral_driverPrintf("%s: Unknown Digital PCI ethernet chip type %4.4x detected: not configured.\n", name_d,
                           device_id_d);
        return -1;
    }
    return 0;
}

// Queues the 192-byte address filter as a frame: 16 entries of three 32-bit words, each carrying
// 16 address bits. Broadcast comes first, then the channels' multicast addresses, and the port's
// own address fills the rest. One broadcast, fourteen multicast and one own entry make exactly 16.
// No poll demand is made here, so the frame waits until the transmit process is started.
int TulipDevice::insertSetupFrame() {
    NetMsg* msg = pool.allocate();
    if (!msg) {
        Koral_driverPrintf("failed to allocate setupFrame\n");
        return -1;
    }
    if (inFlight() >= tulipTxRingSize) {
        pool.deallocate(msg);
        Koral_driverPrintf("failed to insert setupFrame\n");
        return -1;
    }
    uint32_t* words = reinterpret_cast<uint32_t*>(msg->data);
    unsigned entry = 0;
    auto put = [&](const uint16_t parts[3]) {
        // Three words per entry: entry 15 ends at word 47, which is byte 192.
        for (unsigned w = 0; w < 3; ++w)
            words[entry * 3 + w] = parts[w];
        ++entry;
    };
    const uint16_t broadcast[3] = {0xFFFF, 0xFFFF, 0xFFFF};
    put(broadcast);
    for (NetUser* u = userList.first(); u; u = u->next) {
        McAddr* rec;
        // mcFilter points to where the head of the channel's record chain is stored, so the
        // pointer is copied out from there.
        memcpy(&rec, u->mcFilter, sizeof rec);
        for (; rec && entry < setupFrameEntries; rec = rec->next)
            put(rec->addr);
    }
    uint16_t own[3];
    memcpy(own, sa_d, sizeof own);
    while (entry < setupFrameEntries)
        put(own);
    unsigned slot = slotOf(txIn);
    ++txIn;
    txBuf[slot] = msg;
    // With no handler set, the buffer returns to the pool when the slot completes.
    txInfo[slot] = {nullptr, nullptr};
    txRing[slot].length = setupFrameLength;
    txRing[slot].buffer1 = phys(msg->data);
    txRing[slot].status = OWN;
    return 0;
}

// Works the ring off by polling, because the real interrupt handler is not attached yet at this
// point of the start. If no setup frame could be queued the ring is empty and the result is 0 at
// once.
int TulipDevice::waitSetupFrameDone() {
    while (txOut != txIn) {
        const tulip_tx_desc& d = txRing[slotOf(txOut)];
        if (!waitChip([&] { return !(d.status & OWN); }))
            return -1;
        txRing[slotOf(txOut)].status = 0;
        completeTxSlot();
    }
    return 0;
}

// Resets the chip, sends the setup frame alone, stops the transmitter again, and then lets the
// media manager take over with both processes stopped. Without a manager, runWithoutManager starts
// them. Transmission stays blocked until startTx opens it.
int TulipDevice::chipStart() {
    if (sharesChip()) {
        Koral_driverPrintf("%s: shares the chip of %s, not started\n", name_d, baseDev->name());
        return -1;
    }
    if (irqNum < 0 || irqNum >= int(interruptLineCount)) {
        Koral_driverPrintf("%s: no interrupt line\n", name_d);
        return -1;
    }
    keepLineLevelTriggered(irqNum);
    void* placeholder = attachPlaceholder();
    setCsr(CSR6, PS);
    setCsr(CSR0, busSoftwareReset);
    ioDelay();
    setCsr(CSR0, busModeRunning);
    if (mdRst_d)
        mdRst_d->reset();

    unsigned level = Koral_driverDisableInterrupts();
    // The reset above discarded the ring addresses chipInit had written, so they are set again
    // before ST.
    setCsr(CSR3, phys(rxRing));
    setCsr(CSR4, phys(txRing));
    insertSetupFrame();  // without a buffer for it the port runs with the chip's reset filter
    setCsr(CSR5, clearIrqMask);
    // Cleared before ST is set, so that a stop noted later is not mistaken for the old state.
    txStopped = 0;
    setCsr(CSR6, csr(CSR6) | ST);
    Koral_driverEnableInterrupts(level);
    int result = 0;
    if (waitSetupFrameDone() != 0) {
        waitExpired("setup frame");
        result = -1;
    }
    level = Koral_driverDisableInterrupts();
    setCsr(CSR6, csr(CSR6) & ~ST);
    // Either sign will do: the stop event, or a transmit state that already reads zero.
    if (result == 0 && !waitChip([&] { return (csr(CSR5) & TPS) || !(csr(CSR5) & transmitState); })) {
        waitExpired("transmit process stop");
        result = -1;
    }
    setCsr(CSR5, clearIrqMask);
    rxStopped = txStopped = 1;
    txBlocked |= txBlockedByDevice;
    if (result == 0 && mediaManager) {
        mediaManager->restart();
        // These bits decide which events interruptPass passes to the manager, so they are taken
        // after its restart.
        eventbits = mediaManager->eventBits;
    }
    attachHandler(placeholder);
    // Drops the events raised during the set-up, so the new handler starts without them.
    setCsr(CSR5, clearIrqMask);
    Koral_driverEnableInterrupts(level);
    if (result == 0 && !mediaManager)
        result = runWithoutManager();
    return result;
}

// Chips without a media manager run on what the set-up and their first media
// block programmed: the processes are started and transmission opened.
int TulipDevice::runWithoutManager() {
    if (media)
        media->start();
    Koral_driverPrintf("%s: no media manager, running as set up\n", name_d);
    // Transmission opens last, because startTx wakes waiting channels and these may send at once.
    if (startRx() != 0 || startTx() != 0)
        return -1;
    return 0;
}

void TulipDevice::chipTransmit(unsigned slot, NetMsg* msg) {
    tulip_tx_desc& d = txRing[slot];
    if (d.status & OWN)
        // the unit's own text, kept as stored logs and peers match it
        Koral_driverPrintf("Ohh shit, seems like I will destry entry %d\n", slot);
    // The mask keeps the length inside its field, away from the control bits: 60 bytes become
    // 0xE100003C.
    d.length = (msg->len & txFrameSizeMask) | txFrameLength;
    d.buffer1 = phys(msg->data);
    // The chip may fetch the slot as soon as it owns it, so length and address must already be
    // written. The demand that follows makes a suspended transmitter look at the ring again.
    d.status = OWN;
    setCsr(CSR1, pollDemand);
}

#ifdef PROM_VARIANT_MINBOOT
// minboot only reports an underflow, with the slot's words.
void TulipDevice::underflow() {
    ++stats.tx_fifo_errors;
    // transmitDone reports the error before it completes the slot, so txOut still names the failed
    // frame.
    unsigned slot = slotOf(txOut);
    Koral_driverPrintf("%s: tx underflow\n", name_d);
    Koral_driverPrintf("len = %x\n", txRing[slot].length);
    Koral_driverPrintf("buffer1 = %x\n", txRing[slot].buffer1);
    Koral_driverPrintf("txHandler = %x\n", unsigned(reinterpret_cast<uintptr_t>(txInfo[slot].txHandler)));
    Koral_driverPrintf("userPrivate = %x\n", unsigned(reinterpret_cast<uintptr_t>(txInfo[slot].userPrivate)));
    Koral_driverPrintf("free slots in send queue = %x\n", txIn - txOut);
}
#else
// Raises the transmit threshold one step per underflow. Once all the TR bits are set, it changes
// to store and forward, where a frame is sent only after it is wholly in the chip.
void TulipDevice::underflow() {
    ++stats.tx_fifo_errors;
    // The transmitter is stopped for the mode change. The mode is read back without ST, so both
    // branches must add it again.
    setCsr(CSR6, csr(CSR6) & ~ST);
    uint32_t mode = csr(CSR6);
    if ((mode & TR) != TR) {
        mode = (mode + thresholdStep) | ST;
        setCsr(CSR6, mode);
        // the unit's own text, kept as stored logs and peers match it
        Koral_driverPrintf("%s: raisin TxTreshold to %x\n", name_d, mode & TR);
    } else {
        Koral_driverPrintf("%s: switching to store and forward\n", name_d);
        setCsr(CSR6, mode | SF | ST);
    }
    setCsr(CSR1, pollDemand);
}
#endif

// One frame may set several bits, so the tests are not exclusive: it counts once in tx_errors but
// possibly in several detailed counters. Link failure and abort together add two to
// tx_aborted_errors.
void TulipDevice::transmitError(uint32_t status) {
    ++stats.tx_errors;
    if (status & txLF) {
        ++stats.tx_aborted_errors;
        Koral_driverPrintf("%s: tx linkFail\n", name_d);
        if (mediaManager)
            mediaManager->checkLink();
    }
    if (status & txAbort) {
        Koral_driverPrintf("%s: tx abort\n", name_d);
        ++stats.tx_aborted_errors;
    }
    if (status & txNoCarrier) {
        if (mediaManager)
            mediaManager->checkLink();
        ++stats.tx_carrier_errors;
        Koral_driverPrintf("%s: tx no carrier\n", name_d);
    }
    if (status & txLC) {
        ++stats.tx_window_errors;
        Koral_driverPrintf("%s: tx late collision\n", name_d);
        // A leaky bucket: a late collision adds a step and transmitDone takes one off per finished
        // slot. Only collisions close together pass the limit and reach the manager.
        lateCollCnt += leakyBucketStep;
        if (lateCollCnt > leakyBucketLimit && mediaManager)
            mediaManager->excessiveColls();
    }
    if (status & txUF)
        underflow();
    if (status & txHF) {
        ++stats.tx_heartbeat_errors;
        Koral_driverPrintf("%s: tx heartbeat error\n", name_d);
    }
}

// Finishes slots from the oldest on and stops at the first one the chip still owns, which keeps
// completion in ring order. Polled callers pass false, so no channel is woken in polled mode.
void TulipDevice::transmitDone(bool inInterrupt) {
    bool completed = false;
    while (txOut != txIn) {
        tulip_tx_desc& d = txRing[slotOf(txOut)];
        uint32_t status = d.status;
        if (status & OWN)
            break;
        // An error bit on a setup frame is passed over, so it neither counts nor triggers link
        // checks.
        if ((status & txES) && d.length != setupFrameLength) {
            transmitError(status);
        } else if (!(status & txES)) {
            // The count sits in bits 3 to 6: a status of 0x28 means 5 collisions.
            stats.collisions += int32_t((status >> collisionShift) & collisionMask);
            ++stats.tx_packets;
        }
        if (lateCollCnt > 0)
            --lateCollCnt;
        d.status = 0;
        // Frames from pollSend have no buffer in txBuf, so an empty slot is expected there and
        // reported only in the interrupt path.
        if (completeTxSlot())
            completed = true;
        else if (inInterrupt)
            Koral_driverPrintf("found empty entry\n");
    }
    if (completed && inInterrupt)
        wakeIfWaiting();
}

// Length and address words are still valid, so setting OWN is enough to offer the slot again with
// whatever buffer it holds.
void TulipDevice::freeRxSlot(unsigned slot) {
    rxRing[slot].status = OWN;
    ++rxOut;
}

// A good frame in the interrupt path: swapped for a fresh buffer and delivered.
void TulipDevice::handReceived(unsigned slot, uint32_t status) {
    // The length lies in bits 16 to 29 and includes the FCS: 0x00400300 is a whole frame of 64
    // bytes.
    uint32_t withFcs = (status >> frameLengthShift) & frameLengthMask;
    if (withFcs < smallestFrameWithFcs || withFcs > rxBufferSize) {
        // No header to dispatch on, or longer than the receive buffer: the buffer stays in the slot.
        Koral_driverPrintf("%s, weird rx pktLen = %d\n", name_d, int(withFcs) - int(EthFrame::fcsLength));
        ++stats.rx_length_errors;
        ++stats.rx_errors;
        return;
    }
    // The replacement is taken before the full buffer is given away. If the pool is empty the
    // frame is dropped and its buffer stays in the slot, so the ring loses none.
    NetMsg* replacement = pool.allocate();
    if (!replacement) {
#ifdef PROM_VARIANT_MINBOOT
        Koral_driverPrintf("did not get a buffer\n");
#endif
        ++stats.rx_dropped;
        return;
    }
    NetMsg* msg = rxBuf[slot];
    // Marked so that deliverReceived can tell later if the chip reported a frame without writing
    // this buffer.
    markUnwritten(replacement);
    if (phys(msg->data) != rxRing[slot].buffer1)
        Koral_driverPrintf("%s: rec buffer does not match dma slot buffer\n", name_d);
    if (msg->data != reinterpret_cast<uint8_t*>(msg) + kind.dataOffset)
        Koral_driverPrintf("%s: rec buffer data ptr mutilated\n", name_d);
    // Both notes of the slot's buffer change before delivery, since the channel may keep the old
    // one and receive hands the slot back to the chip right afterwards.
    rxBuf[slot] = replacement;
    rxRing[slot].buffer1 = phys(replacement->data);
    if (deliverReceived(msg, withFcs))
        ++stats.rx_packets;
}

// In the interrupt path this works off all finished slots and returns -1. In polled mode it
// returns after the first good frame with its length less the FCS, skipping bad ones, and -1 if
// there is none.
int TulipDevice::receive(EthPMBuf* copy, bool polled) {
    while (!(rxRing[rxOut % tulipRxRingSize].status & OWN)) {
        unsigned slot = rxOut % tulipRxRingSize;
        uint32_t status = rxRing[slot].status;
        int taken = -1;
        // The driver takes only frames that fit one buffer, so a slot must hold both the first and
        // the last part.
        if ((status & rxFirstLast) != rxFirstLast) {
            Koral_driverPrintf("%s: rx message caused buffer split\n", name_d);
        } else if (status & rxES) {
            ++stats.rx_errors;
            if (status & rxLengthErrors) {
                ++stats.rx_length_errors;
                Koral_driverPrintf("%s: rx length err\n", name_d);
            }
            if (status & rxDB) {
                ++stats.rx_frame_errors;
                Koral_driverPrintf("%s: frame err\n", name_d);
            }
            if (status & rxCE) {
                ++stats.rx_crc_errors;
                Koral_driverPrintf("%s: crc err\n", name_d);
                // The CRC bucket belongs to the interrupt path, so polled reads never call the
                // manager.
                if (!polled) {
                    rxCrcCnt += leakyBucketStep;
                    if (rxCrcCnt > leakyBucketLimit && mediaManager)
                        mediaManager->excessiveRxCrc();
                }
            }
            Koral_driverPrintf("rx error!! stat = %x\n", status);
        } else if (!polled) {
            handReceived(slot, status);
        } else {
            uint32_t withFcs = (status >> frameLengthShift) & frameLengthMask;
            if (withFcs < smallestFrameWithFcs || withFcs > rxBufferSize) {
                Koral_driverPrintf("%s, weird rx pktLen = %d\n", name_d, int(withFcs) - int(EthFrame::fcsLength));
                ++stats.rx_length_errors;
                ++stats.rx_errors;
            } else {
                taken = int(withFcs - EthFrame::fcsLength);
                if (copy && copy->data) {
                    // A frame longer than the caller's room is cut and the rest is lost: 60 bytes
                    // read into room for 32 give 32. A negative room counts as 0.
                    if (copy->len < taken)
                        taken = copy->len < 0 ? 0 : copy->len;
                    memcpy(copy->data, rxBuf[slot]->data, size_t(taken));
                }
                ++stats.rx_packets;
            }
        }
        if (!polled && rxCrcCnt > 0)
            --rxCrcCnt;
        // Bad and dropped frames release their slot too, or the ring would stop at the first one.
        // For polled reads the copy above must be finished by now.
        freeRxSlot(slot);
        if (taken >= 0)
            return taken;
    }
    return -1;
}

// Empties the transmit ring without the chip, which must have been reset so that it no longer
// reads the buffers. Owners get their frames through the usual handler and cannot tell them from
// sent ones.
void TulipDevice::handBackPending() {
    for (; txOut != txIn; ++txOut) {
        unsigned slot = slotOf(txOut);
        NetMsg* msg = txBuf[slot];
        // Copied before the slot is cleared, since the handler is called from it below.
        TxInfo info = txInfo[slot];
        txBuf[slot] = nullptr;
        txInfo[slot] = {nullptr, nullptr};
        txRing[slot].status = 0;
        if (!msg)
            continue;
        // A pointer that is not one of the pool's buffers cannot be returned, so it is only
        // reported.
        if (pool.indexOf(msg) < 0) {
            Koral_driverPrintf("%s: recover: throwing away weirdo buf, offset is %d, max is %d\n", name_d,
                               int((reinterpret_cast<uint8_t*>(msg) - ethBufBase) / int(EthFrame::bufferSize)),
                               int(EthFrame::buffersPerPort));
            continue;
        }
        uint8_t* frame = reinterpret_cast<uint8_t*>(msg) + kind.dataOffset;
        // The pointer is put back to its place in the buffer before the buffer goes to its next
        // user.
        if (msg->data != frame) {
            Koral_driverPrintf("%s: recover: correcting buffer data ptr\n", name_d);
            msg->data = frame;
        }
        if (info.txHandler)
            info.txHandler(info.userPrivate, msg);
        else
            pool.deallocate(msg);
    }
}

// Blocks new sends first, then resets the chip so that it leaves memory alone before the frames
// are handed back. The receive ring and the restart are left to recoverMe through the signal.
void TulipDevice::fatalBusError() {
    txBlocked |= txBlockedByDevice;
    setCsr(CSR0, busSoftwareReset);
    ioDelay();
    handBackPending();
    Koral_driverSendSignal(recoverSignal, this);
}

void TulipDevice::recoverSignal(void* dev) { static_cast<TulipDevice*>(dev)->recoverMe(); }

// Returns the receive buffers before initRing, which takes fresh ones from the same pool and would
// otherwise lose the old ones.
void TulipDevice::recoverMe() {
    Koral_driverPrintf("Got a request for a recover job\n");
    for (unsigned slot = 0; slot < tulipRxRingSize; ++slot) {
        NetMsg* msg = rxBuf[slot];
        rxBuf[slot] = nullptr;
        if (!msg)
            continue;
        if (pool.indexOf(msg) < 0) {
            Koral_driverPrintf("%s:: rxBusRecover: weird rx buf found\n", name_d);
            continue;
        }
        uint8_t* frame = reinterpret_cast<uint8_t*>(msg) + kind.dataOffset;
        if (msg->data != frame) {
            Koral_driverPrintf("%s:: rxBusRecover: found bad data ptr, correcting\n", name_d);
            msg->data = frame;
        }
        // Compared before the descriptor words are cleared below; a mismatch is reported, but the
        // buffer is still freed.
        if (phys(msg->data) != rxRing[slot].buffer1)
            Koral_driverPrintf("%s:: rxBusRecover: ring Error\n", name_d);
        rxRing[slot].length = rxRing[slot].buffer1 = rxRing[slot].buffer2 = 0;
        pool.deallocate(msg);
    }
    Koral_driverPrintf("%s:: busRecover: restarting ether chip\n", name_d);
    initRing();
    start();
}

// Serves one reading of the status register and returns false when no summary bit is set, which
// tells irq() that nothing is left.
bool TulipDevice::interruptPass() {
    uint32_t status = csr(CSR5);
    // Ring events are left out here and acknowledged just before their ring is worked off. A frame
    // that finishes during that work then raises a new event instead of being lost.
    setCsr(CSR5, status & ackAllButRings);
    if (!(status & summaries))
        return false;
    if (status & (TI | ETI)) {
        setCsr(CSR5, (status & TI) | ETI);
        transmitDone(true);
    }
    if (status & TU)
        setCsr(CSR5, TU);
    if (status & receiveEvents) {
        setCsr(CSR5, status & receiveEvents);
        receive(nullptr, false);
    }
    // The chip had run out of receive slots. receive has freed some by now, so the demand sets it
    // going again, and the missed frames are added from the low 16 bits of CSR8.
    if ((status & AIS) && (status & RU)) {
        setCsr(CSR2, pollDemand);
        ++stats.rx_errors;
        stats.rx_missed_errors += int32_t(csr(CSR8) & 0xFFFF);
    }
    if (status & FBE)
        fatalBusError();
    // Notes the stop because the event was acknowledged above; stopTx accepts this flag as proof,
    // as stopRx does the one for the receiver.
    if (status & TPS)
        txStopped = 1;
    if (status & RPS)
        rxStopped = 1;
    if ((status & eventbits) && mediaManager)
        mediaManager->irqEvent(status);
    return true;
}

void TulipDevice::interruptStorm() {
    Koral_driverPrintf("%s: current ints %x\n", name_d, csr(CSR5));
    setCsr(CSR5, clearIrqMask);
}

void TulipDevice::irqHandler(void* dev) { static_cast<TulipDevice*>(dev)->irq(); }

#ifdef PROM_VARIANT_MINBOOT
void* TulipDevice::attachPlaceholder() { return nullptr; }

// The entry is shared by the ports on the line; attaching the same port again at a restart adds
// nothing.
void TulipDevice::attachHandler(void*) { ethServeLine(unsigned(irqNum), this, true); }
#else
void* TulipDevice::attachPlaceholder() { return Koral_driverInstallIrqHandler(dumIrq, this, unsigned(irqNum)); }

// The real handler goes in before the placeholder comes out, so the line is never without one.
void TulipDevice::attachHandler(void* placeholder) {
    irqHandle = Koral_driverInstallIrqHandler(irqHandler, this, unsigned(irqNum));
    Koral_driverUninstallIrqHandler(placeholder, unsigned(irqNum));
}
#endif

// Blocks first, so that no frame is queued while the process stops. The block remains after
// success, and startTx lifts it.
int TulipDevice::stopTx() {
    txBlocked |= txBlockedByDevice;
    setCsr(CSR6, csr(CSR6) & ~ST);
    if (!waitChip([&] { return txStopped || !(csr(CSR5) & transmitState); })) {
        waitExpired("transmit process stop");
        return -1;
    }
    txStopped = 1;
    return 0;
}

// Starts the transmit process, lifts the device's block and wakes refused channels. A port that
// was given up stays closed.
int TulipDevice::startTx() {
    if (failed)
        return -1;
    unsigned level = Koral_driverDisableInterrupts();
    // The chip's interrupt stays off while the events are worked off here: a
    // line raised and cleared again with the processor's interrupts off
    // would reach it as a spurious interrupt.
    uint32_t enabled = csr(CSR7);
    setCsr(CSR7, 0);
    setCsr(CSR6, csr(CSR6) | ST);
    if (!waitChip([&] { return (csr(CSR5) & transmitState) != 0; })) {
        setCsr(CSR7, enabled);
        Koral_driverEnableInterrupts(level);
        waitExpired("transmit process start");
        return -1;
    }
    txStopped = 0;
    // Only the device's own bit is lifted. In polled mode another bit stays set, and the test
    // further down then leaves the channels asleep.
    txBlocked &= ~txBlockedByDevice;
    lateCollCnt = 0;
    // Works off by hand what came up while the chip's interrupt was masked.
    irq();
    setCsr(CSR7, enabled);
    Koral_driverEnableInterrupts(level);
    if (!txBlocked)
        wakeIfWaiting();
    return 0;
}

int TulipDevice::stopRx() {
    setCsr(CSR6, csr(CSR6) & ~SR);
    if (!waitChip([&] { return rxStopped || !(csr(CSR5) & receiveState); })) {
        waitExpired("receive process stop");
        return -1;
    }
    rxStopped = 1;
    return 0;
}

int TulipDevice::startRx() {
    if (failed)
        return -1;
    // Cleared before the receiver is enabled, so a stop reported from then on is not wiped out.
    rxStopped = 0;
    rxCrcCnt = 0;
    setCsr(CSR6, csr(CSR6) | SR);
    if (!waitChip([&] { return (csr(CSR5) & receiveState) != 0; })) {
        waitExpired("receive process start");
        return -1;
    }
    return 0;
}

// The filter travels through the transmit ring. With the transmitter stopped the frame just waits
// for the next start; otherwise the process is stopped around the insertion.
void TulipDevice::reloadAddressFilter() {
    if (failed)
        return;
    if (txStopped) {
        insertSetupFrame();
        return;
    }
    if (stopTx() != 0)
        return;
    insertSetupFrame();
    // Runs even if the setup frame could not be queued, so sending goes on with the filter as it
    // was.
    startTx();
}

// Must be paired with restoreInterrupt: a second call in between would save the zero written here.
// A sharing port leaves the register to the chip's owner.
void TulipDevice::silenceInterrupt() {
    if (sharesChip())
        return;
    savedCsr7 = csr(CSR7);
    setCsr(CSR7, 0);
}

void TulipDevice::restoreInterrupt() {
    if (!sharesChip())
        setCsr(CSR7, savedCsr7);
}

// Sends one frame and waits until the whole ring is empty, so the caller may reuse its memory
// after success. A null buffer only flushes what is queued and answers 0.
int TulipDevice::pollSend(EthPMBuf* buf) {
    unsigned level = Koral_driverDisableInterrupts();
    if (buf) {
        // Only the device's block is tested, because polled mode itself blocks queued sends with
        // another bit.
        if ((txBlocked & txBlockedByDevice) || inFlight() >= tulipTxRingSize) {
            Koral_driverEnableInterrupts(level);
            return -1;
        }
        unsigned slot = slotOf(txIn);
        ++txIn;
        txBuf[slot] = nullptr;  // the caller keeps its frame
        txInfo[slot] = {nullptr, nullptr};
        txRing[slot].length = (uint32_t(buf->len) & txFrameSizeMask) | txFrameLength;
        txRing[slot].buffer1 = phys(buf->data);
        txRing[slot].status = OWN;
        setCsr(CSR1, pollDemand);
    }
    // Frames queued earlier go out first, and the wait bound applies to each slot afresh.
    while (txOut != txIn) {
        const tulip_tx_desc& d = txRing[slotOf(txOut)];
        unsigned polls = 0;
        for (; (d.status & OWN) && polls < polledSendPolls; ++polls)
            twoDelays();
        if (d.status & OWN) {
            Koral_driverEnableInterrupts(level);
            return -1;
        }
        transmitDone(false);
    }
    Koral_driverEnableInterrupts(level);
    return buf ? buf->len : 0;
}

// Interrupts stay off so that an interrupt pass cannot move rxOut meanwhile. No frame gives 0, or
// -1 when the device has blocked transmission.
int TulipDevice::pollReceive(EthPMBuf* buf) {
    unsigned level = Koral_driverDisableInterrupts();
    int result = receive(buf, true);
    Koral_driverEnableInterrupts(level);
    if (result >= 0)
        return result;
    return (txBlocked & txBlockedByDevice) ? -1 : 0;
}

// Gives finished frames back unread. Each freed slot gets OWN, so the loop ends at the first slot
// the chip holds.
void TulipDevice::discardReceived() {
    unsigned level = Koral_driverDisableInterrupts();
    while (!(rxRing[rxOut % tulipRxRingSize].status & OWN))
        freeRxSlot(rxOut % tulipRxRingSize);
    Koral_driverEnableInterrupts(level);
}

void TulipDevice::fillStatus(EthDriverStatus* status) {
    status->stats = stats;
    if (mediaManager)
        mediaManager->getMII_info(&status->mii);
    static_assert(maxStatusPairs <= ethStatusMaxPairs, "room for the pairs");
    ethStatusAddPair(status, "TX_RING_SIZE", tulipTxRingSize);
    ethStatusAddPair(status, "txIn", txIn);
    ethStatusAddPair(status, "txOut", txOut);
    ethStatusAddPair(status, "txBlocked", txBlocked);
    ethStatusAddPair(status, "tulip CSR6", csr(CSR6));
    ethStatusAddPair(status, "bufbytesAvail", pool.bytesAvailable());
}
