/*
 * Finds the supported controllers on the PCI bus and builds a device object for each. Publishing
 * runs the PCI steps first and scans only when they return 0. A matching function is enabled, its
 * chip is reset through the port register, and its serial EEPROM is read word by word into a
 * pool-allocated image. The device is then built from the station address in that image. The media
 * manager comes last, as it is created with a pointer to the device.
 */
#include "prom/ether/eepro/EeproSetup.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthPciScan.h"
#include "prom/ether/eepro/EeproDevice.h"
#include "prom/ether/eepro/EeproMedia.h"
#include "prom/ether/eepro/EeproMem.h"
#include "prom/ether/eepro/EeproRegisters.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"
#include "prom/pcbios/PciPublish.h"

using namespace Eepro;

// chipRow stops at the null name, so that row must stay last.
const eeproTable eeproSetup::eepro_tbl[] = {{0x1229, "SB82557", 1}, {0x1209, "SB82559", 1}, {0, nullptr, 0}};
PromInterface* eeproSetup::intf;

namespace {
constexpr unsigned maxFunctionIndex = 254;
constexpr uint16_t vendorIntel = 0x8086;
constexpr uint8_t cfgBar1 = 0x14;
constexpr unsigned eepromReadCommand = 0x180, eepromCommandBits = 11;

inline void twoDelays() {
    ioDelay();
    ioDelay();
}

void reportCommand(uint16_t old, uint16_t now) {
    Koral_driverPrintf("  The PCI BIOS has not enabled this device!  Updating PCI command %4.4x->%4.4x.\n", old, now);
}
void reportLatency(uint8_t latency) {
    Koral_driverPrintf("PCI latency timer (CFLT) is unreasonably low at %d.\n", latency);
    Koral_driverPrintf("Setting to 32 clocks.\n");
}
constexpr EthPciFixes eeproFixes = {31, 32, reportCommand, reportLatency, true};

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

void* eeproSetup::physAllocate(uint32_t n) { return ethPhysAllocate(n); }

void eeproSetup::setup() {
    if (!ethPciPresent())
        return;
    EthPciFunction f;
    // A nonzero result from ethPciFind ends the scan, while a foreign or unknown function is only
    // skipped.
    for (unsigned index = 0; index <= maxFunctionIndex && ethPciFind(index, cfgBar1, &f) == 0; ++index) {
        if (f.ioaddr == 0 || f.vendor != vendorIntel)
            continue;
        int row = chipRow(f.device);
        if (row < 0) {
            Koral_driverPrintf("Unknown Intel PCI ethernet chip type %4.4x detected: not configured.\n", f.device);
            continue;
        }
        Koral_driverPrintf("Found %s at I/O %#x, IRQ %d, ", eepro_tbl[row].chip_name, f.ioaddr, f.irq);
        // Must come before hwInit, whose port writes reach the chip only when I/O decoding is on
        // in its PCI command register.
        ethPciEnable(f, eeproFixes);
        hwInit(f.ioaddr, f.irq, f.device, row);
    }
}

int eeproSetup::hwInit(uint32_t ioaddr, int irq, uint16_t device_id, int) {
    outl(uint16_t(ioaddr + SCB_Port), portSoftwareReset);
    parse_eeprom(ioaddr, device_id, irq);
    return 0;
}

// Clocks one 16-bit word out of the serial EEPROM by toggling port bits, highest bit first in both
// directions. Only the low six bits of location count, so 64 reads word 0 again.
uint16_t eeproSetup::read_eeprom(uint32_t ioaddr, unsigned location) {
    uint16_t port = uint16_t(ioaddr + SCB_eeprom);
    constexpr uint16_t selected = eeIdle | eeChipSelect;
    outw(port, eeIdle);
    outw(port, selected);
    // Location 5 gives 0x185, sent as 00110000101.
    unsigned command = eepromReadCommand | (location & 0x3F);
    for (int bit = eepromCommandBits - 1; bit >= 0; --bit) {
        uint16_t d = command >> bit & 1 ? eeDataIn : 0;
        // The data bit is set up with the clock low and held while it rises, because the EEPROM
        // samples on the rising edge.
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
        // Low byte first: word 0x2211 is stored as 0x11, 0x22.
        rom->raw[2 * i] = uint8_t(word);
        rom->raw[2 * i + 1] = uint8_t(word >> 8);
    }
    return rom->build(ioaddr, device_id, irq);
}

eeproDevice* eeproSROM::build(uint32_t ioaddr, uint16_t device_id, int irq) {
    const uint8_t* a = f.stationAddress;
    Koral_driverPrintf("ethernetAddress = %02x:%02x:%02x:%02x:%02x:%02x\n", a[0], a[1], a[2], a[3], a[4], a[5]);
    eeproDevice* dev = EEPRO_NEW(eeproDevice, ioaddr, device_id, a, irq);
    // A device that is not published is returned without a media manager, so its manager() stays
    // null; a failed allocation returns null.
    if (!dev || !dev->isPublished())
        return dev;
    dev->setManager(eeproMediaManager::create(f.primaryPhyFlags, f.primaryPhyAddress, dev));
    return dev;
}
