// The PCI bus scan: numbers the PCI-to-PCI bridges, switches the PCI
// interrupt lines to level triggering and records the buses and functions.
#pragma once
#include <stdint.h>

struct pci_dev;

struct pci_bus {
    pci_bus* parent;
    pci_bus* children;
    pci_bus* next;      // sibling bus
    pci_dev* self;      // the bridge leading to this bus
    pci_dev* devices;
    void* sysdata;
    uint8_t number;
    uint8_t primary;
    uint8_t secondary;
    uint8_t subordinate;
};

struct pci_dev {
    pci_bus* bus;
    pci_dev* sibling;   // next on the same bus
    pci_dev* next;      // next in pci_devices
    void* sysdata;
    uint32_t devfn;     // device << 3 | function
    uint16_t vendor;
    uint16_t device;
    uint32_t pciclass;  // base class, sub-class, programming interface
    uint32_t master;    // 1 if the function can be made bus master
    uint8_t irq;        // the interrupt line register
};

namespace PciConfig {
constexpr uint8_t vendorId = 0x00;
constexpr uint8_t deviceId = 0x02;
constexpr uint8_t command = 0x04;
constexpr uint8_t status = 0x06;
constexpr uint8_t classRevision = 0x08;
constexpr uint8_t latencyTimer = 0x0D;
constexpr uint8_t headerType = 0x0E;
constexpr uint8_t baseAddress0 = 0x10;
constexpr uint8_t baseAddress1 = 0x14;
constexpr uint8_t primaryBus = 0x18;
constexpr uint8_t secondaryBus = 0x19;
constexpr uint8_t subordinateBus = 0x1A;
constexpr uint8_t interruptLine = 0x3C;

constexpr uint8_t commandIoSpace = 0x01;
constexpr uint8_t commandBusMaster = 0x04;
constexpr uint32_t classVga = 0x0300;          // base and sub-class
constexpr uint32_t classBridgePci = 0x0604;
constexpr uint32_t classEthernet = 0x020000;
constexpr unsigned devicesPerBus = 32;
constexpr unsigned functionsPerDevice = 8;
}  // namespace PciConfig

constexpr uint32_t pciScanBlockSize = 4096;  // each driver gives the scan this much heap

extern pci_bus pci_root;
extern pci_dev* pci_devices;

// n bytes rounded up to 4 from *start, cleared; null when the block's end would be reached.
void* pci_malloc(uint32_t n, unsigned long* start);
// Runs the BIOS32 search and, with a PCI BIOS, the scan over [start, end).
unsigned long pci_init(unsigned long start, unsigned long end);
// Scans one bus (recursing behind bridges); the highest bus number, or -1 when
// a configuration access or the scan memory fails. minboot's scan goes through
// the pcibios_* calls, stops at devfn 254 and leaves the lines' trigger modes alone.
#ifdef PROM_VARIANT_MINBOOT
int scan_bus(pci_bus* bus, unsigned long* start);
#else
int pciScanBus(pci_bus* bus, unsigned long* start);
#endif
// Called for every bridge once its buses are numbered; nothing to do on these boards.
void burst_bridge(pci_dev* bridge);
