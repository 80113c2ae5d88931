// Memory sizing from the SMBIOS memory devices, for the PROM's start-up.
#pragma once
#include <stdint.h>

// The kilobytes of one memory device's Size word: bit 15 set counts the low
// 15 bits in KB, clear in MB; 0 (no device) and 0xFFFF (unknown) count nothing.
uint32_t smbiosDeviceKilobytes(uint16_t sizeWord);
// The summed memory devices among the first `count` structures of a table of
// `length` bytes, in KB (saturating at the largest 32-bit value).
uint32_t smbiosMemoryDevicesKilobytes(const uint8_t* table, uint32_t length, uint32_t count);

// Physical memory as the sizing sees it: an address below `reach` lies at base + address.
struct PhysicalWindow {
    uintptr_t base;
    uint32_t reach;
};

// Finds the entry point in [areaAddress, areaAddress + areaSize), prints the
// SMBIOS version and the memory devices' total and sets *bytes to it (at most
// 4 GB - 1). False when there is no entry point or its table lies out of reach.
bool smbiosTotalMemoryIn(PhysicalWindow memory, uint32_t areaAddress, uint32_t areaSize, uint32_t* bytes);
// The same over the BIOS area of this board, whose tables must lie below 1 GB,
// the reach of the PROM's segments.
bool smbiosTotalMemory(uint32_t* bytes);
