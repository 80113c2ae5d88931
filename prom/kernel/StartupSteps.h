// Start-up steps of bootmain that belong to subsystems which are not part of
// this image yet; each is a named placeholder until its subsystem lands.
#pragma once
#include <stdint.h>
#include "prom/kernel/PromInterface.h"

void promDbStartupInit(PromInterface* area);      // PromDb record list
bool smbiosTotalMemory(uint32_t* bytes);          // SMBIOS memory devices; false: no entry point
void _publish(PromInterface* area);               // driver-kernel API and boot administrator
