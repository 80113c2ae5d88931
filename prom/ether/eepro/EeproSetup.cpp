#include "prom/ether/eepro/EeproSetup.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/eepro/EeproDevice.h"
#include "prom/ether/eepro/EeproMedia.h"
#include "prom/ether/eepro/EeproMem.h"
#include "prom/ether/eepro/EeproRegisters.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"
#include "prom/kernel/promComp.h"
#include "prom/pcbios/PciBios.h"
#include "prom/pcbios/PciPublish.h"

using namespace Eepro;

const eeproTable eeproSetup::eepro_tbl[] = {{0x1229, "SB82557", 1}, {0x1209, "SB82559", 1}, {0, nullptr, 0}};
PromInterface* eeproSetup::intf;

namespace {
constexpr uint32_t ethernetClass = 0x020000;
constexpr unsigned maxFunctionIndex = 254;
constexpr uint16_t vendorIntel = 0x8086;
constexpr uint8_t cfgVendor = 0x00, cfgDevice = 0x02, cfgCommand = 0x04, cfgLatency = 0x0D, cfgBar1 = 0x14,
                  cfgInterruptLine = 0x3C;
constexpr uint16_t commandIoSpace = 0x1, commandBusMaster = 0x4;
constexpr uint8_t highestLowLatency = 31, latencyClocks = 32;
constexpr uint32_t bufferAlignment = 16;
constexpr unsigned eepromReadCommand = 0x180, eepromCommandBits = 11;

inline void twoDelays() {
    ioDelay();
    ioDelay();
}

// Configuration access: netboot reads through the routines entered at the
// "$PCI" entry and writes through both sets; minboot uses its pcibios_* calls.
#ifdef PROM_VARIANT_MINBOOT
int findEthernet(unsigned index, uint8_t* bus, uint8_t* devfn) {
    return pcibios_find_class(ethernetClass, uint16_t(index), bus, devfn);
}
int readByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t* v) { return pcibios_read_config_byte(bus, devfn, reg, v); }
int readWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t* v) { return pcibios_read_config_word(bus, devfn, reg, v); }
int readDword(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t* v) {
    unsigned value;
    int result = pcibios_read_config_dword(bus, devfn, reg, &value);
    *v = value;
    return result;
}
void writeByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t v) { pcibios_write_config_byte(bus, devfn, reg, v); }
void writeWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t v) { pcibios_write_config_word(bus, devfn, reg, v); }
#else
uint8_t status;
int findEthernet(unsigned index, uint8_t* bus, uint8_t* devfn) {
    return searchPciClass(ethernetClass, uint16_t(index), bus, devfn, &status);
}
int readByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t* v) {
    return readPciConfigurationByte(bus, devfn, reg, v, &status);
}
int readWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t* v) {
    return readPciConfigurationWord(bus, devfn, reg, v, &status);
}
int readDword(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t* v) {
    return readPciConfigurationDoubbleWord(bus, devfn, reg, v, &status);
}
// The pcibios_* entry is only set when its set-up ran: without it, that write is left out.
void writeByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t v) {
    if (pcibios_present())
        pcibios_write_config_byte(bus, devfn, reg, v);
    writePciConfigurationByte(bus, devfn, reg, v, &status);
}
void writeWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t v) {
    if (pcibios_present())
        pcibios_write_config_word(bus, devfn, reg, v);
    writePciConfigurationWord(bus, devfn, reg, v, &status);
}
#endif

int chipRow(uint32_t device_id) {
    for (int row = 0; eeproSetup::eepro_tbl[row].chip_name; ++row)
        if (eeproSetup::eepro_tbl[row].device_id == device_id)
            return row;
    return -1;
}

struct EeproPublishRecord : PromKernelPublish {
    EeproPublishRecord() : PromKernelPublish(eeproSetup::publish) {}
};
EeproPublishRecord ethEepro PROM_PUBLISH_AT(PublishOrder::IntelEthernet);
}  // namespace

void eeproSetup::publish(PromInterface* area) {
    intf = area;
    if (pciPublishSteps(area) != 0)
        return;
    setup();
}

const char* eeproSetup::chip_name(uint32_t device_id) {
    int row = chipRow(device_id);
    return row < 0 ? nullptr : eepro_tbl[row].chip_name;
}

void* eeproSetup::physAllocate(uint32_t n) {
    uintptr_t block = reinterpret_cast<uintptr_t>(sysallocInstruction(n + bufferAlignment - 1));
    return reinterpret_cast<void*>((block + bufferAlignment - 1) & ~uintptr_t(bufferAlignment - 1));
}

void eeproSetup::setup() {
#ifdef PROM_VARIANT_MINBOOT
    if (!pcibios_present()) {
        Koral_driverPrintf("PCI BIOS not present.\n");
        return;
    }
#endif
    for (unsigned index = 0; index <= maxFunctionIndex; ++index) {
        uint8_t bus, devfn;
        if (findEthernet(index, &bus, &devfn) != 0)
            return;
        uint16_t vendor, device, command;
        uint8_t irq, latency;
        uint32_t bar1;
        if (readWord(bus, devfn, cfgVendor, &vendor) != 0) {
            Koral_driverPrintf("Error when reading PCI vendor id.\n");
            return;
        }
        if (readWord(bus, devfn, cfgDevice, &device) != 0) {
            Koral_driverPrintf("Error when reading PCI device id.\n");
            return;
        }
        if (readByte(bus, devfn, cfgInterruptLine, &irq) != 0) {
            Koral_driverPrintf("Error when reading PCI interrupt.\n");
            return;
        }
        if (readDword(bus, devfn, cfgBar1, &bar1) != 0) {
            Koral_driverPrintf("Error when reading PCI base address.\n");
            return;
        }
        uint32_t ioaddr = bar1 & ~3u;
        if (ioaddr == 0 || vendor != vendorIntel)
            continue;
        int row = chipRow(device);
        if (row < 0) {
            Koral_driverPrintf("Unknown Intel PCI ethernet chip type %4.4x detected: not configured.\n", device);
            continue;
        }
        Koral_driverPrintf("Found %s at I/O %#x, IRQ %d, ", eepro_tbl[row].chip_name, ioaddr, irq);
        constexpr uint16_t needed = commandIoSpace | commandBusMaster;
        if (readWord(bus, devfn, cfgCommand, &command) == 0 && (command & needed) != needed) {
            Koral_driverPrintf("  The PCI BIOS has not enabled this device!  Updating PCI command %4.4x->%4.4x.\n",
                               command, uint16_t(command | needed));
            writeWord(bus, devfn, cfgCommand, uint16_t(command | needed));
        }
        if (readByte(bus, devfn, cfgLatency, &latency) == 0 && latency <= highestLowLatency) {
            Koral_driverPrintf("PCI latency timer (CFLT) is unreasonably low at %d.\n", latency);
            Koral_driverPrintf("Setting to 32 clocks.\n");
            writeByte(bus, devfn, cfgLatency, latencyClocks);
        }
        hwInit(ioaddr, irq, device, row);
    }
}

int eeproSetup::hwInit(uint32_t ioaddr, int irq, uint16_t device_id, int) {
    outl(uint16_t(ioaddr + SCB_Port), portSoftwareReset);
    parse_eeprom(ioaddr, device_id, irq);
    return 0;
}

uint16_t eeproSetup::read_eeprom(uint32_t ioaddr, unsigned location) {
    uint16_t port = uint16_t(ioaddr + SCB_eeprom);
    constexpr uint16_t selected = eeIdle | eeChipSelect;
    outw(port, eeIdle);
    outw(port, selected);
    unsigned command = eepromReadCommand | (location & 0x3F);
    for (int bit = eepromCommandBits - 1; bit >= 0; --bit) {
        uint16_t d = command >> bit & 1 ? eeDataIn : 0;
        outw(port, selected | d);
        twoDelays();
        outw(port, selected | eeClock | d);
        twoDelays();
    }
    outw(port, selected);
    uint16_t value = 0;
    for (int i = 0; i < 16; ++i) {
        outw(port, selected | eeClock);
        twoDelays();
        value = uint16_t(value << 1 | (inw(port) & eeDataOut ? 1 : 0));
        outw(port, selected);
        twoDelays();
    }
    outw(port, eeIdle);
    return value;
}

eeproDevice* eeproSetup::parse_eeprom(uint32_t ioaddr, uint16_t device_id, int irq) {
    auto* rom = static_cast<eeproSROM*>(EeproMem::allocate(sizeof(eeproSROM)));
    if (!rom)
        return nullptr;
    for (unsigned i = 0; i < eeproSROM::bytes / 2; ++i) {
        uint16_t word = read_eeprom(ioaddr, i);
        rom->raw[2 * i] = uint8_t(word);
        rom->raw[2 * i + 1] = uint8_t(word >> 8);
    }
    return rom->build(ioaddr, device_id, irq);
}

eeproDevice* eeproSROM::build(uint32_t ioaddr, uint16_t device_id, int irq) {
    const uint8_t* a = f.stationAddress;
    Koral_driverPrintf("ethernetAddress = %02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    eeproDevice* dev = EEPRO_NEW(eeproDevice, ioaddr, device_id, a, irq);
    if (!dev || !dev->isPublished())
        return dev;
    dev->setManager(eeproMediaManager::create(f.primaryPhyFlags, f.primaryPhyAddress, dev));
    return dev;
}
