// The BIOS32 service directory: finding and checking its header in the BIOS
// area, and asking it for a service's entry.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "prom/pcbios/BiosFarCall.h"

struct Bios32Header {
    uint32_t signature;  // "_32_"
    uint32_t entry;      // physical address of the directory's entry
    uint8_t revision;
    uint8_t length;      // in 16-byte units
    uint8_t checksum;
    uint8_t reserved[5];
};
static_assert(sizeof(Bios32Header) == 16, "the BIOS32 header is 16 bytes");
static_assert(offsetof(Bios32Header, entry) == 4 && offsetof(Bios32Header, revision) == 8 &&
                  offsetof(Bios32Header, length) == 9 && offsetof(Bios32Header, checksum) == 10,
              "BIOS32 header layout");

namespace Bios32 {
constexpr uint32_t signature = 0x5F32335F;   // "_32_"
constexpr uint32_t pciService = 0x49435024;  // "$PCI"
constexpr uint32_t areaStart = 0xE0000;
constexpr uint32_t areaEnd = 0xFFFF0;        // last header position
constexpr uint32_t step = 16;
constexpr uint32_t highestEntry = 0xFFFFF;
constexpr uint8_t serviceNotPresent = 0x80;

// Where the BIOS area 0xE0000... is seen: physical on the PC; tests point it at a copy.
extern const uint8_t* area;
const Bios32Header* headerAt(uint32_t physical);
}  // namespace Bios32

extern BiosFarPointer bios32Entry;   // the directory's entry, for the lookup routines
extern BiosFarPointer pciBiosEntry;  // the PCI BIOS found through it

// 0 when the 16 header bytes sum to 0, the revision is 0 and the length is 1;
// otherwise every failed check is reported and the result is 1.
int checkServiceDirStructure(const Bios32Header* header);
// Searches the BIOS area for the directory; 0 (and bios32Entry set) when a
// valid one is found, 1 otherwise.
int bios32ServiceDirLookUp();
// Asks the directory for the PCI BIOS ("$PCI"; `service` is not used): 0 and
// the outputs and pciBiosEntry set, or 1 when the call fails.
int bios32ServiceLookUp(uint32_t service, uint8_t* code, uint32_t* base, uint32_t* length, uint32_t* offset);
