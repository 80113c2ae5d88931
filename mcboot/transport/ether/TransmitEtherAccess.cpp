/*
 * Moves protocol frames between the Ethernet ports and the multicast engine. connect opens the
 * ports and builds the table and queue that the other calls work on; disconnect takes them down.
 * Incoming buffers pass from rxHandler through the queue to rxSigHandler, which notes the sender's
 * address and reports the payload through the shell; send then uses that address as its
 * destination. A finished send comes back through txHandler and txSigHandler, with frameSent
 * marking a completion still to be reported. Both receive handlers touch the queue with interrupts
 * disabled.
 */
#include "mcboot/transport/ether/TransmitEtherAccess.h"
#include <string.h>
#include "mcboot/codec/VexMulticastFrame.h"
#include "mcboot/transport/ether/MultiCastBootEthernetDriver.h"
#include "prom/driverapi/CNumber.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"

using Access = TransmitEtherAccess;
using Shell = MultiCastBootEthernetDriver;
using Driver = MultiCastBootProtocolDriver;

const TransportTexts Access::texts = {
    "MultiCastBootEthernetDriver",
    "ownerId may not be zero for MultiCastBootEthernetDriver.\n",
    nullptr,
    nullptr,
};

int Access::numberOfInt;
Access::InterfaceTableEntry* Access::interfaceTable;
int Access::frameSent;
int Access::thiz;
int Access::inFlight;
EtherBuffQueue* Access::ethBuffQue;
alignas(4) char Access::alignedFrame[Access::frameSizeOfInterface];

namespace {
const uint8_t groupAddress[6] = {0x01, 0x00, 0x5B, 0x00, 0x00, 0x37};
constexpr int maxPorts = 16;

// The port number itself travels in the pointer, so a callback argument needs no memory that must
// outlive the call.
void* argumentOf(int interface) { return reinterpret_cast<void*>(static_cast<intptr_t>(interface)); }
int interfaceOf(void* argument) { return static_cast<int>(reinterpret_cast<intptr_t>(argument)); }

bool empty(const uint8_t address[6]) {
    for (int i = 0; i < 6; ++i)
        if (address[i])
            return false;
    return true;
}

}  // namespace

// A port that could not be opened keeps its table place with a negative ethDrvRef, so an index
// stays equal to the number in the port's name; this check leaves such ports out.
bool Access::usable(int interface) {
    return interfaceTable && interface >= 0 && interface < numberOfInt && interfaceTable[interface].ethDrvRef >= 0;
}

int Access::connect(int& noOfInterfaces) {
    thiz = 1;
    frameSent = 0;
    inFlight = 0;
    ethBuffQue = new EtherBuffQueue;
    int count = 0;
    char name[12];
    // Counting stops at the first missing name: with eth0, eth1 and eth3 present, count is 2 and
    // eth3 is not used.
    while (count < maxPorts) {
        formatStringArgs(name, sizeof name, "eth%d", count);
        if (!Koral_driverLookup(name))
            break;
        ++count;
    }
    // From the driver heap: the ports hand out the channel's address as its
    // handle, which must read as a positive integer.
    interfaceTable = count ? static_cast<InterfaceTableEntry*>(Koral_driverAllocate(count * sizeof(InterfaceTableEntry)))
                           : nullptr;
    // Finding no port is not a failure: with count 0 the table stays null, the queue is kept and
    // connect returns 0.
    if (!ethBuffQue || !ethBuffQue->usable() || (count && !interfaceTable)) {
        delete ethBuffQue;
        ethBuffQue = nullptr;
        Koral_driverDeallocate(interfaceTable);
        interfaceTable = nullptr;
        thiz = 0;
        noOfInterfaces = numberOfInt = 0;
        return -1;
    }
    noOfInterfaces = numberOfInt = count;
    for (int k = 0; k < count; ++k) {
        InterfaceTableEntry& e = interfaceTable[k];
        memset(&e, 0, sizeof e);
        formatStringArgs(name, sizeof name, "eth%d", k);
        e.ethDriver = Koral_driverLookup(name);
        e.netUser.rxHandler = rxHandler;
        e.netUser.txHandler = txHandler;
        e.netUser.userRef = argumentOf(k);
        // The type is stored with its bytes swapped, 0x0809 becoming 0x0908, which a little-endian
        // processor lays out in network order.
        e.netUser.proto = static_cast<uint16_t>(etherType >> 8 | (etherType & 0xFF) << 8);
        memcpy(e.McAddr, groupAddress, sizeof e.McAddr);
        e.frameSize = frameSizeOfInterface;
        e.ethDrvRef = e.ethDriver && e.ethDriver->open ? e.ethDriver->open(0, nullptr, nullptr, &e.netUser) : -1;
        // The memset cleared both pointers, so they are set here only if open filled them in. A
        // port lacking either cannot send and is closed again.
        if (e.ethDrvRef >= 0 && (!e.netUser.allocate || !e.netUser.sendMsg)) {
            if (e.ethDriver->close)
                e.ethDriver->close(e.ethDrvRef);
            e.ethDrvRef = -1;
        }
        if (e.ethDrvRef >= 0 && e.netUser.updateMC_filter)
            e.netUser.updateMC_filter(&e.netUser, 1, e.McAddr);
    }
    return 0;
}

void Access::rxHandler(NetMsg* msg, void* userRef) {
    if (!msg)
        return;
    unsigned level = Koral_driverDisableInterrupts();
    // Must be read in the same locked section as the enqueue: only the buffer that ends an empty
    // queue raises a signal, and later ones rely on the run already due.
    bool wasEmpty = ethBuffQue && ethBuffQue->isEmpty();
    bool queued = ethBuffQue && ethBuffQue->enQueue(msg, interfaceOf(userRef));
    Koral_driverEnableInterrupts(level);
    // A buffer that found no place, or no queue at all, is dropped by giving it straight back to
    // its driver.
    if (!queued) {
        if (msg->deallocate)
            msg->deallocate(msg);
        return;
    }
    if (wasEmpty)
        Koral_driverSendSignal(rxSigHandler, userRef);
}

void Access::rxSigHandler(void*) {
    if (!thiz || !ethBuffQue)
        return;
    for (int n = 0; n < signalRun; ++n) {
        unsigned level = Koral_driverDisableInterrupts();
        int interface = 0;
        NetMsg* msg = ethBuffQue->deQueue(interface);
        // Taken under the same lock as the dequeue. When it is true, the next arrival sees an
        // empty queue and sends its own signal, so this run can end without stranding a buffer.
        bool emptied = ethBuffQue->isEmpty();
        Koral_driverEnableInterrupts(level);
        if (!msg)
            return;
        // With the 14-byte header, a 60-byte buffer holds 46 payload bytes; one shorter than the
        // header counts as 0.
        int held = msg->len >= EthFrame::headerLength ? static_cast<int>(msg->len - EthFrame::headerLength) : 0;
        char* payload = reinterpret_cast<char*>(msg->data + EthFrame::headerLength);
        if (usable(interface) && held <= frameSizeOfInterface && VexMulticastFrame::holdsWholeFrame(payload, held)) {
            // The engine reads the frame's words in place: a payload behind the
            // 14-byte header that is not 4-byte aligned is read from a copy.
            if (reinterpret_cast<uintptr_t>(payload) & 3) {
                memcpy(alignedFrame, payload, held);
                payload = alignedFrame;
            }
            // Stored before the report, so that an answer sent from within the callback already
            // goes to this frame's sender.
            memcpy(interfaceTable[interface].destAddr, msg->data + EthFrame::addressLength, 6);
            Shell::report(Driver::read, interface, payload);
        }
        if (msg->deallocate)
            msg->deallocate(msg);
        // The report may have led to a disconnect, which clears thiz and the queue pointer, so
        // both are tested again before the next round.
        if (emptied || !thiz || !ethBuffQue)
            return;
    }
    // Ten buffers were handled and more are waiting. Arrivals send no signal while the queue is
    // not empty, so this run has to schedule its successor.
    if (!ethBuffQue->isEmpty())
        Koral_driverSendSignal(rxSigHandler, nullptr);
}

void Access::txHandler(void* userRef, NetMsg* msg) {
    if (msg && msg->deallocate)
        msg->deallocate(msg);
    if (inFlight > 0)
        --inFlight;
    Koral_driverSendSignal(txSigHandler, userRef);
}

void Access::txSigHandler(void* interface) {
    // disconnect clears the mark as well, so a signal still pending at that time reports nothing.
    if (frameSent != 1)
        return;
    // Cleared before the report, so that a send made from within the callback can set the mark
    // anew.
    frameSent = 0;
    Shell::report(Driver::write, interfaceOf(interface), nullptr);
}

int Access::send(const void* data, int size, int interface) {
    if (!usable(interface) || !data || size < 0 || size > frameSizeOfInterface)
        return -1;
    InterfaceTableEntry& e = interfaceTable[interface];
    if (empty(e.destAddr))
        return -1;  // no frame has come in: nowhere to answer
    unsigned level = Koral_driverDisableInterrupts();
    NetMsg* msg = e.netUser.allocate(EthFrame::headerLength + size);
    if (!msg) {
        Koral_driverEnableInterrupts(level);
        return -1;
    }
    uint8_t* frame = msg->data;
    memcpy(frame, e.destAddr, 6);
    memcpy(frame + 6, e.netUser.ownNetAddr, 6);
    frame[12] = etherType >> 8;
    frame[13] = etherType & 0xFF;
    memcpy(frame + EthFrame::headerLength, data, size);
    uint32_t length = EthFrame::headerLength + size;
    if (length < minimumFrame) {
        memset(frame + length, 0, minimumFrame - length);
        length = minimumFrame;
    }
    msg->len = length;
    msg->userDataLen = length - EthFrame::headerLength;
    // Mark and count are set before sendMsg, so a completion during that call finds them in place.
    // If it fails, previous restores the mark an earlier send may still need for its report.
    int previous = frameSent;
    frameSent = 1;
    ++inFlight;
    int result = e.netUser.sendMsg(&e.netUser, msg);
    if (result < 0) {
        --inFlight;
        frameSent = previous;
        if (msg->deallocate)
            msg->deallocate(msg);
    }
    Koral_driverEnableInterrupts(level);
    return result < 0 ? -1 : 0;
}

// A byte may have one or two digits, so 1:0:5B:0:0:37 is accepted too. After the sixth byte the
// text must end, by length or by a zero character. On failure, address may already be partly
// written.
bool Access::eth_addr(const char* text, unsigned length, uint8_t address[6]) {
    if (!text)
        return false;
    unsigned end = length < 32 ? length : 32;
    unsigned at = 0;
    for (int b = 0; b < 6; ++b) {
        if (b > 0) {
            if (at >= end || text[at] != ':')
                return false;
            ++at;
        }
        int value = 0, digits = 0;
        while (at < end && digits < 2 && hexDigitValue(text[at]) >= 0) {
            value = value * 16 + hexDigitValue(text[at++]);
            ++digits;
        }
        if (!digits)
            return false;
        address[b] = static_cast<uint8_t>(value);
    }
    return at == end || text[at] == 0;
}

// Returns 1 if an open port owns the address; text that cannot be parsed counts as no match, not
// as an error.
int Access::compareNetworkAddress(unsigned length, char* address) {
    uint8_t wanted[6];
    if (!eth_addr(address, length, wanted))
        return 0;
    for (int k = 0; k < numberOfInt; ++k)
        if (usable(k) && memcmp(interfaceTable[k].netUser.ownNetAddr, wanted, 6) == 0)
            return 1;
    return 0;
}

int Access::activeInterface(int) { return 0; }

int Access::getFrameSize(int interface, int& size) {
    // Before connect, or for an unknown port, the constant stands in, so the caller always gets a
    // size.
    size = interfaceTable && interface >= 0 && interface < numberOfInt ? interfaceTable[interface].frameSize
                                                                        : frameSizeOfInterface;
    return 0;
}

int Access::disconnect(int) {
    // Cleared first, so that an rxSigHandler run from here on returns without touching the table
    // or queue.
    thiz = 0;
    frameSent = 0;
    for (int k = 0; k < numberOfInt && interfaceTable; ++k) {
        InterfaceTableEntry& e = interfaceTable[k];
        if (e.ethDrvRef < 0)
            continue;
        if (e.netUser.updateMC_filter)
            e.netUser.updateMC_filter(&e.netUser, -1, nullptr);
        if (e.ethDriver->close)
            e.ethDriver->close(e.ethDrvRef);
        e.ethDrvRef = -1;
    }
    // The pointer is detached under the lock and the queue deleted afterwards: an rxHandler call
    // in between finds no queue and gives its buffer back.
    unsigned level = Koral_driverDisableInterrupts();
    EtherBuffQueue* queue = ethBuffQue;
    ethBuffQue = nullptr;
    Koral_driverEnableInterrupts(level);
    delete queue;
    Koral_driverDeallocate(interfaceTable);
    interfaceTable = nullptr;
    numberOfInt = 0;
    return 0;
}

// Resets the variables here and in the shell, but closes no port and frees no memory.
void Access::restoreLoadValues() {
    numberOfInt = 0;
    interfaceTable = nullptr;
    frameSent = 0;
    thiz = 0;
    inFlight = 0;
    ethBuffQue = nullptr;
    Shell::restoreLoadValues();
}
