// The first steps of every PCI Ethernet driver's publish function: bind the
// driver-kernel API, find the BIOS32 directory, the "$PCI" service and the PCI
// BIOS, and scan the buses into a heap block of its own.
#pragma once
#include "prom/driverapi/PromInterface.h"

// 0 when the PCI BIOS is present and the scan has run; -1 (with the reason
// printed) when the driver must publish nothing. minboot goes straight to the
// scan and always answers 0.
int pciPublishSteps(PromInterface* intf);
