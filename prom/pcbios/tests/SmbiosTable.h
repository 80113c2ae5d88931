// Builds small SMBIOS tables and dumps in the layout of `dmidecode --dump-bin`
// (entry point at 0, structure table at 0x20) for the tests.
#pragma once
#include "prom/pcbios/SmbiosEntryPoint.h"
#include <initializer_list>
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace SmbiosTable {

constexpr uint32_t dumpTableOffset = 0x20;

struct Table {
    std::vector<uint8_t> bytes;
    uint16_t count = 0;

    // A structure: type, formatted length and handle, `formatted` after the
    // 4-byte header (zero-padded to the length), then its strings.
    Table& add(uint8_t type, uint8_t length, uint16_t handle, std::initializer_list<uint8_t> formatted = {},
               std::initializer_list<const char*> strings = {}) {
        size_t at = bytes.size();
        bytes.resize(at + length);
        bytes[at] = type;
        bytes[at + 1] = length;
        bytes[at + 2] = uint8_t(handle);
        bytes[at + 3] = uint8_t(handle >> 8);
        size_t i = at + 4;
        for (uint8_t b : formatted)
            if (i < at + length)
                bytes[i++] = b;
        for (const char* s : strings)
            bytes.insert(bytes.end(), s, s + strlen(s) + 1);
        if (strings.size() == 0)
            bytes.push_back(0);
        bytes.push_back(0);
        ++count;
        return *this;
    }
    // A memory device (type 17) of the SMBIOS 2.1 length with the given Size word.
    Table& memoryDevice(uint16_t handle, uint16_t size, const char* locator = "DIMM") {
        return add(17, 0x15, handle,
                   {0x00, 0x10, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, uint8_t(size), uint8_t(size >> 8), 0x09, 0, 1,
                    0, 0x07, 0x02, 0},
                   {locator});
    }
};

inline void fixChecksum(uint8_t* bytes, uint32_t n, uint8_t* checksum) {
    *checksum = 0;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum = uint8_t(sum + bytes[i]);
    *checksum = uint8_t(-sum);
}

// Makes both checksums right again after a change.
inline void seal(SmbiosEntryPoint& e) {
    auto* bytes = reinterpret_cast<uint8_t*>(&e);
    fixChecksum(bytes + Smbios::intermediateStart, e.length - Smbios::intermediateStart, &e.intermediateChecksum);
    fixChecksum(bytes, e.length, &e.checksum);
}

// A valid 2.x entry point for a table of `length` bytes and `count` structures at `address`.
inline SmbiosEntryPoint entryPoint(uint32_t address, uint16_t length, uint16_t count, uint8_t major = 2,
                                   uint8_t minor = 8) {
    SmbiosEntryPoint e;
    memset(&e, 0, sizeof e);
    memcpy(e.anchor, "_SM_", 4);
    e.length = sizeof e;
    e.majorVersion = major;
    e.minorVersion = minor;
    memcpy(e.intermediateAnchor, "_DMI_", 5);
    e.tableLength = length;
    e.tableAddress = address;
    e.structureCount = count;
    e.bcdRevision = uint8_t(major << 4 | minor);
    seal(e);
    return e;
}

inline std::vector<uint8_t> dump(const Table& table) {
    SmbiosEntryPoint e = entryPoint(dumpTableOffset, uint16_t(table.bytes.size()), table.count);
    std::vector<uint8_t> bytes(dumpTableOffset);
    memcpy(bytes.data(), &e, sizeof e);
    bytes.insert(bytes.end(), table.bytes.begin(), table.bytes.end());
    return bytes;
}

}  // namespace SmbiosTable
