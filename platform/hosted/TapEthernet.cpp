/*
 * Runs an Ethernet port over a Linux tap. Sent frames are written to the tap at once or held in
 * transmitPath, and an interrupt pass later completes their ring slots. That pass also reads a
 * bounded number of tap frames, filters them by destination and delivers them directly or through
 * receivePath. A wake source on the tap's descriptor and the paths' due times starts the work,
 * through the interrupt line if the port has one and otherwise by polling. The pollSend and
 * pollReceive calls bypass the impairment paths for their own frames.
 */
#include "platform/hosted/TapEthernet.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "platform/hosted/HostedBoard.h"
#include "platform/hosted/TapDevice.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthUnitEntries.h"

namespace {

constexpr uint32_t minimumFrame = 60;  // the padding a chip adds
constexpr unsigned framesPerPass = 16;  // a receive ring's worth
constexpr unsigned maxSkipped = 64;     // frames for other stations passed over in one read

void* blockAllocate(uint32_t bytes) { return calloc(1, bytes); }

uint64_t portNextDue(void* port) { return static_cast<TapEthernet*>(port)->nextDue(); }
void portWake(void* port) { static_cast<TapEthernet*>(port)->wake(); }

}  // namespace

bool parseMac(const char* text, uint8_t mac[6]) {
    unsigned b[6];
    char tail;
    // The trailing %c catches extra text: "2:0:0:0:0:1" converts six items, "2:0:0:0:0:1x" seven
    // and is refused.
    if (sscanf(text, "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (b[i] > 0xFF)
            return false;
        // Stored as checked, so a failure at a later byte leaves the earlier ones written.
        mac[i] = uint8_t(b[i]);
    }
    return true;
}

EthDeviceKind tapKind = {0, 0, 32, EthDevice::txRingSize, false, blockAllocate, EthUnitTables<tapKind>::table, {}};

TapEthernet::TapEthernet(const char* name, const uint8_t mac[6], int irqLine)
    : EthDevice(tapKind, mac, 0, irqLine) {
    strncpy(ifname, name, sizeof ifname - 1);
}

TapEthernet::~TapEthernet() {
    // The wake source refers to this object and its descriptor, so it goes before either is gone.
    HostedBoard::removeWakeSource(this);
    if (fd >= 0)
        ::close(fd);
    if (drvStatIx >= 0)
        tapKind.drvArray[drvStatIx] = nullptr;
    free(ethBufBase);
}

int TapEthernet::chipInit() {
    const char* why = "";
    fd = tapAttach(ifname, &why);
    if (fd < 0) {
        Koral_driverPrintf("%s: cannot attach to tap %s: %s\n", name_d, ifname, why);
        return -1;
    }
    memset(written, 0, sizeof written);
    // Keyed by this object, so a repeated initialization leaves one wake source, carrying the new
    // descriptor.
    HostedBoard::removeWakeSource(this);
    HostedBoard::addWakeSource({fd, portNextDue, portWake, this});
    return 0;
}

void TapEthernet::impair(const TapImpairmentSettings& settings) {
    // What the old settings hold goes out first: a held transmit frame keeps its slot.
    releaseTransmit(true);
    releaseReceive(true);
    transmitPath.configure(settings, TapDirection::transmit);
    receivePath.configure(settings, TapDirection::receive);
}

void TapEthernet::wake() {
    if (irqNum >= 0)
        HostedBoard::raiseIrq(unsigned(irqNum));
    else
        poll();
}

uint64_t TapEthernet::nextDue() const {
    uint64_t t = transmitPath.nextDue(), r = receivePath.nextDue();
    // Zero means nothing is due, so it must not win the minimum: 0 and 500 give 500, 300 and 500
    // give 300.
    return !t ? r : !r ? t : t < r ? t : r;
}

int TapEthernet::chipStart() {
    txStopped = rxStopped = 0;
    openTransmission();  // the tap's carrier is up while the port holds it
    return 0;
}

int TapEthernet::writeFrame(const uint8_t* data, uint32_t len) {
    uint8_t padded[minimumFrame] = {};
    // Short frames are zero-padded in a local copy, so a 42-byte frame goes out as 60 and the
    // caller's buffer is left alone.
    if (len < minimumFrame) {
        memcpy(padded, data, len);
        data = padded;
        len = minimumFrame;
    }
    return ::write(fd, data, len) == ssize_t(len) ? 0 : -1;
}

// The counter picks the ring slot whose message is sent. Statistics count each copy, but the slot
// is marked written once, even for zero copies, so that a frame the path drops still completes.
void TapEthernet::writeSlot(uint32_t counter, unsigned copies) {
    const NetMsg* msg = txBuf[slotOf(counter)];
    for (unsigned i = 0; i < copies; ++i) {
        if (writeFrame(msg->data, msg->len) == 0)
            ++stats.tx_packets;
        else
            ++stats.tx_errors;
    }
    written[slotOf(counter)] = true;
    if (irqNum >= 0)
        HostedBoard::raiseIrq(unsigned(irqNum));  // the completion's interrupt
}

void TapEthernet::chipTransmit(unsigned, NetMsg*) {
    // txIn has already moved past the new frame. The counter also serves as the path's token, by
    // which a later release finds the slot again.
    uint32_t counter = txIn - 1;  // the frame just queued
    if (!transmitPath.active()) {
        writeSlot(counter, 1);
        return;
    }
    transmitPath.accept(counter, {}, HostedBoard::nowMicroseconds());
    releaseTransmit(false);
}

void TapEthernet::releaseTransmit(bool all) {
    transmitPath.release(HostedBoard::nowMicroseconds(),
                         [this](const TapImpairedPath::Frame& f) { writeSlot(f.token, f.copies); }, all);
}

// Slots complete strictly in ring order. If the frame at counter 5 is held while 6 is written,
// neither completes until 5 is released; then one pass takes both.
void TapEthernet::completeWrittenSlots() {
    bool completed = false;
    while (inFlight() && written[slotOf(txOut)]) {
        // Cleared while txOut still names this slot, or the next frame to use it would look
        // written already.
        written[slotOf(txOut)] = false;
        completed |= completeTxSlot();
    }
    if (completed)
        wakeIfWaiting();
}

void TapEthernet::reloadAddressFilter() {
    groups.clear();
    for (NetUser* u = userList.first(); u; u = u->next) {
        McAddr* rec;
        // The filter field holds the list's head pointer as raw bytes, hence the copy.
        memcpy(&rec, u->mcFilter, sizeof rec);
        // The count bounds the walk even if the list doesn't end.
        for (unsigned n = 0; rec && n < mcAddrPoolSize; rec = rec->next, ++n) {
            std::array<uint8_t, 6> address;
            memcpy(address.data(), rec->addr, address.size());
            groups.push_back(address);
        }
    }
}

bool TapEthernet::acceptsDestination(const uint8_t* frame) const {
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (memcmp(frame, sa_d, sizeof sa_d) == 0 || memcmp(frame, broadcast, sizeof broadcast) == 0)
        return true;
    for (const auto& g : groups)
        if (memcmp(frame, g.data(), g.size()) == 0)
            return true;
    return false;
}

// Returns the bytes copied, or 0 when the tap has nothing or when maxSkipped frames in a row were
// not for this port. The limit keeps a flood of foreign traffic from holding the caller here. A
// frame longer than `room` is cut.
int TapEthernet::readFrame(uint8_t* to, uint32_t room) {
    for (unsigned skipped = 0; skipped < maxSkipped; ++skipped) {
        uint8_t frame[EthFrame::bufferSize];
        ssize_t n = ::read(fd, frame, sizeof frame);
        if (n <= 0)
            return 0;
        if (uint32_t(n) < EthFrame::headerLength || !acceptsDestination(frame))
            continue;
        if (uint32_t(n) < minimumFrame) {
            // Linux's tap hands short frames over unpadded; on a wire they arrive padded.
            memset(frame + n, 0, minimumFrame - uint32_t(n));
            n = minimumFrame;
        }
        uint32_t copied = uint32_t(n) < room ? uint32_t(n) : room;
        memcpy(to, frame, copied);
        return int(copied);
    }
    return 0;
}

void TapEthernet::deliverFrame(const uint8_t* frame, uint32_t len) {
    NetMsg* msg = allocate(0);
    if (!msg) {
        ++stats.rx_dropped;
        return;
    }
    uint32_t room = EthFrame::bufferSize - kind.dataOffset;
    uint32_t copied = len < room ? len : room;
    memcpy(msg->data, frame, copied);
    // The tap supplies no frame checksum, so its length is added to what deliverReceived is told.
    if (deliverReceived(msg, copied + EthFrame::fcsLength))
        ++stats.rx_packets;
}

// Counts frames, not copies: one frame released twice counts as 1.
unsigned TapEthernet::releaseReceive(bool all) {
    unsigned released = 0;
    receivePath.release(HostedBoard::nowMicroseconds(), [this, &released](const TapImpairedPath::Frame& f) {
        for (unsigned i = 0; i < f.copies; ++i)
            deliverFrame(f.bytes.data(), uint32_t(f.bytes.size()));
        ++released;
    }, all);
    return released;
}

bool TapEthernet::interruptPass() {
    // Released before the slots are completed, so frames that have just come due complete in this
    // same pass.
    if (transmitPath.holding())
        releaseTransmit(false);
    uint32_t completedBefore = txOut;
    completeWrittenSlots();
    bool worked = txOut != completedBefore;
    // Frames read call for no further pass: one ring's worth per interrupt,
    // the rest wait in the tap for the next one, so a backlog (the process
    // was not scheduled for a while) reaches the handlers and their signals
    // in ring-sized steps, as frames from a wire would, not all at once.
    for (unsigned i = 0; i < framesPerPass; ++i) {
        uint8_t frame[EthFrame::bufferSize];
        int n = readFrame(frame, sizeof frame);
        if (n == 0)
            break;
        if (receivePath.active())
            receivePath.accept(0, std::vector<uint8_t>(frame, frame + n), HostedBoard::nowMicroseconds());
        else
            deliverFrame(frame, uint32_t(n));
    }
    if (receivePath.holding())
        worked |= releaseReceive(false) > 0;
    return worked;
}

void TapEthernet::interruptStorm() { Koral_driverPrintf("%s: current ints: frames keep arriving\n", name_d); }

void TapEthernet::poll() {
    if (fd >= 0 && !quiet)
        irq();
}

int TapEthernet::pollSend(EthPMBuf* buf) {
    if (txBlocked & txBlockedByDevice)
        return -1;
    // Polled sending waits for no interrupt: held frames go out now, then every slot in flight is
    // completed here, so the polled frame follows all queued ones. A null buffer does just this
    // draining.
    releaseTransmit(true);
    while (inFlight()) {
        written[slotOf(txOut)] = false;
        completeTxSlot();
    }
    if (!buf)
        return 0;
    return writeFrame(buf->data, uint32_t(buf->len)) == 0 ? buf->len : -1;
}

int TapEthernet::pollReceive(EthPMBuf* buf) {
    uint8_t frame[EthFrame::bufferSize];
    int n = readFrame(frame, sizeof frame);
    if (n == 0)
        return (txBlocked & txBlockedByDevice) ? -1 : 0;
    // Without a buffer the frame is still consumed, and its full length is returned.
    if (!buf || !buf->data)
        return n;
    int copied = buf->len < n ? buf->len : n;
    memcpy(buf->data, frame, copied);
    return copied;
}

// Reads through the address filter straight into a scratch buffer, so these frames reach neither
// receivePath nor the statistics.
void TapEthernet::discardReceived() {
    uint8_t frame[EthFrame::bufferSize];
    while (readFrame(frame, sizeof frame) > 0)
        ;
}

void TapEthernet::fillStatus(EthDriverStatus* status) {
    status->stats = stats;
    ethStatusAddPair(status, "TX_RING_SIZE", txRingSize);
    ethStatusAddPair(status, "txIn", txIn);
    ethStatusAddPair(status, "txOut", txOut);
    ethStatusAddPair(status, "txBlocked", txBlocked);
    ethStatusAddPair(status, "bufbytesAvail", pool.bytesAvailable());
}
