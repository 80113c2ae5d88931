#include "platform/hosted/TapEthernet.h"
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include "platform/hosted/TapDevice.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthUnitEntries.h"

namespace {

constexpr uint32_t minimumFrame = 60;  // the padding a chip adds
constexpr unsigned framesPerPass = 16;  // a receive ring's worth
constexpr unsigned maxSkipped = 64;     // frames for other stations passed over in one read

void* blockAllocate(uint32_t bytes) { return calloc(1, bytes); }

}  // namespace

EthDeviceKind tapKind = {0, 0, 32, EthDevice::txRingSize, false, blockAllocate, EthUnitTables<tapKind>::table, {}};

TapEthernet::TapEthernet(const char* name, const uint8_t mac[6]) : EthDevice(tapKind, mac, 0, -1) {
    strncpy(ifname, name, sizeof ifname - 1);
}

TapEthernet::~TapEthernet() {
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
    return 0;
}

int TapEthernet::chipStart() {
    txStopped = rxStopped = 0;
    openTransmission();  // the tap's carrier is up while the port holds it
    return 0;
}

int TapEthernet::writeFrame(const uint8_t* data, uint32_t len) {
    uint8_t padded[minimumFrame] = {};
    if (len < minimumFrame) {
        memcpy(padded, data, len);
        data = padded;
        len = minimumFrame;
    }
    return ::write(fd, data, len) == ssize_t(len) ? 0 : -1;
}

void TapEthernet::chipTransmit(unsigned, NetMsg* msg) {
    if (writeFrame(msg->data, msg->len) == 0)
        ++stats.tx_packets;
    else
        ++stats.tx_errors;
    ++sentSlots;
}

bool TapEthernet::acceptsDestination(const uint8_t* frame) const {
    return (frame[0] & 1) || memcmp(frame, sa_d, sizeof sa_d) == 0;  // group addresses, or ours
}

int TapEthernet::readFrame(uint8_t* to, uint32_t room) {
    for (unsigned skipped = 0; skipped < maxSkipped; ++skipped) {
        uint8_t frame[EthFrame::bufferSize];
        ssize_t n = ::read(fd, frame, sizeof frame);
        if (n <= 0)
            return 0;
        if (uint32_t(n) < EthFrame::headerLength || !acceptsDestination(frame))
            continue;
        uint32_t copied = uint32_t(n) < room ? uint32_t(n) : room;
        memcpy(to, frame, copied);
        return int(copied);
    }
    return 0;
}

bool TapEthernet::interruptPass() {
    bool worked = false;
    bool completed = false;
    for (; sentSlots && inFlight(); --sentSlots, worked = true)
        completed |= completeTxSlot();
    sentSlots = 0;
    if (completed)
        wakeIfWaiting();
    for (unsigned i = 0; i < framesPerPass; ++i) {
        NetMsg* msg = allocate(0);
        uint8_t scratch[EthFrame::bufferSize];
        uint8_t* to = msg ? msg->data : scratch;
        int n = readFrame(to, EthFrame::bufferSize - kind.dataOffset);
        if (n == 0) {
            if (msg)
                deallocate(msg);
            break;
        }
        worked = true;
        if (!msg) {
            ++stats.rx_dropped;
            continue;
        }
        if (deliverReceived(msg, uint32_t(n) + EthFrame::fcsLength))
            ++stats.rx_packets;
    }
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
    while (inFlight())
        completeTxSlot();
    sentSlots = 0;
    if (!buf)
        return 0;
    return writeFrame(buf->data, uint32_t(buf->len)) == 0 ? buf->len : -1;
}

int TapEthernet::pollReceive(EthPMBuf* buf) {
    uint8_t frame[EthFrame::bufferSize];
    int n = readFrame(frame, sizeof frame);
    if (n == 0)
        return (txBlocked & txBlockedByDevice) ? -1 : 0;
    if (!buf || !buf->data)
        return n;
    int copied = buf->len < n ? buf->len : n;
    memcpy(buf->data, frame, copied);
    return copied;
}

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
