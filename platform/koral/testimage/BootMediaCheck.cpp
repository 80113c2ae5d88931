/*
 * Tests two services of the PROM from within a loaded image: reading modules through a boot
 * medium, and telling the board's own addresses from others. The media check goes from table entry
 * to driver to connection, then reads the load table and each module it lists in sequence,
 * comparing digests, and disconnects at the end. The address check stands apart and needs only the
 * BOOTP values. Both go on after a failed item, so the console shows a result for each one.
 */
#include "platform/koral/testimage/BootMediaCheck.h"
#include <stdint.h>
#include <string.h>
#include "platform/koral/mcclient/BoundedWait.h"
#include "platform/koral/mcclient/Sha256.h"
#include "prom/boot/PendlBootDriver.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"

namespace {
constexpr int tftpEntry = 1;                 // the boot media table's TFTP medium
constexpr uint32_t tableMagic = 0x31544c42;  // "BLT1"
constexpr int moduleHeaderSize = 16;
// Bounds the static copy of the table and the request for its entries, at most 16 * 96 = 1536
// bytes.
constexpr uint32_t maxModules = 16;

struct TableHeader {
    uint32_t magic;
    uint32_t modules;
};
struct ModuleEntry {
    // May fill all 60 bytes without a NUL, so it is copied into a longer array before use as a
    // string.
    char name[60];
    uint32_t size;
    uint8_t sha256[Sha256::digestSize];
};
// Received bytes are read directly through these types, so padding would shift the fields: 4 + 4 =
// 8 and 60 + 4 + 32 = 96.
static_assert(sizeof(TableHeader) == 8 && sizeof(ModuleEntry) == 96, "the table's layout");

// eth0's BOOTP address with its last byte changed by `flip` (0: itself).
bool bootpAddress(char (&text)[16], uint8_t flip) {
    const void* value = nullptr;
    // The lookup returns the value's length; anything but the 4 bytes of an IPv4 address counts as
    // absent.
    if (Koral_driverPromDb_get("bp_eth0_address", &value) != 4 || !value)
        return false;
    auto* b = static_cast<const uint8_t*>(value);
    formatStringArgs(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3] ^ flip);
    return true;
}

bool storeServerFromBootp() {
    const void* value = nullptr;
    if (Koral_driverPromDb_get("bp_eth0_serveraddress", &value) != 4 || !value)
        return false;
    auto* b = static_cast<const uint8_t*>(value);
    char text[16];
    formatStringArgs(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    Koral_driverPrintf("TESTIMAGE: TftpServer %s from bp_eth0_serveraddress\n", text);
    return Koral_driverPromDb_putStr("TftpServer", text) == 0;
}

// One piece of `size` bytes: requested (a module by `name`) and handed out.
char* piece(const PendlBootDriverInterface& media, int size, const char* name) {
    // The first piece of a module carries its name; a null name reads on in what is already open.
    // Each request must be followed by its getBuffer, and a count other than `size` gives null.
    media.requestBuffer(size, 0, const_cast<char*>(name));
    char* at = nullptr;
    return media.getBuffer(at) == size ? at : nullptr;
}

bool readModule(const PendlBootDriverInterface& media, const ModuleEntry& entry) {
    char name[sizeof entry.name + 1] = {};
    memcpy(name, entry.name, sizeof entry.name);
    bool whole = false;
    uint8_t digest[Sha256::digestSize] = {};
    // The lower bound keeps the second piece's size from going negative, the upper one keeps it
    // within int. A module of 288 bytes is read as 16 and 272.
    if (entry.size >= moduleHeaderSize && entry.size <= 0x7fffffff) {
        char* header = piece(media, moduleHeaderSize, name);
        char* rest = header ? piece(media, int(entry.size) - moduleHeaderSize, nullptr) : nullptr;
        // The two pieces lie one after the other in the half the module came into.
        whole = rest && rest == header + moduleHeaderSize;
        if (whole) {
            Sha256 sha;
            // One update over the full size starting at the header is right only because the
            // pieces were found to be adjacent.
            sha.update(reinterpret_cast<const uint8_t*>(header), entry.size);
            sha.final(digest);
        }
    }
    bool ok = whole && memcmp(digest, entry.sha256, sizeof digest) == 0;
    Koral_driverPrintf("TESTIMAGE: module %s %u bytes %s\n", name, entry.size,
                       ok ? "digest ok" : whole ? "DIGEST WRONG" : "NOT READ");
    return ok;
}

bool readModules(const PendlBootDriverInterface& media) {
    auto* header = reinterpret_cast<TableHeader*>(piece(media, sizeof(TableHeader), nullptr));
    // The count is checked before it is used to size a request or a copy.
    if (!header || header->magic != tableMagic || header->modules > maxModules) {
        Koral_driverPrintf("TESTIMAGE: boot load table unreadable\n");
        return false;
    }
    uint32_t count = header->modules;
    auto* entries = reinterpret_cast<ModuleEntry*>(piece(media, int(count * sizeof(ModuleEntry)), nullptr));
    if (!entries)
        return false;
    // The entries lie in the medium's buffer, into which the modules are read next; the copy keeps
    // the list independent of that.
    static ModuleEntry table[maxModules];
    memcpy(table, entries, count * sizeof(ModuleEntry));
    Koral_driverPrintf("TESTIMAGE: boot load table of %u modules\n", count);
    // An empty table fails the check, as it would prove nothing.
    bool ok = count > 0;
    for (uint32_t i = 0; i < count; ++i)
        ok = readModule(media, table[i]) && ok;
    return ok;
}

// "HostServer" request 2: is the address one of the board's own?
int isOwnAddress(const char* address) {
    KoralDriver* host = Koral_driverLookup("HostServer");
    // The last word receives the answer. Starting at -1, it shows a driver that returned 0 without
    // writing one.
    int request[3] = {2, static_cast<int>(reinterpret_cast<intptr_t>(address)), -1};
    int result = host && host->control ? host->control(0, 0, request) : -1;
    Koral_driverPrintf("TESTIMAGE: HostServer %s answers %d, own %d\n", address, result, request[2]);
    // 1 for an own address, 0 for a foreign one, -1 when the request failed.
    return result == 0 ? request[2] : -1;
}
}  // namespace

bool bootMediaModulesCheck(const BootMediaCheckOptions& o) {
    KoralDriver* tableDriver = Koral_driverLookup("BootMediaTable");
    static PendlBootMediaTableInterface table;
    // Selects the entry to fetch, so it must be set before the control call fills in the rest.
    table.tableEntry.index = tftpEntry;
    if (!tableDriver || !tableDriver->control ||
        tableDriver->control(0, PendlBootMediaTableGetEntry, &table) != 0) {
        Koral_driverPrintf("TESTIMAGE: no boot media table\n");
        return false;
    }
    const PendlBootMediaTableEntry_s& entry = table.tableEntry.entry;
    KoralDriver* driver = Koral_driverLookup(entry.driverTag);
    static PendlBootDriverInterface media;
    if (!driver || !driver->control || driver->control(0, PendlBootDriverGetInterface, &media) != 0) {
        Koral_driverPrintf("TESTIMAGE: no driver %s\n", entry.driverTag);
        return false;
    }

    // Set through connectDoneArg by the callback while waitForFlag() polls it; volatile makes
    // every poll read memory again.
    volatile int arrived = 0;
    static PendlConnectData record;
    memcpy(record.connectData, entry.connectData.connectData, sizeof record.connectData);
    record.connectDone = setWaitFlag;
    record.connectDoneArg = const_cast<int*>(&arrived);
    record.buffer = o.buffer;
    record.bufferLength = static_cast<int>(o.bufferLength);
    Koral_driverPrintf("TESTIMAGE: connecting %s \"%s\"\n", entry.driverTag, record.connectData);
    int result = media.connect(0, &record);
    // Only -1 leads to a second attempt, and only once the server's address from BOOTP has been
    // stored as TftpServer.
    if (result == -1 && storeServerFromBootp())
        result = media.connect(0, &record);
    if (result != 0)
        Koral_driverPrintf("TESTIMAGE: connect %s answers %d\n", record.connectData, result);
    // A result of 0 means that the connect was accepted; the table can be read only after the
    // callback has set the flag.
    bool ok = result == 0 && waitForFlag(arrived, o.waitMs, o.idle);
    if (result == 0 && !ok)
        Koral_driverPrintf("TESTIMAGE: no boot load table within %u ms\n", o.waitMs);
    ok = ok && readModules(media);
    media.disconnect();
    return ok;
}

bool ownAddressesCheck() {
    char own[16], other[16];
    bool ok = isOwnAddress("127.0.0.1") == 1;
    ok = bootpAddress(own, 0) && isOwnAddress(own) == 1 && ok;
    // Needs exactly 0: a request that fails answers -1 and must not pass for "not an own address".
    // The calls stand before `&& ok`, so they run after an earlier failure too.
    ok = bootpAddress(other, 0x80) && isOwnAddress(other) == 0 && ok;
    return ok;
}
