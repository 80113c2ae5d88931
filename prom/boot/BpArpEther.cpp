/*
 * Turns an ARP request for the frame's BOOTP address into a reply in the same buffer and sends it
 * straight from the receive handler. An answer the driver refuses joins a linked queue, which a
 * posted signal drains later, oldest first. The queue's two ends are changed with interrupts
 * disabled, because the receive handler and the signal both use them. The table of live objects
 * lets a signal that outlasts its object be dropped, and serviceIsActive gates both answering and
 * retrying.
 */
#include "prom/boot/BpArpEther.h"
#include <string.h>
#include "prom/boot/BootpBody.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/NetBytes.h"

namespace {
constexpr uint32_t arpFrameLength = 42;  // the answer reads up to byte 41
constexpr uint32_t arpOffset = 14;
constexpr uint16_t operationRequest = 1, operationReply = 2;
}  // namespace

volatile int BpArpEther::serviceIsActive = 0;
BpArpEther* BpArpEther::live[bpMaxPorts];

BpArpEther::BpArpEther(const char* name, BpFrame* frame) : frameM(frame) {
    for (BpArpEther*& slot : live) {
        if (!slot) {
            slot = this;
            break;
        }
    }
    etherDriverM = Koral_driverLookup(name);
    if (!etherDriverM || !etherDriverM->open)
        return;
    netUserM.proto = netOrder16(BootpWire::arpType);
    netUserM.rxHandler = receive;
    netUserM.userRef = this;
    int handle = etherDriverM->open(ethOpenClient, nullptr, nullptr, &netUserM);
    deviceDescriptorM = bpOpenFailed(handle) ? -1 : handle;
}

BpArpEther::~BpArpEther() {
    // The slot is cleared before anything is freed, so a retry signal still pending fails isLive
    // and does not touch this object.
    for (BpArpEther*& slot : live)
        if (slot == this)
            slot = nullptr;
    if (deviceDescriptorM != -1 && etherDriverM->close)
        etherDriverM->close(deviceDescriptorM);
    unsigned level = Koral_driverDisableInterrupts();
    while (NetMsg* msg = waitingM) {
        waitingM = msg->next;
        msg->deallocate(msg);
    }
    lastWaitingM = nullptr;
    Koral_driverEnableInterrupts(level);
}

bool BpArpEther::isLive(const BpArpEther* handler) {
    for (BpArpEther* slot : live)
        if (slot && slot == handler)
            return true;
    return false;
}

void BpArpEther::receive(NetMsg* msg, void* userRef) {
    auto* self = static_cast<BpArpEther*>(userRef);
    if (serviceIsActive && self->isAnswerable(msg))
        self->answer(msg);
    else if (msg)
        msg->deallocate(msg);
}

bool BpArpEther::isAnswerable(const NetMsg* msg) const {
    // The length test comes first because the checks and answer() reach up to byte 41; without an
    // address from BOOTP there is nothing to answer for.
    if (!msg || !msg->data || !frameM->ipAddressM.hasValue || msg->len < arpFrameLength)
        return false;
    const uint8_t* f = msg->data;
    const uint8_t* arp = f + arpOffset;
    return getNet16(f + 12) == BootpWire::arpType && getNet16(arp) == 1 && getNet16(arp + 2) == BootpWire::ipType &&
           arp[4] == 6 && arp[5] == 4 && getNet16(arp + 6) == operationRequest &&
           memcmp(arp + 24, &frameM->ipAddressM.value, 4) == 0;
}

void BpArpEther::answer(NetMsg* msg) {
    uint8_t* f = msg->data;
    uint8_t* arp = f + arpOffset;
    const uint8_t* mac = netUserM.ownNetAddr;
    putNet16(arp + 6, operationReply);
    // The ten bytes are the sender's MAC and IP address; they must move to the target fields
    // before the next two copies overwrite them.
    memcpy(arp + 18, arp + 8, 10);  // target = the request's sender
    memcpy(arp + 8, mac, 6);
    memcpy(arp + 14, &frameM->ipAddressM.value, 4);
    memcpy(f, f + 6, 6);
    memcpy(f + 6, mac, 6);
    if (netUserM.sendMsg(&netUserM, msg) != 0)
        queue(msg);
}

void BpArpEther::queue(NetMsg* msg) {
    unsigned level = Koral_driverDisableInterrupts();
    msg->next = nullptr;
    // A signal is posted just when the queue was empty; otherwise retry() keeps the chain of
    // signals going.
    if (lastWaitingM) {
        lastWaitingM->next = msg;
    } else {
        waitingM = msg;
        Koral_driverSendSignal(retrySignal, this);
    }
    lastWaitingM = msg;
    Koral_driverEnableInterrupts(level);
}

void BpArpEther::retrySignal(void* info) {
    auto* self = static_cast<BpArpEther*>(info);
    if (isLive(self))
        self->retry();
}

void BpArpEther::retry() {
    for (int sent = 0; sent < retriesPerSignal && serviceIsActive; ++sent) {
        unsigned level = Koral_driverDisableInterrupts();
        NetMsg* msg = waitingM;
        if (msg) {
            waitingM = msg->next;
            if (!waitingM)
                lastWaitingM = nullptr;
        }
        Koral_driverEnableInterrupts(level);
        if (!msg)
            break;
        // A refused answer returns to the head, which keeps the oldest first, and ends this batch;
        // the tail is set again if the queue had become empty meanwhile.
        if (netUserM.sendMsg(&netUserM, msg) != 0) {
            level = Koral_driverDisableInterrupts();
            msg->next = waitingM;
            waitingM = msg;
            if (!lastWaitingM)
                lastWaitingM = msg;
            Koral_driverEnableInterrupts(level);
            break;
        }
    }
    unsigned level = Koral_driverDisableInterrupts();
    // Anything left gets a new signal, so one call makes at most five sends.
    if (waitingM && serviceIsActive)
        Koral_driverSendSignal(retrySignal, this);
    Koral_driverEnableInterrupts(level);
}
