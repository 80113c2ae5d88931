// A stand-in for the image a boot PROM loads: it uses only what it inherits
// through the PromInterface area (PromDb, the published drivers, the kernel
// table), prints what it finds, and reports PASS or FAIL through QEMU's
// isa-debug-exit port.
#include "prom/boot/PendlBootDriver.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"
#include "prom/kernel/MemoryMap.h"
#include "prom/kernel/PortIo.h"
#include <initializer_list>
#include <string.h>

#ifndef TEST_IMAGE_DRIVERS
#define TEST_IMAGE_DRIVERS "KernelExecutionSupport", "HostServer"
#endif
#ifndef TEST_IMAGE_PROMDB_KEYS
#define TEST_IMAGE_PROMDB_KEYS "TCMem"
#endif

#ifdef TEST_IMAGE_EXTRA_CHECK
// A test build's own checks of what the PROM left (true: passed).
bool TEST_IMAGE_EXTRA_CHECK();
#endif

namespace {
constexpr uint16_t debugExitPort = 0xF4;
constexpr uint8_t passValue = 0x10;  // QEMU exits with (value << 1) | 1
constexpr uint8_t failValue = 0x11;

const char* const requiredDrivers[] = {TEST_IMAGE_DRIVERS};
const char* const requiredKeys[] = {TEST_IMAGE_PROMDB_KEYS};

bool checkDrivers() {
    bool ok = true;
    for (const char* name : requiredDrivers) {
        bool found = Koral_driverLookup(name) != nullptr;
        Koral_driverPrintf("TESTIMAGE: driver %s %s\n", name, found ? "found" : "MISSING");
        ok = ok && found;
    }
    return ok;
}

bool checkPromDb() {
    bool ok = true;
    for (const char* key : requiredKeys) {
        const void* value = nullptr;
        int size = Koral_driverPromDb_get(key, &value);
        Koral_driverPrintf("TESTIMAGE: PromDb %s %d bytes\n", key, size);
        ok = ok && size > 0 && value;
    }
    return ok;
}

// What BOOTP left for the loaded system, when it ran: the ports and, for
// each that got a reply, its addresses and boot file.
void printBootpKeys() {
    char* interfaces = nullptr;
    if (Koral_driverPromDb_getStr("bp_interfaces", &interfaces) != 0 || !interfaces)
        return;
    Koral_driverPrintf("TESTIMAGE: bp_interfaces %s\n", interfaces);
    char port[32];
    for (const char* at = interfaces; *at;) {
        int length = 0;
        while (at[length] && at[length] != ':' && length < int(sizeof port) - 1) {
            port[length] = at[length];
            ++length;
        }
        port[length] = 0;
        at += length;
        if (*at == ':')
            ++at;
        char key[64];
        const void* value = nullptr;
        for (const char* field : {"address", "serveraddress"}) {
            formatStringArgs(key, sizeof key, "bp_%s_%s", port, field);
            if (Koral_driverPromDb_get(key, &value) == 4 && value) {
                auto* b = static_cast<const uint8_t*>(value);
                Koral_driverPrintf("TESTIMAGE: %s %d.%d.%d.%d\n", key, b[0], b[1], b[2], b[3]);
            }
        }
        formatStringArgs(key, sizeof key, "bp_%s_primary", port);
        if (Koral_driverPromDb_get(key, &value) == 4 && value)
            Koral_driverPrintf("TESTIMAGE: %s %d\n", key, *static_cast<const int*>(value));
        formatStringArgs(key, sizeof key, "bp_%s_fileName", port);
        char* file = nullptr;
        if (Koral_driverPromDb_getStr(key, &file) == 0 && file)
            Koral_driverPrintf("TESTIMAGE: %s %s\n", key, file);
    }
}

// The boot media table names the media the PROM offers; print its size and
// the TFTP entry.
bool checkBootMediaTable() {
    KoralDriver* table = Koral_driverLookup("BootMediaTable");
    if (!table || !table->control)
        return false;
    static PendlBootMediaTableInterface request;
    table->control(0, PendlBootMediaTableGetNumberOfEntries, &request);
    int entries = request.number.noOfEntries;
    request.tableEntry.index = 1;
    int result = table->control(0, PendlBootMediaTableGetEntry, &request);
    const PendlBootMediaTableEntry_s& tftp = request.tableEntry.entry;
    Koral_driverPrintf("TESTIMAGE: BootMediaTable %d entries, entry 1 %s \"%s\" active %d\n", entries,
                       tftp.driverTag, tftp.connectData.connectData, tftp.activeDevice);
    return entries == noOfBootMediaTableEntries && result == 0 && strcmp(tftp.driverTag, "TftpFileBoot") == 0;
}
}  // namespace

extern "C" void koralTestImageMain() {
    auto* area = reinterpret_cast<PromInterface*>(MemoryMap::promInterface);
    Koral_driverInitialize(area);
    Koral_driverPrintf("TESTIMAGE: interface version 0x%x\n", area->interfaceVersion);
    for (KoralDriver* d = area->deviceDrivers; d; d = d->next)
        Koral_driverPrintf("TESTIMAGE: published %s\n", d->driverName ? d->driverName : "(none)");
    printBootpKeys();
    bool ok = checkDrivers();
    ok = checkPromDb() && ok;
    ok = checkBootMediaTable() && ok;
#ifdef TEST_IMAGE_EXTRA_CHECK
    ok = TEST_IMAGE_EXTRA_CHECK() && ok;
#endif
    Koral_driverPrintf("TESTIMAGE: %s\n", ok ? "PASS" : "FAIL");
    outb(debugExitPort, ok ? passValue : failValue);
}
