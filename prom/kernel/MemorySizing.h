// Memory sizing of the board from the words the real-mode start leaves, and
// the bounds of the work area that follow from it.
#pragma once
#include <stdint.h>

// The larger of (extended KB + 1 MB) and the memory size in KB, in bytes.
uint32_t memorySizeFromBios(uint16_t extendedKb, uint32_t memorySizeKb);
// The work area needs memory above 32 MB.
bool memoryLeavesWorkArea(uint32_t memoryBytes);
// The work area runs from 32 MB to the memory's top, but never past the 1 GB
// reach of the PROM's segments.
uint32_t workAreaSize(uint32_t memoryBytes);
