// Start-up steps of bootmain that belong to subsystems which are not part of
// this image yet; each is a named placeholder until its subsystem lands.
#pragma once
#include <stdint.h>
#include "prom/kernel/PromInterface.h"

void installDefaultTrapHandlers();                // trap dispatch
void _publish(PromInterface* area);               // driver-kernel API and boot administrator
