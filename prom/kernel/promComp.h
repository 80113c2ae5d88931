// The PROM's memory areas: the work area (heap growth, 8-byte steps, bounded),
// the instruction area (upward, byte-exact) and the data area (downward, 8-aligned).
#pragma once
#include <stdint.h>

void initworkMemory(uint8_t* start, uint32_t size);
void* sysallocWork(uint32_t n);
void initInstructionMemory(uint8_t* start);
void* sysallocInstruction(uint32_t n);
void initDataMemory(uint8_t* start, uint32_t size);
void* sysallocData(uint32_t n);
void initSystemMemory(uint8_t* start, uint32_t size);
void setDumpMode();

uint8_t* getInstrArea();
uint32_t getInstrAreaSize();
uint32_t getWorkAreaSize();
uint8_t* getDataArea();
uint32_t getDataAreaSize();
uint32_t* allocateTrapTable();

void* copyInstruction(void* dst, const void* src, uint32_t n);
void* copyData(void* dst, const void* src, uint32_t n);
void initializeToZeroes(void* p, uint32_t n);
