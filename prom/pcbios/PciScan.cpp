/*
 * Walks the PCI buses depth first and builds two views of them: a tree of buses below pci_root and
 * a flat list in pci_devices. pci_init sets the memory limit and clears both, then scanOneBus goes
 * through a bus function by function and calls scanBridge, which numbers the bus behind a bridge
 * and calls scanOneBus again. The highest bus number so far travels down as an argument and back
 * as the result, and -1 ends the whole scan. The records come from pci_malloc and live in the
 * caller's block.
 */
#include "prom/pcbios/PciScan.h"
#include <string.h>
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PortIo.h"
#include "prom/pcbios/PciBios.h"

pci_bus pci_root;
pci_dev* pci_devices;

namespace {

// Set by pci_init and read by pci_malloc, so pci_init must run before a record can be allocated.
unsigned long scanEnd;

constexpr uint8_t singleFunction = 0x00;
constexpr uint8_t singleFunctionBridge = 0x01;
constexpr uint8_t multiFunction = 0x80;
constexpr uint8_t multiFunctionBridge = 0x81;
constexpr uint8_t commandMasterProbe = 0x04;

// Configuration access as the scan needs it: non-zero answers are failures.
struct ConfigAccess {
    // Since zero means success, the scan can chain these calls with || and stop at the first
    // failure.
    int (*readByte)(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t* value);
    int (*readWord)(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t* value);
    int (*readDword)(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t* value);
    int (*writeByte)(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t value);
    int (*writeWord)(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t value);
};

#ifdef PROM_VARIANT_MINBOOT
// Through the pcibios_* calls; devfn 255 is not looked at and line trigger modes are left alone.
constexpr ConfigAccess access = {
    [](uint8_t b, uint8_t f, uint8_t r, uint8_t* v) { return pcibios_read_config_byte(b, f, r, v); },
    [](uint8_t b, uint8_t f, uint8_t r, uint16_t* v) { return pcibios_read_config_word(b, f, r, v); },
    [](uint8_t b, uint8_t f, uint8_t r, uint32_t* v) {
        // uint32_t need not be the same type as unsigned, so the value passes through a local of
        // the type the call takes.
        unsigned value;
        int status = pcibios_read_config_dword(b, f, r, &value);
        *v = value;
        return status;
    },
    [](uint8_t b, uint8_t f, uint8_t r, uint8_t v) { return pcibios_write_config_byte(b, f, r, v); },
    [](uint8_t b, uint8_t f, uint8_t r, uint16_t v) { return pcibios_write_config_word(b, f, r, v); },
};
// 254 is device 31, function 6, which leaves out function 7 of that device.
constexpr unsigned lastDevfn = 254;
constexpr bool switchesLinesToLevel = false;
#else
// Through the routines entered at pciBiosEntry.
constexpr ConfigAccess access = {
    [](uint8_t b, uint8_t f, uint8_t r, uint8_t* v) {
        // The status byte is dropped; the scan goes by the return value alone.
        uint8_t status;
        return readPciConfigurationByte(b, f, r, v, &status);
    },
    [](uint8_t b, uint8_t f, uint8_t r, uint16_t* v) {
        uint8_t status;
        return readPciConfigurationWord(b, f, r, v, &status);
    },
    [](uint8_t b, uint8_t f, uint8_t r, uint32_t* v) {
        uint8_t status;
        return readPciConfigurationDoubbleWord(b, f, r, v, &status);
    },
    [](uint8_t b, uint8_t f, uint8_t r, uint8_t v) {
        uint8_t status;
        return writePciConfigurationByte(b, f, r, v, &status);
    },
    [](uint8_t b, uint8_t f, uint8_t r, uint16_t v) {
        uint8_t status;
        return writePciConfigurationWord(b, f, r, v, &status);
    },
};
constexpr unsigned lastDevfn = 255;
constexpr bool switchesLinesToLevel = true;
#endif

// Lines 1-15 of a non-VGA function: an edge-triggered line is switched to level.
void makeLevelTriggered(uint8_t irq, uint32_t pciclass) {
    if (!switchesLinesToLevel || irq < 1 || irq > 15 || (pciclass >> 8) == PciConfig::classVga)
        return;
    // One register holds eight lines: irq 11 gives port offset 1 and, from 11 & 7 = 3, the mask
    // 0x08.
    uint16_t port = uint16_t(Exception::edgeLevelControl + (irq >> 3));
    uint8_t bit = uint8_t(1u << (irq & 7));
    uint8_t levels = inb(port);
    if (levels & bit)
        return;
    Koral_driverPrintf("irq %d is edge triggered, switch to level\n", irq);
    outb(port, uint8_t(levels | bit));
}

// Declared early because scanBridge and scanOneBus call each other.
int scanOneBus(pci_bus* bus, unsigned long* start);

// Numbers the bridge's secondary bus, scans it and closes its range.
int scanBridge(pci_bus* bus, pci_dev* bridge, int max, unsigned long* start) {
    auto* child = static_cast<pci_bus*>(pci_malloc(sizeof(pci_bus), start));
    if (!child)
        return -1;
    child->parent = bus;
    child->self = bridge;
    child->next = bus->children;
    bus->children = child;
    // From root bus 0 the first bridge gets 1; if a bridge behind that one takes 2, the next
    // bridge on the root gets 3.
    max += 1;
    child->number = child->secondary = uint8_t(max);
    child->primary = bus->secondary;
    child->subordinate = 0xFF;

    uint8_t b = bus->number, devfn = uint8_t(bridge->devfn);
    uint16_t command;
    // The command word is saved and then zeroed, so the bridge forwards no memory or I/O cycles
    // while its bus numbers change. Writing ones to the status register clears its latched error
    // bits. The subordinate number is 0xFF for now, because configuration accesses must pass
    // through to deeper buses whose numbers are not yet known.
    if (access.readWord(b, devfn, PciConfig::command, &command) ||
        access.writeWord(b, devfn, PciConfig::command, 0) ||
        access.writeWord(b, devfn, PciConfig::status, 0xFFFF) ||
        access.writeByte(b, devfn, PciConfig::primaryBus, child->primary) ||
        access.writeByte(b, devfn, PciConfig::secondaryBus, child->secondary) ||
        access.writeByte(b, devfn, PciConfig::subordinateBus, 0xFF))
        return -1;
    max = scanOneBus(child, start);
    if (max < 0)
        return -1;
    // The child's scan returned the highest number behind this bridge: secondary 1 with a nested
    // bus 2 closes the range at 2. The saved command goes back only after that.
    child->subordinate = uint8_t(max);
    if (access.writeByte(b, devfn, PciConfig::subordinateBus, uint8_t(max)) ||
        access.writeWord(b, devfn, PciConfig::command, command))
        return -1;
    burst_bridge(bridge);
    return max;
}

int scanOneBus(pci_bus* bus, unsigned long* start) {
    int max = bus->secondary;
    uint8_t b = bus->number;
    // Set at function 0 of a device and kept for the seven devfn values that follow it.
    unsigned functions = 0;
    for (unsigned at = 0; at <= lastDevfn; ++at) {
        uint8_t devfn = uint8_t(at);
        if ((devfn & 7) == 0) {
            uint8_t type;
            if (access.readByte(b, devfn, PciConfig::headerType, &type))
                return -1;
            if (type == multiFunction || type == multiFunctionBridge)
                functions = PciConfig::functionsPerDevice;
            else if (type == singleFunction || type == singleFunctionBridge)
                functions = 1;
            else
                functions = 0;  // an empty slot (0xFF) or an unknown layout
        }
        // With functions at 1, devfn 0x0B (device 1, function 3) is skipped without a
        // configuration access.
        if ((devfn & 7) >= functions)
            continue;
        uint16_t vendor, deviceId;
        if (access.readWord(b, devfn, PciConfig::vendorId, &vendor)) {
            Koral_driverPrintf("Error when reading PCI vendor id.\n");
            return -1;
        }
        if (access.readWord(b, devfn, PciConfig::deviceId, &deviceId)) {
            Koral_driverPrintf("Error when reading PCI device id.\n");
            return -1;
        }
        // A multi-function device may have gaps between its functions; a gap reads as all ones and
        // gets no record.
        if (vendor == 0xFFFF && deviceId == 0xFFFF)
            continue;

        auto* dev = static_cast<pci_dev*>(pci_malloc(sizeof(pci_dev), start));
        if (!dev)
            return -1;
        // New records go to the head, so the list runs from the last function found to the first.
        dev->next = pci_devices;
        pci_devices = dev;
        dev->bus = bus;
        dev->devfn = devfn;
        dev->vendor = vendor;
        dev->device = deviceId;

        uint8_t command, readBack;
        // Probes whether the bus master bit can be set: it is written, read back, and the old
        // value restored. Byte accesses keep the write away from the status register in the upper
        // half of the same dword.
        if (access.readByte(b, devfn, PciConfig::command, &command) ||
            access.writeByte(b, devfn, PciConfig::command, uint8_t(command | commandMasterProbe)) ||
            access.readByte(b, devfn, PciConfig::command, &readBack) ||
            access.writeByte(b, devfn, PciConfig::command, command))
            return -1;
        dev->master = (readBack & commandMasterProbe) ? 1 : 0;

        uint32_t classRevision;
        if (access.readByte(b, devfn, PciConfig::interruptLine, &dev->irq) ||
            access.readDword(b, devfn, PciConfig::classRevision, &classRevision))
            return -1;
        // The low byte is the revision: 0x02000010 becomes class 0x020000, and a further shift by
        // 8 leaves base and sub-class, 0x0200.
        dev->pciclass = classRevision >> 8;
        dev->sibling = bus->devices;
        bus->devices = dev;

        makeLevelTriggered(dev->irq, dev->pciclass);

        if ((dev->pciclass >> 8) == PciConfig::classBridgePci) {
            // The returned maximum replaces the old one, so later bridges on this bus are numbered
            // after all the buses behind this one.
            max = scanBridge(bus, dev, max, start);
            if (max < 0)
                return -1;
        }
    }
    return max;
}

}  // namespace

void* pci_malloc(uint32_t n, unsigned long* start) {
    // Rounding up keeps the next record 4-byte aligned: 5 becomes 8.
    n = (n + 3) & ~3u;
    // The first test keeps the subtraction from wrapping. On failure *start does not move.
    if (*start >= scanEnd || n >= scanEnd - *start)
        return nullptr;
    void* block = reinterpret_cast<void*>(*start);
    *start += n;
    memset(block, 0, n);
    return block;
}

void burst_bridge(pci_dev*) {}

#ifdef PROM_VARIANT_MINBOOT
int scan_bus(pci_bus* bus, unsigned long* start) { return scanOneBus(bus, start); }
#else
int pciScanBus(pci_bus* bus, unsigned long* start) { return scanOneBus(bus, start); }
#endif

unsigned long pci_init(unsigned long start, unsigned long end) {
    scanEnd = end;
    start = pcibios_init(start, end);
    if (pcibios_present()) {
        // Clearing gives the root bus number 0 and drops links to an earlier scan's records, which
        // may lie in another block.
        memset(&pci_root, 0, sizeof pci_root);
        pci_devices = nullptr;  // the list describes the latest scan only
#ifdef PROM_VARIANT_MINBOOT
        int max = scan_bus(&pci_root, &start);
#else
        int max = pciScanBus(&pci_root, &start);
#endif
        pci_root.subordinate = uint8_t(max);
    } else {
        Koral_driverPrintf("pci_init: no BIOS32 detected\n");
    }
    return start;
}
