/*
 * Runs the Ethernet chip through its I/O registers and through descriptor rings in memory, which
 * the chip reads and writes by itself. Outgoing frames use txRing, with txIn and txOut as running
 * counts that slotOf turns into slots; received frames use one ring of frame descriptors and one
 * of buffer descriptors. chipInit builds the rings, chipStart loads the bases and configures the
 * chip, and startTx and startRx set its two units going. The interrupt and polled paths work on
 * the same rings, so the polled calls disable interrupts first.
 */
#include "prom/ether/eepro/EeproDevice.h"
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthTrapLine.h"
#include "prom/ether/EthUnitEntries.h"
#include "prom/ether/McAddr.h"
#include "prom/ether/eepro/EeproMedia.h"
#include "prom/ether/eepro/EeproRegisters.h"
#include "prom/ether/eepro/EeproSetup.h"
#include "prom/driverapi/Format.h"
#include "prom/kernel/PortIo.h"

using namespace Eepro;
using namespace EeproDesc;

// The kind and its unit entries refer to each other: the tables are instantiated on this object,
// and their functions look the devices up in it.
EthDeviceKind eeproKind = {0x8086, 0x1229, 34, EthDevice::txRingSize - 1, false, eeproSetup::physAllocate,
                           EthUnitTables<eeproKind>::table, {}};

namespace {
constexpr uint32_t smallestFrameWithFcs = EthFrame::headerLength + EthFrame::fcsLength;  // 18
// 1556 - 34 = 1522 bytes, compared with the frame length without FCS.
constexpr uint32_t rxRoom = EthFrame::bufferSize - 34;
constexpr uint16_t edgeLevelMaster = 0x4D0, edgeLevelSlave = 0x4D1;
constexpr unsigned mcHeaderBytes = 10;  // status, cmd, link, byte count

// Addresses given to the chip are the program's own pointers, so memory must be mapped one to one
// and lie below 4 GB.
inline uint32_t phys(const void* p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }
template <typename T>
inline T* virt(uint32_t a) {
    return reinterpret_cast<T*>(uintptr_t(a));
}
inline void twoDelays() {
    ioDelay();
    ioDelay();
}
// A command block at a buffer's data rounded up to 8 bytes.
inline uint8_t* blockIn(NetMsg* msg) {
    // Data at 0x1022 gives (0x1022 + 7) & ~7 = 0x1028. Up to 7 bytes of the buffer are lost, which
    // a caller filling the block must allow for.
    return virt<uint8_t>((phys(msg->data) + 7) & ~7u);
}
}  // namespace

eeproDevice::eeproDevice(uint32_t ioaddr, uint16_t id, const uint8_t mac[6], int irq)
    : EthDevice(eeproKind, mac, ioaddr, irq), device_id_d(id) {
    memset(rfds, 0, sizeof rfds);
    memset(rbds, 0, sizeof rbds);
    memset(txRing, 0, sizeof txRing);
#ifndef PROM_VARIANT_MINBOOT
    if (!published)
        return;
    // The 7 spare bytes let the area move up to an 8-byte boundary and still hold the dump: 0x2004
    // becomes 0x2008. A null allocation leaves dump null, and the statistics methods then do
    // nothing.
    uint32_t area = phys(kind.physAllocate(dumpBytes + 7));
    if (area & 7) {
        Koral_driverPrintf("Double-word aligned statisticsCounters: %08x -> %08x\n", area, (area + 7) & ~7u);
        area = (area + 7) & ~7u;
    }
    dump = virt<uint32_t>(area);
#endif
}

uint16_t eeproDevice::scb16(uint16_t reg) const { return inw(uint16_t(ioaddr_d + reg)); }
void eeproDevice::setScb16(uint16_t reg, uint16_t value) const { outw(uint16_t(ioaddr_d + reg), value); }
uint32_t eeproDevice::scb32(uint16_t reg) const { return inl(uint16_t(ioaddr_d + reg)); }
void eeproDevice::setScb32(uint16_t reg, uint32_t value) const { outl(uint16_t(ioaddr_d + reg), value); }

// The fallback spares callers a null check; chipInit asks eeproSetup directly, because it has to
// tell an unknown chip apart.
const char* eeproDevice::chipName() const {
    const char* name = eeproSetup::chip_name(device_id_d);
    return name ? name : "unknown";
}

// The chip clears the command byte when it has accepted a command, and one written earlier could
// overwrite it. The wait is bounded, so a dead chip costs time but does not hang the caller.
int eeproDevice::wait_cmdDone() {
    for (unsigned polls = 0; polls < cmdAcceptPolls; ++polls)
        if ((inb(uint16_t(ioaddr_d + SCB_Cmd)) & 0xFF) == 0)
            return 0;
    // The next command is written all the same.
    Koral_driverPrintf("%s: chip did not take its last command\n", name_d);
    return -1;
}

// Starts the command unit on a single block and polls the block's status word for the complete
// bit. The caller must have cleared that word, since an old complete bit would end the wait at
// once, and the command unit must not be busy with the transmit ring.
bool eeproDevice::runCommand(void* block, const char* what) {
    auto* status = static_cast<volatile uint16_t*>(block);
    wait_cmdDone();
    // The start command takes its address from this register, so the pointer has to be written
    // first.
    setScb32(SCB_Pointer, phys(block));
    setScb16(SCB_Cmd, cuStart);
    for (unsigned polls = 0; polls < cmdCompletePolls; ++polls) {
        if (*status & C)
            return true;
        ioDelay();
    }
    // One more look after the last delay, so a command finishing during it is not reported as
    // failed.
    if (*status & C)
        return true;
    Koral_driverPrintf("%s: %s command did not complete\n", name_d, what);
    return false;
}

// Closes both receive rings and the transmit ring into circles and empties the transmit slots. The
// receive rings carry an end mark on their last descriptor, which keeps the chip from running on
// into descriptors not yet handled.
void eeproDevice::initRing() {
    txIn = txOut = 0;
    for (unsigned i = 0; i < rxRingSize; ++i) {
        eepro_rbd& b = rbds[i];
        NetMsg* msg = pool.allocate();
        b.privPtr = msg;
        b.buf_ptr = msg ? phys(msg->data) : 0;
        b.actualCount = 0;
        b.size = i + 1 == rxRingSize ? rbdSizeLast : rbdSize;
        b.next = phys(&rbds[(i + 1) % rxRingSize]);
        eepro_rfd& f = rfds[i];
        f.status = 0;
        f.cmd = i + 1 == rxRingSize ? rfdCmdLast : rfdCmd;
        f.next = phys(&rfds[(i + 1) % rxRingSize]);
        // Frame descriptors start without a buffer; startRx gives the first one the head of the
        // buffer ring.
        f.rbd_ptr = noLink;
        f.count = 0;
        f.sizeofRfd = 0;
    }
    firstRbd = &rbds[0];
    lastRbd = &rbds[rxRingSize - 1];
    firstRfd = &rfds[0];
    lastRfd = &rfds[rxRingSize - 1];
    for (unsigned i = 0; i < txRingSize; ++i) {
        txRing[i].status = 0;
        txRing[i].next = phys(&txRing[(i + 1) % txRingSize]);
        // The block points at its own buf_ptr and buf_size pair, so no separate buffer descriptor
        // is needed.
        txRing[i].bfd_ptr = phys(&txRing[i].buf_ptr);
        txBuf[i] = nullptr;
        txInfo[i] = {nullptr, nullptr};
    }
}

int eeproDevice::chipInit() {
    // The reset comes before the rings are rebuilt, so the chip is no longer working on them.
    setScb32(SCB_Port, portSoftwareReset);
    twoDelays();
    if (failed)
        setScb16(SCB_Cmd, interruptMask);  // a port given up stays quiet
    threshold = threshStart;
    initRing();
    if (!eeproSetup::chip_name(device_id_d)) {
        Koral_driverPrintf("%s: Unknown Intel PCI ethernet chip type %4.4x detected: not configured.\n", name_d,
                           device_id_d);
        return -1;
    }
    return 0;
}

// Runs the configuration and then the station address command, both built in one borrowed buffer.
// A block is status, command and link (2 + 2 + 4 bytes) followed by its data at byte 8. The
// address is sent only if the configuration completed.
int eeproDevice::configure() {
    NetMsg* msg = pool.allocate();
    if (!msg) {
        Koral_driverPrintf("%s: no buffer for the configure command\n", name_d);
        return -1;
    }
    uint8_t* block = blockIn(msg);
    // Covers the 8 header bytes and the 22 configuration bytes, and clears the status that
    // runCommand polls.
    memset(block, 0, 32);
    // EL marks the end of the command list, so the chip stops after this block instead of
    // following the link.
    uint16_t cmd = EL | cmdConfigure;
    uint32_t link = noLink;
    memcpy(block + 2, &cmd, 2);
    memcpy(block + 4, &link, 4);
    memcpy(block + 8, configuration, configureBytes);
    int result = runCommand(block, "configure") ? 0 : -1;
    if (result == 0) {
        // Removes the complete bit of the first command; otherwise the wait for the second would
        // end before it had run.
        memset(block, 0, 8);
        cmd = EL | cmdIaSetup;
        memcpy(block + 2, &cmd, 2);
        memcpy(block + 4, &link, 4);
        memcpy(block + 8, sa_d, sizeof sa_d);
        result = runCommand(block, "address setup") ? 0 : -1;
    }
    pool.deallocate(msg);
    return result;
}

// Brings the chip from reset to configured. Both units are left marked as stopped before the media
// manager is restarted, and the result is that of configure.
int eeproDevice::chipStart() {
    if (irqNum < 0 || irqNum >= int(interruptLineCount)) {
        Koral_driverPrintf("%s: no interrupt line\n", name_d);
        return -1;
    }
    // The real handler stays off the line while the chip is reset and configured.
    attachInterrupt(false);
    setScb32(SCB_Port, portSoftwareReset);
    twoDelays();
    unsigned level = Koral_driverDisableInterrupts();
    // With both bases loaded as zero, the addresses in the descriptors are absolute, which is what
    // phys delivers.
    setScb32(SCB_Pointer, 0);
    wait_cmdDone();
    setScb16(SCB_Cmd, cuLoadBaseMasked);
    wait_cmdDone();
    setScb16(SCB_Cmd, ruLoadBaseMasked);
    if (dump) {
        // The earlier command must be accepted before the pointer register changes, as it may
        // still be reading the zero base.
        wait_cmdDone();
        setScb32(SCB_Pointer, phys(dump));
        setScb16(SCB_Cmd, cuLoadDumpAddress);
    }
    int result = configure();
    rxStopped = txStopped = 1;
    // Sends must not reach the ring before startTx has given the command unit a block to resume
    // from.
    txBlocked |= txBlockedByDevice;
    if (result == 0 && mediaManager) {
        mediaManager->restart();
        eventbits = mediaManager->eventBits;
    }
    attachInterrupt(true);
    Koral_driverEnableInterrupts(level);
    return result;
}

// The data is described by the block's buffer entry, so count holds no length. The S bit in the
// command makes the chip suspend after this frame, ready for the next one to be added.
void eeproDevice::fillTxBlock(unsigned slot, uint32_t data, uint32_t len) {
    eepro_tx_desc& b = txRing[slot];
    b.count = txNoData;
    b.thresh = threshold;
    b.tbdNum = 1;
    b.buf_ptr = data;
    b.buf_size = len;
    b.status = 0;
    b.cmd = cmdTransmit;
}

// The chip is suspended, or about to be, at the block before this one. Clearing that block's S bit
// lets it go on into the new block, which must therefore be complete by now; the resume command
// covers a chip already suspended. For slot 0 the mask gives the last slot, which needs a ring
// size that is a power of two.
void eeproDevice::resumeAfter(unsigned slot) {
    wait_cmdDone();
    txRing[(slot - 1) & (txRingSize - 1)].cmd &= uint16_t(~S);
    setScb16(SCB_Cmd, cuResume);
}

void eeproDevice::chipTransmit(unsigned slot, NetMsg* msg) {
    fillTxBlock(slot, phys(msg->data), msg->len);
    resumeAfter(slot);
}

// Frees finished slots from the oldest on and stops at the first one the chip has not completed,
// so slots are released in sending order.
void eeproDevice::transmitDone() {
    bool completed = false;
    while (txOut != txIn && (txRing[slotOf(txOut)].status & C)) {
        eepro_tx_desc& b = txRing[slotOf(txOut)];
        uint16_t status = b.status;
        // A complete bit left here would make the slot look finished when it is used again.
        b.status = 0;
        completeTxSlot();
        completed = true;
#ifndef PROM_VARIANT_MINBOOT
        if (status & U) {
            // Each underrun raises the threshold for blocks filled later: 0x40, 0x80, 0xC0. At
            // 0xC0 it stops, because a further step would overflow the byte to 0.
            if (threshold <= threshLastRaise) {
                threshold = uint8_t(threshold + threshStep);
                Koral_driverPrintf("%s: raisin TxThreshold to %x\n", name_d, threshold);
            } else {
                Koral_driverPrintf("%s: tx error, TxThreshold is max\n", name_d);
            }
        }
#else
        (void)status;
#endif
    }
    // Waiting channels are woken once, after the finished slots are free, so they find as much
    // room as possible.
    if (completed)
        wakeIfWaiting();
}

// Moves the first buffer descriptor to the end of the ring. It is marked as last before the old
// end mark is removed, so the chip finds an end at each moment. The count is cleared here, so a
// caller must have read it.
void eeproDevice::recycleRbd(eepro_rbd* rbd) {
    firstRbd = virt<eepro_rbd>(rbd->next);
    rbd->actualCount = 0;
    rbd->size = rbdSizeLast;
    lastRbd->next = phys(rbd);
    lastRbd->size = rbdSize;
    lastRbd = rbd;
}

void eeproDevice::recycleRfd(eepro_rfd* rfd) {
    firstRfd = virt<eepro_rfd>(rfd->next);
    rfd->status = 0;
    rfd->cmd = rfdCmdLast;
    // startRx may have stored a buffer address here, which must not survive into the descriptor's
    // next use.
    rfd->rbd_ptr = noLink;
    lastRfd->next = phys(rfd);
    lastRfd->cmd = rfdCmd;
    lastRfd = rfd;
}

// Swaps the filled message for an empty one and passes the filled one on. The replacement is taken
// first: without one the frame is dropped and the old buffer stays, so the ring does not lose a
// buffer.
void eeproDevice::handReceived(eepro_rbd* rbd) {
    NetMsg* replacement = pool.allocate();
    if (!replacement) {
#ifdef PROM_VARIANT_MINBOOT
        Koral_driverPrintf("did not get a buffer\n");
#endif
        ++stats.rx_dropped;
        return;
    }
    NetMsg* msg = rbd->privPtr;
    if (phys(msg->data) != rbd->buf_ptr)
        Koral_driverPrintf("%s: DMA slot gruuked\n", name_d);
    markUnwritten(replacement);
    rbd->privPtr = replacement;
    rbd->buf_ptr = phys(replacement->data);
    // The length still includes the FCS, and it is read before the caller recycles the descriptor,
    // which clears it.
    deliverReceived(msg, rbd->actualCount & rbdCountMask);
}

// Works through completed frames, at most one ring's worth in a call. Interrupt mode hands them on
// and returns -1; polled mode returns the length of the first frame copied, or discards what it
// finds when there is no place to copy to.
int eeproDevice::receive(EthPMBuf* copy, bool polled) {
    for (unsigned frames = 0; (firstRfd->status & C) && frames < rxRingSize; ++frames) {
        eepro_rfd* rfd = firstRfd;
        eepro_rbd* rbd = firstRbd;
        int taken = -1;
        uint16_t count = rbd->actualCount;
        if (!(count & rbdF)) {
            // Completed without data: only the frame descriptor is recycled.
        } else if (!(count & rbdEOF)) {
            // A frame spread over several buffers is discarded whole: its buffers are recycled up
            // to the one with the end-of-frame bit, and its single frame descriptor follows after
            // the branch.
            bool last = false;
            for (unsigned n = 0; !last && n < rxRingSize && (firstRbd->actualCount & rbdF); ++n) {
                last = (firstRbd->actualCount & rbdEOF) != 0;
                if (polled) {
                    Koral_driverPrintf("%s: rx message caused buffer split\n", name_d);
                } else {
                    Koral_driverPrintf("rxIrq:: bad bad, multibuffer message\n");
                    ++stats.rx_errors;
                }
                recycleRbd(firstRbd);
            }
        } else {
            uint32_t withFcs = count & rbdCountMask;
            // The lower limit is tested first, so the unsigned subtraction cannot wrap. A count of
            // 64 passes and means 60 bytes of frame.
            if (withFcs < smallestFrameWithFcs || withFcs - EthFrame::fcsLength > rxRoom) {
                // No header to dispatch on, or more than the buffer holds: dropped, the buffer stays.
                Koral_driverPrintf("%s, weird rx pktLen = %d\n", name_d, int(withFcs) - int(EthFrame::fcsLength));
                ++stats.rx_errors;
                ++stats.rx_length_errors;
            } else if (!polled) {
                handReceived(rbd);
            } else if (copy && copy->data) {
                taken = int(withFcs - EthFrame::fcsLength);
                // A frame longer than the caller's room is cut to it, and a negative room counts
                // as none.
                if (copy->len < taken)
                    taken = copy->len < 0 ? 0 : copy->len;
                // The copy has to be made before recycling, which gives the buffer back to the
                // chip.
                memcpy(copy->data, rbd->privPtr->data, size_t(taken));
            }
            recycleRbd(rbd);
        }
        recycleRfd(rfd);
        if (taken >= 0)
            return taken;
    }
    return -1;
}

// Handles the causes seen in one read of the status register. False means this chip had none,
// which is normal on a shared line.
bool eeproDevice::interruptPass() {
    uint16_t status = scb16(SCB_Status);
    // Writing the bits back acknowledges them. This happens before the work, so an event arriving
    // meanwhile raises a new cause instead of being cleared unseen.
    setScb16(SCB_Status, status);
    if (!(status & statCauses))
        return false;
    if (status & statCNA)
        transmitDone();
    if (status & statFR)
        receive(nullptr, false);
    // Out of buffer descriptors, or of frame descriptors (frames completed
    // without buffers use those up first): the receive unit is restarted.
    uint16_t ruState = status & ruStateMask;
    // Completed frames were taken above, before the receive unit is restarted.
    if ((status & statRNR) && (ruState == ruNoResourcesNoRbds || ruState == ruNoResources))
        recoverMe();
    if ((status & eventbits) && mediaManager)
        mediaManager->irqEvent(status);
    lastStatus = status;
    return true;
}

void eeproDevice::interruptStorm() {
    Koral_driverPrintf("%s: spending to much time in irq loop, leaving\n", name_d);
    Koral_driverPrintf("%s: current ints %x\n", name_d, lastStatus);
}

void eeproDevice::irqHandler(void* dev) { static_cast<eeproDevice*>(dev)->irq(); }

// Blocks new sends first, so the ring can only drain, then waits a limited time for it. Frames
// still in the ring give -1 and stay there until startTx releases their slots.
int eeproDevice::stopTx() {
    txBlocked |= txBlockedByDevice;
#ifndef PROM_VARIANT_MINBOOT
    if (inFlight()) {
        Koral_driverPrintf("%s: stopTx, txIn,txOut(%d,%d)\n", name_d, int(txIn), int(txOut));
        Koral_driverPrintf("ELRC1=%x,ELRC2=%x\n", inb(edgeLevelSlave), inb(edgeLevelMaster));
    }
#endif
    // The interrupt handler drains the ring; completed blocks are also taken here.
    for (unsigned polls = 0; inFlight() && polls < cmdCompletePolls; ++polls) {
        // Interrupts are disabled for one pass at a time, which lets the handler run between
        // polls.
        unsigned level = Koral_driverDisableInterrupts();
        transmitDone();
        Koral_driverEnableInterrupts(level);
        if (inFlight())
            ioDelay();
    }
    txStopped = 1;
    if (inFlight()) {
        Koral_driverPrintf("%s: stopTx: %d frames not sent\n", name_d, int(inFlight()));
        return -1;
    }
    return 0;
}

// Starts the command unit on an empty command that suspends. resumeAfter needs such a block in
// front of the first frame, since it works by clearing the S bit of the block before.
int eeproDevice::startTx() {
    if (failed)
        return -1;
    unsigned level = Koral_driverDisableInterrupts();
    // Frames left from before the stop are completed without being sent.
    while (txOut != txIn) {
        txRing[slotOf(txOut)].status = 0;
        completeTxSlot();
    }
    unsigned slot = slotOf(txIn);
    txRing[slot].cmd = S | cmdNop;
    txRing[slot].status = 0;
    // The empty command uses a slot like a frame but has no message to give back.
    txBuf[slot] = nullptr;
    txInfo[slot] = {nullptr, nullptr};
    ++txIn;
    wait_cmdDone();
    setScb32(SCB_Pointer, phys(&txRing[slot]));
    setScb16(SCB_Cmd, cuStart);
    txStopped = 0;
    lateCollCnt = 0;
    // Sending opens only after the start command is written, so the first frame finds a block to
    // resume from.
    openTransmission();
    Koral_driverEnableInterrupts(level);
    return 0;
}

// Aborts reception and waits for the receive unit's state bits to read zero. The unit is marked
// stopped even if they do not; the caller learns of it through -1.
int eeproDevice::stopRx() {
    setScb16(SCB_Cmd, ruAbort);
    int result = -1;
    for (unsigned polls = 0; polls < cmdCompletePolls; ++polls) {
        if ((scb16(SCB_Status) & ruStateMask) == 0) {
            result = 0;
            break;
        }
        ioDelay();
    }
    if (result != 0)
        Koral_driverPrintf("%s: receive unit did not stop\n", name_d);
    rxStopped = 1;
    return result;
}

int eeproDevice::startRx() {
    if (failed)
        return -1;
    rxStopped = 0;
    rxCrcCnt = 0;
    firstRfd->status = 0;
    // Just the first frame descriptor gets a buffer address; from there the chip follows the
    // buffer ring's own links.
    firstRfd->rbd_ptr = phys(firstRbd);
    wait_cmdDone();
    setScb32(SCB_Pointer, phys(firstRfd));
    wait_cmdDone();
    setScb16(SCB_Cmd, ruStart);
    return 0;
}

// Collects the multicast addresses of the port's channels into one setup command. That command is
// started on a block outside the transmit ring, so sending is stopped first; startTx then brings
// the command unit back to the ring. If sending was already stopped, it stays so.
void eeproDevice::reloadAddressFilter() {
    if (failed)
        return;
    bool stoppedHere = false;
    if (!txStopped) {
        stopTx();
        stoppedHere = true;
    }
    NetMsg* msg = pool.allocate();
    if (!msg) {
        Koral_driverPrintf("failed to allocate setupFrame\n");
    } else {
        uint8_t* block = blockIn(msg);
        // What is left of the buffer behind the aligned block, less the 10 header bytes. A port's
        // 14 records need 14 * 6 = 84 bytes.
        uint32_t room = uint32_t(msg->data + (EthFrame::bufferSize - kind.dataOffset) - block) - mcHeaderBytes;
        uint16_t bytes = 0;
        for (NetUser* u = userList.first(); u; u = u->next) {
            McAddr* rec;
            // The first word of mcFilter is the head of the channel's record chain, copied out as
            // a pointer.
            memcpy(&rec, u->mcFilter, sizeof rec);
            for (; rec && bytes + EthFrame::addressLength <= room; rec = rec->next) {
                memcpy(block + mcHeaderBytes + bytes, rec->addr, EthFrame::addressLength);
                bytes = uint16_t(bytes + EthFrame::addressLength);
            }
        }
        // With no addresses the command still runs with a byte count of 0, which removes the
        // earlier list from the chip.
        uint16_t status = 0, cmd = EL | cmdMcSetup;
        uint32_t link = noLink;
        memcpy(block, &status, 2);
        memcpy(block + 2, &cmd, 2);
        memcpy(block + 4, &link, 4);
        memcpy(block + 8, &bytes, 2);
        runCommand(block, "multicast setup");
        pool.deallocate(msg);
    }
    if (stoppedHere)
        startTx();
}

#ifdef PROM_VARIANT_MINBOOT
bool eeproDevice::attached() const { return trapInstalled; }

// trapInstalled stays set when serving ends, so attached tells that this method has run, not that
// interrupts reach the port.
void eeproDevice::attachInterrupt(bool real) {
    ethServeLine(unsigned(irqNum), this, real);
    trapInstalled = true;
}
#else
bool eeproDevice::attached() const { return irqHandle != nullptr; }

void eeproDevice::attachInterrupt(bool real) {
    // The new handler is installed before the old one is removed, and the old handle is kept until
    // then.
    void* handle = Koral_driverInstallIrqHandler(real ? irqHandler : dumIrq, this, unsigned(irqNum));
    if (irqHandle)
        Koral_driverUninstallIrqHandler(irqHandle, unsigned(irqNum));
    irqHandle = handle;
}
#endif

void eeproDevice::silenceInterrupt() {
    if (failed)
        setScb16(SCB_Cmd, interruptMask);
    if (attached())
        attachInterrupt(false);
}

void eeproDevice::restoreInterrupt() {
    attachInterrupt(true);
    // Acknowledges causes that piled up while the port was silent.
    setScb16(SCB_Status, statCauses);
}

// Sends a frame and waits until the ring is empty; a null buf just waits for frames already
// queued. Returns the length, or -1 when the port is blocked, the ring is full, a block does not
// complete in time or one ends in an underrun, even if that was an earlier frame.
int eeproDevice::pollSend(EthPMBuf* buf) {
    unsigned level = Koral_driverDisableInterrupts();
    if (buf) {
        if ((txBlocked & txBlockedByDevice) || inFlight() >= kind.maxInFlight) {
            Koral_driverEnableInterrupts(level);
            return -1;
        }
        unsigned slot = slotOf(txIn);
        ++txIn;
        txBuf[slot] = nullptr;  // the caller keeps its frame
        txInfo[slot] = {nullptr, nullptr};
        fillTxBlock(slot, phys(buf->data), uint32_t(buf->len));
        resumeAfter(slot);
    }
    int result = buf ? buf->len : 0;
    while (txOut != txIn) {
        eepro_tx_desc& b = txRing[slotOf(txOut)];
        unsigned polls = 0;
        // The poll limit applies to one block, so the whole wait grows with the number of frames
        // queued.
        for (; !(b.status & C) && polls < polledSendPolls; ++polls)
            twoDelays();
        if (!(b.status & C)) {
            Koral_driverEnableInterrupts(level);
            return -1;
        }
        if (b.status & U)
            result = -1;
        b.status = 0;
        completeTxSlot();
    }
    Koral_driverEnableInterrupts(level);
    return result;
}

int eeproDevice::pollReceive(EthPMBuf* buf) {
    unsigned level = Koral_driverDisableInterrupts();
    // Runs even while the device is blocked, so the ring is emptied although the answer is then
    // -1. Otherwise 0 means no frame.
    int result = receive(buf && buf->data ? buf : nullptr, true);
    Koral_driverEnableInterrupts(level);
    if (txBlocked & txBlockedByDevice)
        return -1;
    return result < 0 ? 0 : result;
}

void eeproDevice::discardReceived() {
    unsigned level = Koral_driverDisableInterrupts();
    receive(nullptr, true);
    Koral_driverEnableInterrupts(level);
}

void eeproDevice::fillStatus(EthDriverStatus* status) {
    if (mediaManager)
        mediaManager->getMII_info(&status->mii);
    static_assert(7 + txRingSize <= ethStatusMaxPairs, "room for the pairs");
    ethStatusAddPair(status, "TX_RING_SIZE", txRingSize);
    ethStatusAddPair(status, "txIn", txIn);
    ethStatusAddPair(status, "txOut", txOut);
    ethStatusAddPair(status, "txBlocked", txBlocked);
    ethStatusAddPair(status, "txStopped", txStopped);
    ethStatusAddPair(status, "bufbytesAvail", pool.bytesAvailable());
    ethStatusAddPair(status, "ScbStat", scb16(SCB_Status));
    // Comparing for inequality keeps the walk right when the running counts wrap around.
    for (uint32_t n = txOut; n != txIn; ++n) {
        char name[16];
        const eepro_tx_desc& b = txRing[slotOf(n)];
        formatStringArgs(name, sizeof name, "cmdstat%d", int(slotOf(n)));
        // Command in the upper half, status in the lower: 0x400C and 0xA000 give 0x400CA000.
        ethStatusAddPair(status, name, uint32_t(b.cmd) << 16 | b.status);
    }
}

// Starts a dump and returns without waiting; a later getStatistics call picks up the result. The
// completion word is cleared first, so an old dump is not taken for the new one.
void eeproDevice::readStatisticsCounters() {
    if (!dump)
        return;
    dump[dumpCompletion] = 0;
    dump[dumpExtraCompletion] = 0;
    wait_cmdDone();
    setScb16(SCB_Cmd, cuDumpReset);
}

// Returns 0 and leaves the record alone until the chip has written its completion value. The dump
// also resets the chip's counters, so its numbers are added to the running totals.
int eeproDevice::getStatistics(EthDriverStatus* status) {
    if (!dump || dump[dumpCompletion] != dumpResetDone)
        return 0;
    const uint32_t* d = dump;
    // Adding as unsigned makes a full counter wrap, where signed overflow would be undefined.
    auto add = [](int32_t& counter, uint32_t n) { counter = int32_t(uint32_t(counter) + n); };
    add(stats.rx_packets, d[9]);
    add(stats.rx_errors, d[10] + d[11] + d[12] + d[13] + d[14] + d[15]);
    add(stats.rx_length_errors, d[15]);
    add(stats.rx_over_errors, d[12]);
    add(stats.rx_crc_errors, d[10]);
    add(stats.rx_frame_errors, d[11]);
    add(stats.rx_fifo_errors, d[13]);
    add(stats.tx_packets, d[0]);
    add(stats.tx_aborted_errors, d[1] + d[5]);
    add(stats.tx_carrier_errors, d[4]);
    add(stats.tx_fifo_errors, d[3]);
    add(stats.tx_window_errors, d[2]);
    add(stats.tx_errors, d[1] + d[2] + d[3] + d[4] + d[5] + d[8]);
    add(stats.collisions, d[8] + d[14]);
    // Marks the dump as used, so a second call does not add the same numbers again.
    dump[dumpCompletion] = 0;
    status->stats = stats;
    return 1;
}
