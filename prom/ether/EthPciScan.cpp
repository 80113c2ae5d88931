/*
 * Finds Ethernet-class PCI functions through the PC firmware and prepares a found one for bus
 * mastering. Two sets of small helpers with the same signatures hide which firmware interface the
 * build uses, so the code after them is shared. A scan counts index up from 0 until ethPciFind
 * returns nonzero, and the function it filled in is then the input of ethPciEnable and
 * ethPciWriteDword. A helper result of zero counts as success.
 */
#include "prom/ether/EthPciScan.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/promComp.h"
#include "prom/pcbios/PciBios.h"

namespace {
// The PCI class code in its three-byte form: base class 02 (network), subclass 00 (Ethernet),
// programming interface 00.
constexpr uint32_t ethernetClass = 0x020000;
// Byte offsets in the standard PCI configuration header.
constexpr uint8_t cfgVendor = 0x00, cfgDevice = 0x02, cfgCommand = 0x04, cfgLatency = 0x0D, cfgInterruptLine = 0x3C;
constexpr uint16_t commandIoSpace = 0x1, commandBusMaster = 0x4;
// Must stay a power of two, since ethPhysAllocate uses it as a mask.
constexpr uint32_t bufferAlignment = 16;

#ifdef PROM_VARIANT_MINBOOT
int findEthernet(unsigned index, uint8_t* bus, uint8_t* devfn) {
    return pcibios_find_class(ethernetClass, uint16_t(index), bus, devfn);
}
int readByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t* v) { return pcibios_read_config_byte(bus, devfn, reg, v); }
int readWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t* v) { return pcibios_read_config_word(bus, devfn, reg, v); }
// The local has the type the firmware call takes, because uint32_t need not be unsigned int on
// every compiler.
int readDword(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t* v) {
    unsigned value;
    int result = pcibios_read_config_dword(bus, devfn, reg, &value);
    *v = value;
    return result;
}
// The last argument is ignored in this build, which has one write path; it keeps the signature
// equal to the netboot helper's.
void writeByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t v, bool) { pcibios_write_config_byte(bus, devfn, reg, v); }
void writeWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t v, bool) { pcibios_write_config_word(bus, devfn, reg, v); }
int writeDword(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t v) {
    return pcibios_write_config_dword(bus, devfn, reg, v);
}
#else
// Takes the status output of the netboot routines; callers judge success by the return value
// instead.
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
void writeByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t v, bool bothPaths) {
    if (bothPaths && pcibios_present())
        pcibios_write_config_byte(bus, devfn, reg, v);
    writePciConfigurationByte(bus, devfn, reg, v, &status);
}
void writeWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t v, bool bothPaths) {
    if (bothPaths && pcibios_present())
        pcibios_write_config_word(bus, devfn, reg, v);
    writePciConfigurationWord(bus, devfn, reg, v, &status);
}
int writeDword(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t v) {
    return writePciConfigurationDoubbleWord(bus, devfn, reg, v, &status);
}
#endif
}  // namespace

bool ethPciPresent() {
#ifdef PROM_VARIANT_MINBOOT
    if (!pcibios_present()) {
        Koral_driverPrintf("PCI BIOS not present.\n");
        return false;
    }
#endif
    return true;
}

// Asks for 15 extra bytes and rounds the address up, so n bytes still fit: a block at 0x1009 gives
// 0x1018 & ~15 = 0x1010. The address returned may differ from the one allocated, so it cannot
// stand for the block when talking to the allocator. A null block stays null, as (0 + 15) & ~15 is
// 0.
void* ethPhysAllocate(uint32_t n) {
    uintptr_t block = reinterpret_cast<uintptr_t>(sysallocInstruction(n + bufferAlignment - 1));
    return reinterpret_cast<void*>((block + bufferAlignment - 1) & ~uintptr_t(bufferAlignment - 1));
}

// Fills f step by step and stops at the first failed read, so after -1 its fields may be partly
// written. A search that finds nothing is the normal end of a scan and prints no message.
int ethPciFind(unsigned index, uint8_t barReg, EthPciFunction* f) {
    if (findEthernet(index, &f->bus, &f->devfn) != 0)
        return -1;
    uint32_t bar;
    if (readWord(f->bus, f->devfn, cfgVendor, &f->vendor) != 0) {
        Koral_driverPrintf("Error when reading PCI vendor id.\n");
        return -1;
    }
    if (readWord(f->bus, f->devfn, cfgDevice, &f->device) != 0) {
        Koral_driverPrintf("Error when reading PCI device id.\n");
        return -1;
    }
    if (readByte(f->bus, f->devfn, cfgInterruptLine, &f->irq) != 0) {
        Koral_driverPrintf("Error when reading PCI interrupt.\n");
        return -1;
    }
    if (readDword(f->bus, f->devfn, barReg, &bar) != 0) {
        Koral_driverPrintf("Error when reading PCI base address.\n");
        return -1;
    }
    // In an I/O base register the two low bits are flags, not address: 0xE001 gives port 0xE000.
    f->ioaddr = bar & ~3u;
    return 0;
}

// The two fixes are independent, and a register that cannot be read is left as it is.
void ethPciEnable(const EthPciFunction& f, const EthPciFixes& fixes) {
    // Firmware may leave I/O decoding on and bus mastering off: without it the chip cannot reach memory.
    constexpr uint16_t needed = commandIoSpace | commandBusMaster;
    uint16_t command;
    uint8_t latency;
    // Both bits must be set, so one of them is not enough: 0x0001 & 0x0005 is 0x0001, and the word
    // becomes 0x0005. The OR keeps the other command bits as firmware set them.
    if (readWord(f.bus, f.devfn, cfgCommand, &command) == 0 && (command & needed) != needed) {
        fixes.reportCommand(command, uint16_t(command | needed));
        writeWord(f.bus, f.devfn, cfgCommand, uint16_t(command | needed), fixes.bothPaths);
    }
    // The limit itself still counts as too low; a higher value chosen by firmware is kept.
    if (readByte(f.bus, f.devfn, cfgLatency, &latency) == 0 && latency <= fixes.highestLowLatency) {
        fixes.reportLatency(latency);
        writeByte(f.bus, f.devfn, cfgLatency, fixes.latencyClocks, fixes.bothPaths);
    }
}

int ethPciWriteDword(const EthPciFunction& f, uint8_t reg, uint32_t value) {
    return writeDword(f.bus, f.devfn, reg, value);
}
