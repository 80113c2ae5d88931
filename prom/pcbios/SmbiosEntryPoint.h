// The SMBIOS 2.x entry point structure (31 bytes, on a 16-byte boundary in the
// BIOS area) and the structure-table facts the PROM reads.
#pragma once
#include <stdint.h>
#include <stddef.h>

// Maps the entry point byte for byte, so the search can lay it over firmware memory; packing keeps
// the compiler from padding between fields. Two checksums protect it: one over the whole
// structure, one over the part that begins at intermediateAnchor. The table address, length and
// structure count then lead to the structures themselves.
struct __attribute__((packed)) SmbiosEntryPoint {
    char anchor[4];  // "_SM_"
    uint8_t checksum;
    uint8_t length;
    uint8_t majorVersion;
    uint8_t minorVersion;
    uint16_t maxStructureSize;
    uint8_t revision;
    uint8_t formattedArea[5];
    char intermediateAnchor[5];  // "_DMI_"
    uint8_t intermediateChecksum;
    uint16_t tableLength;
    uint32_t tableAddress;
    uint16_t structureCount;
    uint8_t bcdRevision;
};

static_assert(sizeof(SmbiosEntryPoint) == 31, "SMBIOS entry point is 31 bytes");
static_assert(offsetof(SmbiosEntryPoint, majorVersion) == 6 && offsetof(SmbiosEntryPoint, intermediateAnchor) == 16 &&
                  offsetof(SmbiosEntryPoint, tableLength) == 22 && offsetof(SmbiosEntryPoint, tableAddress) == 24 &&
                  offsetof(SmbiosEntryPoint, structureCount) == 28,
              "SMBIOS entry point layout");

namespace Smbios {
constexpr uint32_t biosArea = 0xF0000;
constexpr uint32_t biosAreaSize = 0x10000;
constexpr uint32_t entryAlignment = 16;
constexpr uint8_t entryMinimumLength = 31;
constexpr uint32_t intermediateStart = 16;

constexpr uint32_t headerLength = 4;          // type, length, handle
constexpr uint8_t memoryDeviceType = 17;
constexpr uint32_t memoryDeviceSizeOffset = 0x0C;
// The Size word occupies bytes 0x0C and 0x0D, so a shorter structure does not contain it.
constexpr uint32_t memoryDeviceMinimumLength = 0x0E;
constexpr uint16_t sizeNone = 0;
constexpr uint16_t sizeUnknown = 0xFFFF;
// 0x8200 therefore means 512 KB, and 0x0200 means 512 MB.
constexpr uint16_t sizeInKilobytes = 0x8000;  // else megabytes
}
