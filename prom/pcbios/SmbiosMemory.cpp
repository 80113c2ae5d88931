/*
 * Works out the installed memory by adding up SMBIOS memory devices. The entry point gives the
 * table's place and length, the table is walked structure by structure, and the sum is kept in
 * kilobytes until the end. The walk uses state shared within the SMBIOS code, so no other walk may
 * run at the same time.
 */
#include "prom/pcbios/SmbiosMemory.h"
#include "prom/kernel/Console.h"
#include "prom/kernel/MemoryMap.h"
#include "prom/pcbios/smbios.h"

uint32_t smbiosDeviceKilobytes(uint16_t sizeWord) {
    if (sizeWord == Smbios::sizeNone || sizeWord == Smbios::sizeUnknown)
        return 0;
    if (sizeWord & Smbios::sizeInKilobytes)
        return sizeWord & ~Smbios::sizeInKilobytes;
    return uint32_t(sizeWord) * 1024;
}

uint32_t smbiosMemoryDevicesKilobytes(const uint8_t* table, uint32_t length, uint32_t count) {
    uint32_t total = 0;
    smbiosInitGetNextStruct(table, length);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = smbiosGetNextStruct();
        if (!s)
            break;
        // The length test comes before the Size word is read; structures of other types are passed
        // over but still use up the count.
        if (s[0] != Smbios::memoryDeviceType || s[1] < Smbios::memoryDeviceMinimumLength)
            continue;
        const uint8_t* size = s + Smbios::memoryDeviceSizeOffset;
        // Joined from bytes, low byte first, so the word needs no alignment.
        uint32_t kb = smbiosDeviceKilobytes(uint16_t(size[0] | size[1] << 8));
        // Comparing with the remaining room detects overflow before the addition could wrap.
        total = kb > UINT32_MAX - total ? UINT32_MAX : total + kb;
    }
    return total;
}

bool smbiosTotalMemoryIn(PhysicalWindow memory, uint32_t areaAddress, uint32_t areaSize, uint32_t* bytes) {
    const auto* area = reinterpret_cast<const uint8_t*>(memory.base + areaAddress);
    const SmbiosEntryPoint* entry = smbiosFindTableEntry(area, areaSize);
    if (!entry)
        return false;
    Console::printf("\n\nSMBIOS version: %d.%d\n", entry->majorVersion, entry->minorVersion);
    uint32_t address = entry->tableAddress, length = entry->tableLength;
    // The first test keeps reach - address from wrapping in the second.
    if (address > memory.reach || length > memory.reach - address) {
        Console::printf("-----> SMBIOS structure table at 0x%x is out of reach\n", address);
        return false;
    }
    uint32_t kb = smbiosMemoryDevicesKilobytes(reinterpret_cast<const uint8_t*>(memory.base + address), length,
                                               entry->structureCount);
    Console::printf("-----> SMBIOS total memory size: %d MBytes\n", int(kb >> 10));
    *bytes = kb > (UINT32_MAX >> 10) ? UINT32_MAX : kb << 10;
    return true;
}

bool smbiosTotalMemory(uint32_t* bytes) {
    return smbiosTotalMemoryIn(PhysicalWindow{0, MemoryMap::selectorLimit}, Smbios::biosArea, Smbios::biosAreaSize,
                               bytes);
}
