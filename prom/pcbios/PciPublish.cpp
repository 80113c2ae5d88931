/*
 * Takes a PCI Ethernet driver through its first steps, with the kernel API initialised first
 * because the later steps allocate and print through it. The normal build then checks for a PCI
 * BIOS and passes a heap block to pci_init, while minboot goes to pci_init directly. After a scan
 * the block stays allocated, since pci_root and pci_devices point into it.
 */
#include "prom/pcbios/PciPublish.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/pcbios/Bios32.h"
#include "prom/pcbios/PciBios.h"
#include "prom/pcbios/PciScan.h"

namespace {
void scanInto(void* block) {
    if (!block) {
        Koral_driverPrintf("pci_init: no memory for the scan\n");
        return;
    }
    unsigned long start = reinterpret_cast<unsigned long>(block);
    pci_init(start, start + pciScanBlockSize);
}
}  // namespace

#ifdef PROM_VARIANT_MINBOOT
// minboot scans without checking first; its setup asks pcibios_present.
int pciPublishSteps(PromInterface* intf) {
    Koral_driverInitialize(intf);
    scanInto(Koral_driverAllocate(pciScanBlockSize));
    return 0;
}
#else
namespace {
// The directory, its "$PCI" service and the PCI BIOS' installation check.
bool pciBiosFound() {
    if (bios32ServiceDirLookUp() != 0)
        return false;
    uint8_t code;
    uint32_t base, length, offset;
    // A completed call can still bring back a non-zero code, so both are tested.
    if (bios32ServiceLookUp(Bios32::pciService, &code, &base, &length, &offset) != 0 || code != 0) {
        Koral_driverPrintf("PCI BIOS service not found \n");
        return false;
    }
    uint8_t status, mechanism, major, minor, lastBus;
    uint32_t signature;
    // The outputs are compared only once the lookup has returned 0 and filled them.
    return pciBiosLookUp(&status, &mechanism, &major, &minor, &lastBus, &signature) == 0 && status == 0 &&
           signature == PciBios::signature;
}
}  // namespace

int pciPublishSteps(PromInterface* intf) {
    Koral_driverInitialize(intf);
    void* scanBlock = Koral_driverAllocate(pciScanBlockSize);
    if (!pciBiosFound()) {
        Koral_driverDeallocate(scanBlock);
        return -1;
    }
    pciBios = 1;
    scanInto(scanBlock);
    return 0;
}
#endif
