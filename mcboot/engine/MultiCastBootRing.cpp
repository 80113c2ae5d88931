// The receive ring of the boot state machine: messages lie contiguously in
// the caller's memory, each block 4-byte aligned and never split at the end,
// and are released oldest first.
#include "mcboot/engine/MultiCastBootState.h"
#include "mcboot/engine/MultiCastProtocolState.h"
#include "prom/driverapi/KoralDriverApi.h"

using BootState = MultiCastBootState;

char* BootState::messBufferStart;
char* BootState::messBufferEnd;
// Where the next reservation begins; emptyBuffer is where the oldest block still in use begins.
char* BootState::fillBuffer;
char* BootState::emptyBuffer;
// Start of the reservation not yet recorded. With getBufferSize it describes a single block, so
// each reservation must be recorded or given back before the next one.
char* BootState::getBuffer;
// Tells a full ring from an empty one when fillBuffer equals emptyBuffer; pointerArrayEmpty does
// the same for the two element indexes.
int BootState::messBufferFull;
BootState::PointerElement* BootState::getPointerArray;
int BootState::fillElement;
int BootState::activeElement;
int BootState::pointerArrayEmpty = 1;
unsigned BootState::getBufferSize;
int BootState::flag = 1;
int BootState::deleteFlag;

namespace {
// Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8.
unsigned rounded(unsigned size) { return (size + 3u) & ~3u; }
// Whether `size` bytes from `at` reach `limit` (at or beyond), without
// forming a pointer past the ring.
bool reaches(const char* at, unsigned size, const char* limit) {
    // The first test keeps the difference from being negative before the cast. An exact fit counts
    // as reaching: 400 bytes at offset 600 of a 1000-byte ring give true.
    return at >= limit || size >= static_cast<unsigned>(limit - at);
}

char* noRoom() {
    Koral_driverPrintf("Serious error. MultiCastBootState::getMemBufferStart called and no buffers are empty\n");
    return nullptr;
}
}  // namespace

int BootState::allocateDataBuffer() {
    // The ring is the caller's memory, so connectToken must be set first; only the element array
    // is allocated here.
    char* start = connectToken ? connectToken->buffer : nullptr;
    int length = connectToken ? connectToken->bufferLength : 0;
    if (!start || length <= 0) {
        Koral_driverPrintf("Malloc returned zero pointer for data buffer\n");
        Koral_driverPrintf("Not possible to allocate data buffer of size: %d\n", length);
        return -1;
    }
    delete[] getPointerArray;
    getPointerArray = new PointerElement[pointerArraysize];
    if (!getPointerArray) {
        Koral_driverPrintf("Malloc returned zero pointer for pointer array\n");
        Koral_driverPrintf("Not possible to allocate buffer of size: %d\n", pointerArraysize);
        return -1;
    }
    messBufferStart = start;
    messBufferEnd = start + length;
    fillBuffer = emptyBuffer = getBuffer = start;
    activeElement = fillElement = 0;
    pointerArrayEmpty = 1;
    messBufferFull = 0;
    flag = 1;
    deleteFlag = 0;
    return 0;
}

void BootState::deAllocateDataBuffer() {
    // A null start marks the ring as gone: getMemBufferStart then finds no room and
    // returnMemBuffer does nothing. The memory itself stays with the caller.
    messBufferStart = nullptr;
    delete[] getPointerArray;
    getPointerArray = nullptr;
}

char* BootState::reserve(char* block, unsigned size) {
    unsigned step = rounded(size);
    // A block that ends at or within rounding of the ring's end sends the next one to the start.
    // If that meets emptyBuffer, the ring is full.
    fillBuffer = reaches(block, step, messBufferEnd) ? messBufferStart : block + step;
    if (fillBuffer == emptyBuffer)
        messBufferFull = 1;
    return block;
}

char* BootState::getMemBufferStart(unsigned size) {
    // Kept because handleMessageReceived later records this unrounded length with the block.
    getBufferSize = size;
    if (!messBufferStart)
        return nullptr;
    if (fillElement == activeElement && !pointerArrayEmpty) {
        Koral_driverPrintf("pointer array is full\n");
        return nullptr;
    }
    if (fillBuffer == emptyBuffer) {
        if (messBufferFull)
            return nullptr;
        // Nothing is in use here, so all three pointers may go back to the start to gain the
        // longest run. A request as long as the ring is still refused: of 1000 bytes, 999 is the
        // largest.
        if (reaches(emptyBuffer, size, messBufferEnd)) {
            fillBuffer = emptyBuffer = getBuffer = messBufferStart;
            if (reaches(messBufferStart, size, messBufferEnd)) {
                Koral_driverPrintf("Serious error. MultiCastBootState::getMemBufferStart called and too long "
                                   "buffer requested\n");
                return nullptr;
            }
        }
        return reserve(fillBuffer, size);
    }
    if (fillBuffer < emptyBuffer) {
        // Blocks advance in steps of 4, so the gap is a multiple of 4 and rounding cannot overrun
        // it: 10 bytes in a gap of 12 take all 12 and fill the ring.
        if (size > static_cast<unsigned>(emptyBuffer - fillBuffer))
            return noRoom();
        return reserve(fillBuffer, size);
    }
    if (!reaches(fillBuffer, size, messBufferEnd))
        return reserve(fillBuffer, size);
    // The tail is too short, so it is skipped and the block goes to the start, provided it is
    // smaller than the space before emptyBuffer.
    if (!reaches(messBufferStart, size, emptyBuffer)) {
        fillBuffer = getBuffer = messBufferStart;
        return reserve(fillBuffer, size);
    }
    return noRoom();
}

void BootState::returnMemBuffer(char* block) {
    if (!messBufferStart || !block)
        return;
    fillBuffer = getBuffer = block;
    messBufferFull = 0;
}

void BootState::freeActiveElement() {
    // Working from the message's own pointer, with the same rounding and wrap as reserve, carries
    // emptyBuffer past a tail that was skipped.
    PointerElement& e = getPointerArray[activeElement];
    char* end = e.pointer;
    unsigned step = rounded(e.size);
    emptyBuffer = reaches(end, step, messBufferEnd) ? messBufferStart : end + step;
    messBufferFull = 0;
    e = PointerElement{nullptr, 0};
    if (++activeElement == pointerArraysize)
        activeElement = 0;
    if (activeElement == fillElement)
        pointerArrayEmpty = 1;
}
