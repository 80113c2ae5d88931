// The PC firmware's SMBIOS structure table: finding and checking its entry
// point, and walking its structures one after the other.
#pragma once
#include <stdint.h>
#include "prom/pcbios/SmbiosEntryPoint.h"

// The first valid entry point in the BIOS area 0xF0000-0xFFFFF, or null.
// Each anchor that fails a check is reported on the console.
const SmbiosEntryPoint* smbiosGetTableEntry();
// The same search over `size` bytes at `area` (16-byte aligned).
const SmbiosEntryPoint* smbiosFindTableEntry(const uint8_t* area, uint32_t size);

// Starts a walk over the `length` bytes of a structure table.
void smbiosInitGetNextStruct(const uint8_t* table, uint32_t length);
// The current structure, the walk advancing past its strings to the next one;
// null once the table's end is reached or a structure does not fit in it.
const uint8_t* smbiosGetNextStruct();
