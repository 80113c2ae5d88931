/*
 * Finds the SMBIOS entry point by its anchor and walks the table it describes. A candidate counts
 * only after its length, checksums, version and second anchor pass; otherwise the search moves on.
 * The walk is separate: smbiosInitGetNextStruct sets two file-wide pointers and
 * smbiosGetNextStruct moves them, so just one walk can be active.
 */
#include "prom/pcbios/smbios.h"
#include "prom/kernel/Console.h"
#include <stddef.h>
#include <string.h>

namespace {

// Null walkNext means the walk is over or was not started.
const uint8_t* walkNext;
const uint8_t* walkEnd;

// The sum wraps at 256; a correct checksum byte brings it to 0.
uint8_t byteSum(const uint8_t* bytes, uint32_t n) {
    uint8_t sum = 0;
    while (n--)
        sum = uint8_t(sum + *bytes++);
    return sum;
}

// Checks an entry point found by its anchor, reporting what fails.
bool entryIsValid(const uint8_t* entry, uint32_t room) {
    const auto* e = reinterpret_cast<const SmbiosEntryPoint*>(entry);
    if (e->length < Smbios::entryMinimumLength) {
        Console::printf("-----> smbiosGetTableEntry: Entry point length is %#02x must be at least %#02x\n", e->length,
                        Smbios::entryMinimumLength);
        return false;
    }
    // Tested before the checksum, which reads as many bytes as the entry claims to have.
    if (e->length > room)
        return false;  // runs past the end of the area
    uint8_t sum = byteSum(entry, e->length);
    if (sum != 0) {
        Console::printf("-----> smbiosGetTableEntry: Header checksum %hx is not correct\n", sum);
        return false;
    }
    if (e->majorVersion <= 1 && e->minorVersion <= 2) {
        Console::printf("-----> smbiosGetTableEntry: Major Minor version %02x.%02x not supported\n",
                        e->majorVersion, e->minorVersion);
        return false;
    }
    const uint8_t* dmi = entry + Smbios::intermediateStart;
    if (memcmp(dmi, "_DMI_", 5) != 0) {
        Console::printf("-----> smbiosGetTableEntry: Dmi signatur is not correct %02x %02x %02x %02x %02x\n", dmi[0],
                        dmi[1], dmi[2], dmi[3], dmi[4]);
        return false;
    }
    // The minimum length of 31 keeps this subtraction positive; such an entry sums its last 15
    // bytes.
    sum = byteSum(dmi, e->length - Smbios::intermediateStart);
    if (sum != 0) {
        Console::printf("-----> smbiosGetTableEntry: Ieps checksum %#02x is not correct\n", sum);
        return false;
    }
    return true;
}

}  // namespace

const SmbiosEntryPoint* smbiosFindTableEntry(const uint8_t* area, uint32_t size) {
    // The size test prevents size - 16 from wrapping for an area smaller than one step.
    for (uint32_t offset = 0; size >= Smbios::entryAlignment && offset <= size - Smbios::entryAlignment;
         offset += Smbios::entryAlignment) {
        const uint8_t* candidate = area + offset;
        if (memcmp(candidate, "_SM_", 4) == 0 && entryIsValid(candidate, size - offset))
            return reinterpret_cast<const SmbiosEntryPoint*>(candidate);
    }
    return nullptr;
}

const SmbiosEntryPoint* smbiosGetTableEntry() {
    return smbiosFindTableEntry(reinterpret_cast<const uint8_t*>(Smbios::biosArea), Smbios::biosAreaSize);
}

void smbiosInitGetNextStruct(const uint8_t* table, uint32_t length) {
    walkNext = table;
    walkEnd = table + length;
}

const uint8_t* smbiosGetNextStruct() {
    const uint8_t* s = walkNext;
    // Cleared first, so each early return also ends the walk for later calls.
    walkNext = nullptr;
    if (!s || walkEnd - s < ptrdiff_t(Smbios::headerLength))
        return nullptr;
    uint32_t room = uint32_t(walkEnd - s);
    uint8_t length = s[1];
    // A length below 4 could not cover the header, and one above room would reach past the table.
    if (length < Smbios::headerLength || length > room)
        return nullptr;
    // The string set ends with two NUL bytes (just those when there are no strings).
    for (uint32_t i = length; i + 1 < room; ++i) {
        // For a structure of length 4 without strings, bytes 4 and 5 are zero and the next one
        // starts at s + 6.
        if (s[i] == 0 && s[i + 1] == 0) {
            walkNext = s + i + 2;
            break;
        }
    }
    return s;  // with unterminated strings the walk ends behind this structure
}
