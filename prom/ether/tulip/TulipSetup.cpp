/*
 * Walks the PCI functions the firmware reports, picks out the supported controllers and builds the
 * port objects for each. Control runs from the static record's publish through setup to hwInit,
 * which has the serial ROM read word by word into a pooled image and hands that to
 * TulipSROM::build. Lite-On and Macronix parts first get a device id of the driver's own, so one
 * table lookup serves all three vendors. PCI access has to be enabled before hwInit, because
 * everything from there on goes through I/O ports.
 */
#include "prom/ether/tulip/TulipSetup.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthPciScan.h"
#include "prom/ether/tulip/TulipMem.h"
#include "prom/ether/tulip/TulipRegisters.h"
#include "prom/ether/tulip/TulipSrom.h"
#include "prom/kernel/PortIo.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"
#include "prom/pcbios/PciBios.h"
#include "prom/pcbios/PciPublish.h"

using namespace Tulip;

// The row with the null name ends chipRow's search, so it must stay last. A row's position is the
// chip number passed to hwInit and matches the chips enum.
const TulipTable TulipSetup::tulip_tbl[] = {{0x0002, "DEC21040", 0},
                                            {0x0014, "DEC21041", 0},
                                            {0x0009, "DEC21140", 1},
                                            {0x0019, "DEC21142", 1},
                                            {0x0168, "Lite-On 82c168 PNIC", 0},
                                            {0x0200, "Macronix 98713 PMAC", 1},
                                            {0, nullptr, 0}};
PromInterface* TulipSetup::intf;

namespace {
constexpr unsigned maxFunctionIndex = 254;
constexpr uint16_t vendorDec = 0x1011, vendorLiteOn = 0x11AD, vendorMacronix = 0x10D9;
constexpr uint8_t cfgBar0 = 0x10, cfgDeviceMode = 0x40;
constexpr uint32_t sleepModes = 0x40000000;

inline void twoDelays() {
    ioDelay();
    ioDelay();
}

#ifdef PROM_VARIANT_MINBOOT
void reportCommand(uint16_t old, uint16_t now) {
    Koral_driverPrintf("  The PCI BIOS has not enabled this device!  Updating PCI command %4.4x->%4.4x.\n", old, now);
}
void reportLatency(uint8_t latency) {
    Koral_driverPrintf("PCI latency timer (CFLT) is unreasonably low at %d.\n", latency);
    Koral_driverPrintf("Setting to 100 clocks.\n");
}
#else
void reportCommand(uint16_t, uint16_t) {
    Koral_driverPrintf("Enable device as bus-master and to decode i/o addresses\n");
}
void reportLatency(uint8_t latency) {
    Koral_driverPrintf("PCI latency timer is too low; %d.\n", latency);
    Koral_driverPrintf("Set to 100 clocks.\n");
}
#endif
constexpr EthPciFixes tulipFixes = {9, 100, reportCommand, reportLatency, false};

// The PROM's static publish record of the Tulip driver.
struct TulipPublishRecord : PromKernelPublish {
    TulipPublishRecord() : PromKernelPublish(TulipSetup::publish) {}
};
TulipPublishRecord ethTulip PROM_PUBLISH_AT(PublishOrder::TulipEthernet);
}  // namespace

void TulipSetup::publish(PromInterface* area) {
    intf = area;
    // A nonzero result ends publication here: no controller is looked for, though intf is already
    // set.
    if (pciPublishSteps(area) != 0)
        return;
    setup();
}

int TulipSetup::chipRow(uint32_t device_id) {
    for (int row = 0; tulip_tbl[row].chip_name; ++row)
        if (tulip_tbl[row].device_id == device_id)
            return row;
    return -1;
}

const char* TulipSetup::chip_name(uint32_t device_id) {
    int row = chipRow(device_id);
    return row < 0 ? nullptr : tulip_tbl[row].chip_name;
}

void* TulipSetup::physAllocate(uint32_t n) { return ethPhysAllocate(n); }

void TulipSetup::setup() {
    if (!ethPciPresent())
        return;
    EthPciFunction f;
    // The first index for which ethPciFind returns nonzero ends the scan, whereas a function
    // passed over by continue does not. Indexes 0 to 254 are tried at most.
    for (unsigned index = 0; index <= maxFunctionIndex && ethPciFind(index, cfgBar0, &f) == 0; ++index) {
        if (f.ioaddr == 0)
            continue;
        uint16_t device = f.device;
        // The PCI device id of a Lite-On or Macronix part is replaced whatever it was; only DEC
        // ids reach the table as read.
        if (f.vendor == vendorLiteOn)
            device = idPnic;
        else if (f.vendor == vendorMacronix)
            device = idPmac;
        else if (f.vendor != vendorDec)
            continue;
        int row = chipRow(device);
        if (row < 0) {
            Koral_driverPrintf("Unknown Digital PCI ethernet chip type %4.4x detected: not configured.\n", device);
            continue;
        }
        Koral_driverPrintf("Found %s at I/O %#x, IRQ %d, ", tulip_tbl[row].chip_name, f.ioaddr, f.irq);
        ethPciEnable(f, tulipFixes);
        // The sleep bit is written and then the whole register is cleared, leaving the chip awake
        // before hwInit touches its registers.
        if (device == id21142) {
            ethPciWriteDword(f, cfgDeviceMode, sleepModes);
            ethPciWriteDword(f, cfgDeviceMode, 0);
        }
        hwInit(f.ioaddr, f.irq, device, row);
    }
}

int TulipSetup::hwInit(uint32_t ioaddr, int irq, uint16_t device_id, int) {
    auto csrAt = [&](uint16_t reg) { return uint16_t(ioaddr + reg); };
    // Both the transmitter and the receiver are stopped before the ports are built; the other mode
    // bits are kept.
    outl(csrAt(CSR6), inl(csrAt(CSR6)) & ~(ST | SR));
    // The value is dropped on purpose: reading CSR8 clears the chip's missed-frame counter.
    inl(csrAt(CSR8));
    parse_eeprom(ioaddr, device_id, irq);
    if (device_id == id21041) {
        // Zero in CSR13 holds the serial interface in reset while CSR14 and CSR15 change. The last
        // write to CSR13 starts it again, so it must follow them.
        outl(csrAt(CSR13), 0);
        outl(csrAt(CSR14), 0xFFFFFFFF);
        outl(csrAt(CSR15), 8);
        outl(csrAt(CSR6), inl(csrAt(CSR6)) | FD);
        outl(csrAt(CSR13), 0xEF05);
    } else if (device_id == id21040) {
        outl(csrAt(CSR13), 0);
        outl(csrAt(CSR13), 4);
    }
    return 0;
}

// Clocks one 16-bit word out of the serial ROM by driving its pins through CSR9. The chip select
// stays high from the command to the last data bit, and dropping it at the end closes the read.
uint16_t TulipSetup::read_eeprom(uint32_t ioaddr, unsigned location) {
    uint16_t port = uint16_t(ioaddr + CSR9);
    constexpr uint32_t idle = sromSelect | sromRead;
    constexpr uint32_t selected = idle | sromChipSelect;
    outl(port, idle);
    outl(port, selected);
    // A start bit, the read opcode 10 and a 6-bit word address, sent from bit 10 down, so two
    // zeros lead. Location 10 gives 0x18A, sent as 00110001010.
    uint32_t command = 0x180 | (location & 0x3F);
    for (int bit = 10; bit >= 0; --bit) {
        uint32_t d = command >> bit & 1 ? sromDataIn : 0;
        // The data bit is set up while the clock is low and held across the whole pulse, as the
        // ROM takes it on the rising edge.
        outl(port, selected | d);
        twoDelays();
        outl(port, selected | sromClock | d);
        twoDelays();
        outl(port, selected | d);
        twoDelays();
    }
    outl(port, selected);
    uint16_t value = 0;
    for (int i = 0; i < 16; ++i) {
        outl(port, selected | sromClock);
        twoDelays();
        // Sampled while the clock is high; the first bit read ends up as bit 15.
        value = uint16_t(value << 1 | (inl(port) & sromDataOut ? 1 : 0));
        outl(port, selected);
        twoDelays();
    }
    outl(port, idle);
    return value;
}

void TulipSetup::parse_eeprom(uint32_t ioaddr, uint16_t device_id, int irq) {
    auto* rom = static_cast<TulipSROM*>(TulipMem::allocate(sizeof(TulipSROM)));
    if (!rom)
        return;
    // 64 words fill the 128 bytes, low byte first whatever the host's order: word 10 reading
    // 0x1234 puts 0x34 in raw[20] and 0x12 in raw[21], the start of the station address.
    for (unsigned i = 0; i < TulipSROM::bytes / 2; ++i) {
        uint16_t word = read_eeprom(ioaddr, i);
        rom->raw[2 * i] = uint8_t(word);
        rom->raw[2 * i + 1] = uint8_t(word >> 8);
    }
    rom->build(ioaddr, device_id, irq);
}
