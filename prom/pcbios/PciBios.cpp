/*
 * Reaches PCI configuration space by far calls into the PCI BIOS, with arguments and results
 * carried in a BiosRegisters record. The first set of routines calls through pciBiosEntry, which
 * bios32ServiceLookUp must have set, and returns the carry with the BIOS status as a separate
 * output. The pcibios_* set calls through pci_indirect, which pcibios_init finds by its own
 * search, and returns the status itself. Neither set fills the other's pointer, so each needs its
 * own lookup first.
 */
#include "prom/pcbios/PciBios.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"
#include "prom/pcbios/Bios32.h"

int pciBios;
// An offset of 0 in either pointer means that nothing was found.
BiosFarPointer bios32_indirect = {0, BiosCall::flatCodeSelector};
BiosFarPointer pci_indirect = {0, BiosCall::flatCodeSelector};

namespace {

// The status is in AH: an EAX of 0x8602 gives 0x86, deviceNotFound.
uint8_t statusOf(const BiosRegisters& r) { return uint8_t(r.eax >> 8); }
// The form the BIOS takes in BX, bus in the high byte: bus 1, device 2, function 3 has devfn 0x13
// and gives 0x0113.
uint32_t busDevfn(uint8_t bus, uint8_t devfn) { return uint32_t(bus) << 8 | devfn; }

// One configuration-space access through `entry`; the carry is the result,
// the register's value comes back in ECX.
int configCall(const BiosFarPointer* entry, uint16_t function, uint8_t bus, uint8_t devfn, uint8_t reg,
               uint32_t value, BiosRegisters* r) {
    *r = BiosRegisters{};
    // The whole function number goes into AX; 0xB108 puts 0xB1 in AH and 0x08 in AL.
    r->eax = function;
    r->ebx = busDevfn(bus, devfn);
    r->edi = reg;
    r->ecx = value;
    return biosFarCall(entry, r);
}

// Value is deduced from the caller's pointer and cuts ECX to its width, so it must match the width
// that `function` reads. With the carry set, neither output is written.
template <class Value>
int readConfig(uint16_t function, uint8_t bus, uint8_t devfn, uint8_t reg, Value* value, uint8_t* status) {
    BiosRegisters r;
    if (configCall(&pciBiosEntry, function, bus, devfn, reg, 0, &r) != 0)
        return 1;
    *value = Value(r.ecx);
    *status = statusOf(r);
    return 0;
}

// The caller's byte or word arrives here widened with zero bits, so the upper part of ECX is 0 for
// the narrow writes.
int writeConfig(uint16_t function, uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t value, uint8_t* status) {
    BiosRegisters r;
    if (configCall(&pciBiosEntry, function, bus, devfn, reg, value, &r) != 0)
        return 1;
    *status = statusOf(r);
    return 0;
}

// Shared by the searches of both sets. The location comes back with the bus in BH and devfn in BL,
// and is stored only when the carry is clear, so a failed search leaves the caller's variables as
// they were.
int findCall(const BiosFarPointer* entry, BiosRegisters* r, uint8_t* bus, uint8_t* devfn) {
    int carry = biosFarCall(entry, r);
    if (carry == 0) {
        *bus = uint8_t(r->ebx >> 8);
        *devfn = uint8_t(r->ebx);
    }
    return carry;
}

// Unlike readConfig, this ignores the carry and stores ECX in any case. The caller must see a
// status of 0 before using *value.
template <class Value>
int indirectRead(uint16_t function, uint8_t bus, uint8_t devfn, uint8_t reg, Value* value) {
    BiosRegisters r;
    configCall(&pci_indirect, function, bus, devfn, reg, 0, &r);
    *value = Value(r.ecx);
    return statusOf(r);
}

int indirectWrite(uint16_t function, uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t value) {
    BiosRegisters r;
    configCall(&pci_indirect, function, bus, devfn, reg, value, &r);
    return statusOf(r);
}

}  // namespace

// Unpacks the answer of the installation check: mechanism in AL, version in BH and BL, last bus in
// CL. An EBX of 0x0210 gives major 0x02 and minor 0x10. The signature from EDX is handed on
// without being compared, so that test is left to the caller.
int pciBiosLookUp(uint8_t* status, uint8_t* hwMechanism, uint8_t* major, uint8_t* minor, uint8_t* lastBus,
                  uint32_t* signature) {
    BiosRegisters r{};
    r.eax = PciBios::installationCheck;
    if (biosFarCall(&pciBiosEntry, &r) != 0)
        return 1;
    *status = statusOf(r);
    *hwMechanism = uint8_t(r.eax);
    *major = uint8_t(r.ebx >> 8);
    *minor = uint8_t(r.ebx);
    *lastBus = uint8_t(r.ecx);
    *signature = r.edx;
    return 0;
}

// index picks among devices with the same vendor and device numbers, starting at 0. A caller lists
// them all by raising it until the result is 1; *status is not written then.
int searchPciDevice(uint16_t vendor, uint16_t device, uint16_t index, uint8_t* bus, uint8_t* devfn,
                    uint8_t* status) {
    BiosRegisters r{};
    r.eax = PciBios::findDevice;
    r.ecx = device;
    r.edx = vendor;
    r.esi = index;
    if (findCall(&pciBiosEntry, &r, bus, devfn) != 0)
        return 1;
    *status = statusOf(r);
    return 0;
}

// classCode is the 24-bit code of class, subclass and programming interface, for example 0x020000
// for an Ethernet controller.
int searchPciClass(uint32_t classCode, uint16_t index, uint8_t* bus, uint8_t* devfn, uint8_t* status) {
    BiosRegisters r{};
    r.eax = PciBios::findClass;
    r.ecx = classCode;
    r.esi = index;
    if (findCall(&pciBiosEntry, &r, bus, devfn) != 0)
        return 1;
    *status = statusOf(r);
    return 0;
}

int readPciConfigurationByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t* value, uint8_t* status) {
    return readConfig(PciBios::readByte, bus, devfn, reg, value, status);
}
int readPciConfigurationWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t* value, uint8_t* status) {
    return readConfig(PciBios::readWord, bus, devfn, reg, value, status);
}
int readPciConfigurationDoubbleWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t* value, uint8_t* status) {
    return readConfig(PciBios::readDword, bus, devfn, reg, value, status);
}
int writePciConfigurationByte(uint8_t bus, uint8_t devfn, uint8_t reg, uint8_t value, uint8_t* status) {
    return writeConfig(PciBios::writeByte, bus, devfn, reg, value, status);
}
int writePciConfigurationWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint16_t value, uint8_t* status) {
    return writeConfig(PciBios::writeWord, bus, devfn, reg, value, status);
}
int writePciConfigurationDoubbleWord(uint8_t bus, uint8_t devfn, uint8_t reg, uint32_t value, uint8_t* status) {
    return writeConfig(PciBios::writeDword, bus, devfn, reg, value, status);
}

// Returns the physical entry of a service, or 0 when the directory does not offer it. The carry is
// not looked at; AL alone decides, with 0 for found.
unsigned long bios32_service(unsigned long service) {
    BiosRegisters r{};
    r.eax = uint32_t(service);
    r.ebx = 0;
    biosFarCall(&bios32_indirect, &r);
    uint8_t code = uint8_t(r.eax);
    if (code == 0)
        return r.ebx + r.edx;
    if (code == Bios32::serviceNotPresent)
        Koral_driverPrintf("bios32_service(%ld) : not present\n", service);
    else
        Koral_driverPrintf("bios32_service(%ld) : returned 0x%x\n", service, code);
    return 0;
}

// The address has to be in pci_indirect before the installation check, because the check is itself
// called through that pointer. If the answer lacks the "PCI " signature, the offset goes back to
// 0. start is returned unchanged on every path.
unsigned long check_pcibios(unsigned long start, unsigned long) {
    unsigned long address = bios32_service(Bios32::pciService);
    if (address == 0)
        return start;
    pci_indirect.offset = uint32_t(address);
    BiosRegisters r{};
    r.eax = PciBios::installationCheck;
    biosFarCall(&pci_indirect, &r);
    if (r.edx != PciBios::signature)
        pci_indirect.offset = 0;
    return start;
}

// Searches the BIOS area for a usable directory and then for the PCI BIOS behind it. A header that
// fails a check is passed over and the search goes on, where bios32ServiceDirLookUp would give up.
// Both offsets are cleared first, so a repeated call cannot keep an earlier result.
unsigned long pcibios_init(unsigned long start, unsigned long end) {
    bios32_indirect.offset = 0;
    pci_indirect.offset = 0;
    for (uint32_t at = Bios32::areaStart; at <= Bios32::areaEnd; at += Bios32::step) {
        const Bios32Header* header = Bios32::headerAt(at);
        // A length of 0 must be refused here: the sum over no bytes is 0 and would pass as a good
        // checksum.
        if (header->signature != Bios32::signature || header->length == 0)
            continue;
        // The checksum covers the length the header states, in units of 16 bytes, not a fixed 16.
        uint32_t bytes = uint32_t(header->length) * Bios32::step;
        // The area ends at 0xFFFF0 + 16 = 0x100000. A header at 0xFFFF0 has 16 bytes left, so
        // length 1 fits and length 2 does not.
        if (bytes > Bios32::areaEnd + Bios32::step - at)
            continue;  // would run past the BIOS area
        const auto* p = reinterpret_cast<const uint8_t*>(header);
        uint8_t sum = 0;
        for (uint32_t i = 0; i < bytes; ++i)
            sum = uint8_t(sum + p[i]);
        if (sum != 0)
            continue;
        if (header->revision != 0) {
            Koral_driverPrintf("pcibios_init : unsupported revision %d at 0x%x\n", header->revision, at);
            continue;
        }
        // Entries above 0xFFFFF, the last byte of the first megabyte, are not used.
        if (header->entry > Bios32::highestEntry) {
            Koral_driverPrintf("pcibios_init: entry in high memory, unable to access\n");
            continue;
        }
        bios32_indirect.offset = header->entry;
        break;
    }
    // Without a directory there is nothing to call, and pci_indirect keeps the 0 set above.
    if (bios32_indirect.offset != 0)
        start = check_pcibios(start, end);
    return start;
}

#ifdef PROM_VARIANT_MINBOOT
// minboot's publish does not set pciBios: the BIOS found by pcibios_init is what counts.
int pcibios_present() { return pci_indirect.offset != 0; }
#else
// Reports the flag alone; whether pcibios_init has filled pci_indirect is not part of the answer.
int pcibios_present() { return pciBios != 0; }
#endif

// The carry only decides inside findCall whether bus and devfn are written; the caller is told the
// outcome by the status.
int pcibios_find_class(unsigned classCode, unsigned short index, unsigned char* bus, unsigned char* devfn) {
    BiosRegisters r{};
    r.eax = PciBios::findClass;
    r.ecx = classCode;
    r.esi = index;
    findCall(&pci_indirect, &r, bus, devfn);
    return statusOf(r);
}

int pcibios_find_device(unsigned short vendor, unsigned short device, unsigned short index, unsigned char* bus,
                        unsigned char* devfn) {
    BiosRegisters r{};
    r.eax = PciBios::findDevice;
    r.ecx = device;
    r.edx = vendor;
    r.esi = index;
    findCall(&pci_indirect, &r, bus, devfn);
    return statusOf(r);
}

// The type of value selects the width in indirectRead, so each of these three must pair its
// function number with the matching pointer type.
int pcibios_read_config_byte(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned char* value) {
    return indirectRead(PciBios::readByte, bus, devfn, reg, value);
}
int pcibios_read_config_word(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned short* value) {
    return indirectRead(PciBios::readWord, bus, devfn, reg, value);
}
int pcibios_read_config_dword(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned* value) {
    return indirectRead(PciBios::readDword, bus, devfn, reg, value);
}
int pcibios_write_config_byte(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned char value) {
    return indirectWrite(PciBios::writeByte, bus, devfn, reg, value);
}
int pcibios_write_config_word(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned short value) {
    return indirectWrite(PciBios::writeWord, bus, devfn, reg, value);
}
int pcibios_write_config_dword(unsigned char bus, unsigned char devfn, unsigned char reg, unsigned value) {
    return indirectWrite(PciBios::writeDword, bus, devfn, reg, value);
}

// Known codes give constant strings. Any other code is formatted into one static buffer, so that
// text holds only until the next unknown code. The longest text, with eight hex digits, takes 26
// of the 32 bytes.
const char* pcibios_strerror(int code) {
    static char unknown[32];
    switch (code) {
    case PciBios::successful:
        return "SUCCESSFUL";
    case PciBios::funcNotSupported:
        return "FUNC_NOT_SUPPORTED";
    case PciBios::deviceNotFound:
        return "DEVICE_NOT_FOUND";
    case PciBios::badRegisterNumber:
        return "BAD_REGISTER_NUMBER";
    case PciBios::setFailed:
        return "SET_FAILED";
    case PciBios::bufferTooSmall:
        return "BUFFER_TOO_SMALL";
    default:
        formatStringArgs(unknown, sizeof unknown, "UNKNOWN RETURN 0x%x", code);
        return unknown;
    }
}

// Takes no memory and touches no device: start comes back as it was given.
unsigned long pcibios_fixup(unsigned long start, unsigned long) { return start; }
