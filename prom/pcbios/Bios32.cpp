/*
 * Finds the BIOS32 directory by its signature in the BIOS area, checks its header and asks it
 * where the PCI BIOS is entered. The results pass through two global far pointers:
 * bios32ServiceDirLookUp sets bios32Entry, and bios32ServiceLookUp calls through it and sets
 * pciBiosEntry. The two must therefore run in this order.
 */
#include "prom/pcbios/Bios32.h"
#include "prom/driverapi/KoralDriverApi.h"

BiosFarPointer bios32Entry = {0, BiosCall::flatCodeSelector};
BiosFarPointer pciBiosEntry = {0, BiosCall::flatCodeSelector};

namespace Bios32 {
const uint8_t* area = reinterpret_cast<const uint8_t*>(areaStart);

// Works on the distance from areaStart, so 0xE0010 is byte 16 of whatever area points to.
const Bios32Header* headerAt(uint32_t physical) {
    return reinterpret_cast<const Bios32Header*>(area + (physical - areaStart));
}
}  // namespace Bios32

int checkServiceDirStructure(const Bios32Header* header) {
    int result = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(header);
    // Summed modulo 256 with the checksum byte included, which is chosen to bring the total to 0.
    uint8_t sum = 0;
    for (uint32_t i = 0; i < sizeof(Bios32Header); ++i)
        sum = uint8_t(sum + bytes[i]);
    if (sum != 0) {
        Koral_driverPrintf("Erroneous checksum for BIOS32 service\n");
        result = 1;
    }
    if (header->revision != 0) {
        Koral_driverPrintf("Erroneous revision for BIOS32 service\n");
        Koral_driverPrintf("Revision is: %x\n", header->revision);
        result = 1;
    }
    if (header->length != 1) {
        Koral_driverPrintf("Erroneous data structure length for BIOS32 service\n");
        Koral_driverPrintf("Data structure length is: %x\n", header->length);
        result = 1;
    }
    return result;
}

int bios32ServiceDirLookUp() {
    for (uint32_t at = Bios32::areaStart; at <= Bios32::areaEnd; at += Bios32::step) {
        const Bios32Header* header = Bios32::headerAt(at);
        if (header->signature != Bios32::signature)
            continue;
        // The first header with the signature decides: if it fails its checks, later positions are
        // not tried.
        if (checkServiceDirStructure(header) != 0)
            return 1;
        bios32Entry.offset = header->entry;
        return 0;
    }
    Koral_driverPrintf("BIOS32 service NOT present\n");
    return 1;
}

// A result of 0 says only that the carry was clear; the directory's own answer is in *code. When
// the call fails, the outputs and pciBiosEntry keep their values.
int bios32ServiceLookUp(uint32_t, uint8_t* code, uint32_t* base, uint32_t* length, uint32_t* offset) {
    BiosRegisters r{};
    r.eax = Bios32::pciService;
    r.ebx = 0;
    if (biosFarCall(&bios32Entry, &r) != 0)
        return 1;
    *code = uint8_t(r.eax);
    *base = r.ebx;
    *length = r.ecx;
    *offset = r.edx;
    // The entry is base plus offset: 0xF0000 and 0x1234 give 0xF1234.
    pciBiosEntry.offset = r.ebx + r.edx;
    return 0;
}
