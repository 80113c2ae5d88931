/*
 * Allocates from three areas by moving a top pointer; no call gives a single block back. The
 * pointers live in one shared record, so an area's init call must come before its first
 * allocation, and a repeated init starts that area afresh. initSystemMemory puts instructions at
 * the bottom and data at the top of one block, so the two grow toward each other.
 */
#include "prom/kernel/promComp.h"
#include "prom/kernel/Reload.h"
#include <string.h>

namespace {
struct Areas {
    uint8_t* workStart;
    uint8_t* workTop;
    uint32_t workSize;
    uint8_t* instrStart;
    uint8_t* instrTop;
    uint8_t* dataEnd;
    uint8_t* dataTop;
    bool dumpMode;
    uint32_t trapTable;
};
Areas areas;
}

void initworkMemory(uint8_t* start, uint32_t size) {
    areas.workStart = areas.workTop = start;
    areas.workSize = size;
}

// The step is n rounded up to 8: a request of 13 moves the top by 16, and one of 0 returns the
// current top without moving it.
void* sysallocWork(uint32_t n) {
    uint8_t* block = areas.workTop;
    // Measured before the top moves, so that no request can wrap it round.
    uint64_t step = (uint64_t(n) + 7) & ~uint64_t(7);
    uint32_t used = static_cast<uint32_t>(areas.workTop - areas.workStart);
    if (step > areas.workSize - used)
        promReloadRequest("Work memory exceeded,rebooting...\n");
    areas.workTop += step;
    return block;
}

void initInstructionMemory(uint8_t* start) { areas.instrStart = areas.instrTop = start; }

void* sysallocInstruction(uint32_t n) {
    uint8_t* block = areas.instrTop;
    areas.instrTop += n;
    return block;
}

void initDataMemory(uint8_t* start, uint32_t size) { areas.dataEnd = areas.dataTop = start + size; }

// Outside dump mode the address is lowered by n and then rounded down: a top of 0x1000 and n = 5
// give 0xFFB, then 0xFF8.
void* sysallocData(uint32_t n) {
    if (areas.dumpMode)
        return sysallocInstruction(n);
    uintptr_t top = reinterpret_cast<uintptr_t>(areas.dataTop) - n;
    areas.dataTop = reinterpret_cast<uint8_t*>(top & ~uintptr_t(7));
    return areas.dataTop;
}

void initSystemMemory(uint8_t* start, uint32_t size) {
    initInstructionMemory(start);
    initDataMemory(start, size);
}

void setDumpMode() { areas.dumpMode = true; }

uint8_t* getInstrArea() { return areas.instrStart; }
uint32_t getInstrAreaSize() { return areas.instrTop - areas.instrStart; }
uint32_t getWorkAreaSize() { return areas.workTop - areas.workStart; }
uint8_t* getDataArea() { return areas.dataTop; }
uint32_t getDataAreaSize() { return areas.dataEnd - areas.dataTop; }
uint32_t* allocateTrapTable() { return &areas.trapTable; }

void* copyInstruction(void* dst, const void* src, uint32_t n) { return memcpy(dst, src, n); }
void* copyData(void* dst, const void* src, uint32_t n) { return memcpy(dst, src, n); }
void initializeToZeroes(void* p, uint32_t n) { memset(p, 0, n); }
