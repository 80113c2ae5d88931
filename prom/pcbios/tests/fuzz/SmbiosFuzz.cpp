// libFuzzer target: any bytes as physical memory holding an SMBIOS entry
// point and its structure table (a dmidecode dump: the entry point at 0),
// searched, checked and walked for the memory devices' sizes. Input: a
// byte whose bit 0 asks for the entry point's checksums to be made right
// first (when its length is at most the structure's), so that the walk
// behind them is reached, then the memory.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <vector>
#include "platform/hosted/HostedPorts.h"
#include "prom/pcbios/SmbiosMemory.h"
#include "prom/pcbios/smbios.h"
#include "prom/pcbios/tests/SmbiosTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // Exactly the input's length, so that a read past the memory is caught.
    std::vector<uint8_t> memory(data + 1, data + size);
    if ((data[0] & 1) && memory.size() >= sizeof(SmbiosEntryPoint)) {
        SmbiosEntryPoint entry;
        memcpy(&entry, memory.data(), sizeof entry);
        if (entry.length >= Smbios::intermediateStart && entry.length <= sizeof entry) {
            SmbiosTable::seal(entry);
            memcpy(memory.data(), &entry, sizeof entry);
        }
    }
    HostedPorts::consoleOutput().clear();
    uint32_t bytes = 0;
    PhysicalWindow window{reinterpret_cast<uintptr_t>(memory.data()), uint32_t(memory.size())};
    smbiosTotalMemoryIn(window, 0, uint32_t(memory.size()), &bytes);
    return 0;
}
