// Test image only: publishes at the Ethernet drivers' place in the start-up
// order, runs the PCI steps every PCI Ethernet driver runs, and lists what
// the scan recorded in place of the boot administrator's entry; the verdict
// leaves through QEMU's isa-debug-exit port.
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"
#include "prom/pcbios/PciBios.h"
#include "prom/pcbios/PciPublish.h"
#include "prom/pcbios/PciScan.h"

namespace {

constexpr uint16_t debugExitPort = 0xF4;
constexpr uint8_t pass = 1;
constexpr uint8_t fail = 2;

int stepsResult = -1;
int secondStepsResult = -1;

void listScan() {
    int count = 0;
    for (pci_dev* d = pci_devices; d; d = d->next, ++count)
        Koral_driverPrintf("pci bus %d devfn 0x%02x vendor %04x device %04x class %06x irq %d\n", d->bus->number,
                           d->devfn, d->vendor, d->device, d->pciclass, d->irq);
    for (pci_bus* b = pci_root.children; b; b = b->next)
        Koral_driverPrintf("pci bridge to bus %d primary %d subordinate %d\n", b->number, b->primary,
                           b->subordinate);
    Koral_driverPrintf("pci scan: %d functions, steps %d %d, highest bus %d\n", count, stepsResult,
                       secondStepsResult, pci_root.subordinate);
    bool ok = stepsResult == 0 && secondStepsResult == 0 && count > 0;
    Koral_driverPrintf(ok ? "PCI SCENARIO PASS\n" : "PCI SCENARIO FAIL\n");
    outb(debugExitPort, ok ? pass : fail);
    for (;;)
        ;
}

// Both Ethernet drivers run the steps: the second scan must find the same.
void publishFirst(PromInterface* area) {
    stepsResult = pciPublishSteps(area);
    area->kernelEntry = listScan;
}
void publishSecond(PromInterface* area) {
    Koral_driverPrintf("second scan\n");
    secondStepsResult = pciPublishSteps(area);
}

PromKernelPublish firstRecord PROM_PUBLISH_AT(PublishOrder::TulipEthernet)(publishFirst);
PromKernelPublish secondRecord PROM_PUBLISH_AT(PublishOrder::IntelEthernet)(publishSecond);

}  // namespace
