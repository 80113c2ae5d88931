// A port's 256 frame buffers: first in, first out, each marked owned or free
// so that a buffer given back twice (or one that is not the port's) is refused.
#pragma once
#include <stdint.h>
#include "prom/ether/NetMsg.h"

class EthBufferPool {
public:
    // Over a block of EthFrame::poolBytes; the frame of each buffer starts at dataOffset.
    void init(uint8_t* block, uint32_t dataOffset, void (*unitDeallocate)(NetMsg*));
    // The oldest free buffer with its head initialised, or null.
    NetMsg* allocate();
    // False (and the message printed) for a buffer that is free or not of this pool.
    bool deallocate(NetMsg* msg);
    // The buffer's number, or -1 when msg is not the start of one of the pool's buffers.
    int indexOf(const NetMsg* msg) const;
    unsigned bytesAvailable() const { return bufBytesAvail; }
    uint8_t* base() const { return ethBufBase; }
    uint32_t frameOffset() const { return dataOffset; }

    // What a free buffer's deallocate word points at.
    static void deallocateError(NetMsg* msg);

private:
    uint8_t* ethBufBase = nullptr;
    uint32_t dataOffset = 0;
    void (*unitDeallocate)(NetMsg*) = nullptr;
    NetMsg* first = nullptr;  // linked through userDataLen
    NetMsg* last = nullptr;
    unsigned bufBytesAvail = 0;
    uint8_t owned[EthFrame::buffersPerPort] = {};
};
