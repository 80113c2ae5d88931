/*
 * Cuts one memory block into fixed-size buffers and hands them out, longest free first. The free
 * list runs through the buffers' own heads, and the owned flags decide whether a returned buffer
 * is accepted. allocate and deallocate change list, flags and byte count together with interrupts
 * disabled, so a handler sees them agree.
 */
#include "prom/ether/EthBufferPool.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
// The link is kept in 32 bits, so the block must lie at addresses that fit; allocate resets the
// field before the caller sees it.
NetMsg* linkOf(const NetMsg* msg) { return reinterpret_cast<NetMsg*>(uintptr_t(msg->userDataLen)); }
void setLink(NetMsg* msg, NetMsg* next) { msg->userDataLen = uint32_t(uintptr_t(next)); }
}  // namespace

void EthBufferPool::deallocateError(NetMsg*) {
    Koral_driverPrintf("Someone tried to deallocate a non allocated buffer\n");
}

void EthBufferPool::init(uint8_t* block, uint32_t offset, void (*unitFree)(NetMsg*)) {
    ethBufBase = block;
    dataOffset = offset;
    unitDeallocate = unitFree;
    first = last = nullptr;
    bufBytesAvail = 0;
    for (uint32_t i = 0; i < EthFrame::buffersPerPort; ++i) {
        // deallocate refuses a buffer that is not marked owned, so the mark comes first; the loop
        // then builds the list in address order.
        owned[i] = 1;
        deallocate(reinterpret_cast<NetMsg*>(block + i * EthFrame::bufferSize));
    }
}

int EthBufferPool::indexOf(const NetMsg* msg) const {
    uintptr_t at = uintptr_t(msg), base = uintptr_t(ethBufBase);
    // The lower bound is tested before the subtraction, which would otherwise wrap. A pointer into
    // the middle of a buffer leaves a remainder and gives -1.
    if (!ethBufBase || at < base || at - base >= EthFrame::poolBytes || (at - base) % EthFrame::bufferSize)
        return -1;
    return int((at - base) / EthFrame::bufferSize);
}

NetMsg* EthBufferPool::allocate() {
    unsigned level = Koral_driverDisableInterrupts();
    NetMsg* msg = first;
    if (msg) {
        first = linkOf(msg);
        if (!first)
            last = nullptr;
        owned[indexOf(msg)] = 1;
        bufBytesAvail -= EthFrame::payloadMax;
    }
    Koral_driverEnableInterrupts(level);
    if (!msg)
        return nullptr;
    // The buffer is off the list by now, so its head can be filled with interrupts back on.
    uint8_t* start = reinterpret_cast<uint8_t*>(msg);
    msg->userDataLen = 0;
    msg->data = start + dataOffset;
    msg->userDataPtr = msg->data + EthFrame::headerLength;
    msg->userBufferSize = EthFrame::payloadMax;
    msg->deallocate = unitDeallocate;
    msg->userPrivate = nullptr;
    msg->next = nullptr;
    msg->len = EthFrame::frameMax;
    return msg;
}

bool EthBufferPool::deallocate(NetMsg* msg) {
    int index = msg ? indexOf(msg) : -1;
    unsigned level = Koral_driverDisableInterrupts();
    if (index < 0 || !owned[index]) {
        Koral_driverEnableInterrupts(level);
        deallocateError(msg);
        return false;
    }
    owned[index] = 0;
    setLink(msg, nullptr);
    if (last)
        setLink(last, msg);
    else
        first = msg;
    last = msg;
    msg->deallocate = deallocateError;
    bufBytesAvail += EthFrame::payloadMax;
    Koral_driverEnableInterrupts(level);
    return true;
}
