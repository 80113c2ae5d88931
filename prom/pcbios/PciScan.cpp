#include "prom/pcbios/PciScan.h"
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PortIo.h"
#include "prom/pcbios/PciBios.h"

pci_bus pci_root;
pci_dev* pci_devices;

namespace {

unsigned long scanEnd;

constexpr uint8_t singleFunction = 0x00;
constexpr uint8_t singleFunctionBridge = 0x01;
constexpr uint8_t multiFunction = 0x80;
constexpr uint8_t multiFunctionBridge = 0x81;
constexpr uint8_t commandMasterProbe = 0x04;

// Lines 1-15 of a non-VGA function: an edge-triggered line is switched to level.
void makeLevelTriggered(uint8_t irq, uint32_t pciclass) {
    if (irq < 1 || irq > 15 || (pciclass >> 8) == PciConfig::classVga)
        return;
    uint16_t port = uint16_t(Exception::edgeLevelControl + (irq >> 3));
    uint8_t bit = uint8_t(1u << (irq & 7));
    uint8_t levels = inb(port);
    if (levels & bit)
        return;
    Koral_driverPrintf("irq %d is edge triggered, switch to level\n", irq);
    outb(port, uint8_t(levels | bit));
}

// Numbers the bridge's secondary bus, scans it and closes its range.
int scanBridge(pci_bus* bus, pci_dev* bridge, int max, unsigned long* start) {
    auto* child = static_cast<pci_bus*>(pci_malloc(sizeof(pci_bus), start));
    if (!child)
        return -1;
    child->parent = bus;
    child->self = bridge;
    child->next = bus->children;
    bus->children = child;
    max += 1;
    child->number = child->secondary = uint8_t(max);
    child->primary = bus->secondary;
    child->subordinate = 0xFF;

    uint8_t b = bus->number, devfn = uint8_t(bridge->devfn), status;
    uint16_t command;
    if (readPciConfigurationWord(b, devfn, PciConfig::command, &command, &status) ||
        writePciConfigurationWord(b, devfn, PciConfig::command, 0, &status) ||
        writePciConfigurationWord(b, devfn, PciConfig::status, 0xFFFF, &status) ||
        writePciConfigurationByte(b, devfn, PciConfig::primaryBus, child->primary, &status) ||
        writePciConfigurationByte(b, devfn, PciConfig::secondaryBus, child->secondary, &status) ||
        writePciConfigurationByte(b, devfn, PciConfig::subordinateBus, 0xFF, &status))
        return -1;
    max = pciScanBus(child, start);
    if (max < 0)
        return -1;
    child->subordinate = uint8_t(max);
    if (writePciConfigurationByte(b, devfn, PciConfig::subordinateBus, uint8_t(max), &status) ||
        writePciConfigurationWord(b, devfn, PciConfig::command, command, &status))
        return -1;
    return max;
}

}  // namespace

void* pci_malloc(uint32_t n, unsigned long* start) {
    n = (n + 3) & ~3u;
    if (*start >= scanEnd || n >= scanEnd - *start)
        return nullptr;
    void* block = reinterpret_cast<void*>(*start);
    *start += n;
    memset(block, 0, n);
    return block;
}

int pciScanBus(pci_bus* bus, unsigned long* start) {
    int max = bus->secondary;
    uint8_t b = bus->number, status;
    for (unsigned device = 0; device < PciConfig::devicesPerBus; ++device) {
        unsigned functions = 1;
        for (unsigned function = 0; function < functions; ++function) {
            uint8_t devfn = uint8_t(device << 3 | function);
            if (function == 0) {
                uint8_t type;
                if (readPciConfigurationByte(b, devfn, PciConfig::headerType, &type, &status))
                    return -1;
                if (type == multiFunction || type == multiFunctionBridge)
                    functions = PciConfig::functionsPerDevice;
                else if (type != singleFunction && type != singleFunctionBridge)
                    break;
            }
            uint16_t vendor, deviceId;
            if (readPciConfigurationWord(b, devfn, PciConfig::vendorId, &vendor, &status)) {
                Koral_driverPrintf("Error when reading PCI vendor id.\n");
                return -1;
            }
            if (readPciConfigurationWord(b, devfn, PciConfig::deviceId, &deviceId, &status)) {
                Koral_driverPrintf("Error when reading PCI device id.\n");
                return -1;
            }
            if (vendor == 0xFFFF && deviceId == 0xFFFF)
                continue;

            auto* dev = static_cast<pci_dev*>(pci_malloc(sizeof(pci_dev), start));
            if (!dev)
                return -1;
            dev->next = pci_devices;
            pci_devices = dev;
            dev->bus = bus;
            dev->devfn = devfn;
            dev->vendor = vendor;
            dev->device = deviceId;

            uint8_t command, readBack;
            if (readPciConfigurationByte(b, devfn, PciConfig::command, &command, &status) ||
                writePciConfigurationByte(b, devfn, PciConfig::command, uint8_t(command | commandMasterProbe),
                                          &status) ||
                readPciConfigurationByte(b, devfn, PciConfig::command, &readBack, &status) ||
                writePciConfigurationByte(b, devfn, PciConfig::command, command, &status))
                return -1;
            dev->master = (readBack & commandMasterProbe) ? 1 : 0;

            uint32_t classRevision;
            if (readPciConfigurationByte(b, devfn, PciConfig::interruptLine, &dev->irq, &status) ||
                readPciConfigurationDoubbleWord(b, devfn, PciConfig::classRevision, &classRevision, &status))
                return -1;
            dev->pciclass = classRevision >> 8;
            dev->sibling = bus->devices;
            bus->devices = dev;

            makeLevelTriggered(dev->irq, dev->pciclass);

            if ((dev->pciclass >> 8) == PciConfig::classBridgePci) {
                max = scanBridge(bus, dev, max, start);
                if (max < 0)
                    return -1;
            }
        }
    }
    return max;
}

unsigned long pci_init(unsigned long start, unsigned long end) {
    scanEnd = end;
    start = pcibios_init(start, end);
    if (pcibios_present()) {
        memset(&pci_root, 0, sizeof pci_root);
        pci_devices = nullptr;  // the list describes the latest scan only
        int max = pciScanBus(&pci_root, &start);
        pci_root.subordinate = uint8_t(max);
    } else {
        Koral_driverPrintf("pci_init: no BIOS32 detected\n");
    }
    return start;
}
