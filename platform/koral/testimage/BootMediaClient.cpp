// The test image's boot-media mode: it lists the channels open on each
// Ethernet port after BOOTP, asks "HostServer" which addresses are the
// board's own, connects the TFTP medium of the boot media table, and reads
// its boot load table and every module it lists through the boot-driver
// calls, checking their SHA-256 digests.
//
// Boot load table (the file the table entry names, "bootLT"): a header of
// `tableMagic` and the number of modules (two little-endian words), then
// one `ModuleEntry` per module. Each module is read as its first
// `moduleHeaderSize` bytes and then the rest, as the loaded system reads
// a module's header before its body.
#include "platform/koral/mcclient/Sha256.h"
#include "prom/boot/PendlBootDriver.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/ether/EthControl.h"
#include "prom/ether/EthDevice.h"
#include "prom/kernel/Cpu.h"
#include "prom/kernel/Format.h"
#include <stdint.h>
#include <string.h>

namespace {
constexpr uint32_t tableMagic = 0x31544c42;  // "BLT1"
constexpr int moduleHeaderSize = 16;
constexpr int maxModules = 16;
// The caller's buffer lies in memory the PROM leaves free below its heap;
// each half holds one module.
constexpr uint32_t bufferStart = 0x1000000;
constexpr int bufferLength = 0x40000;

struct TableHeader {
    uint32_t magic;
    uint32_t modules;
};
struct ModuleEntry {
    char name[60];
    uint32_t size;
    uint8_t sha256[Sha256::digestSize];
};
static_assert(sizeof(TableHeader) == 8 && sizeof(ModuleEntry) == 96, "the table's layout");

volatile int tableArrived;
void connectDone(void*) { tableArrived = 1; }

// "TftpServer" from BOOTP's option, or else the server that BOOTP named
// (QEMU's user network sends no option 150 or 152).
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

bool connect(const PendlBootDriverInterface& media, PendlConnectData& record) {
    int result = media.connect(0, &record);
    if (result == -1 && storeServerFromBootp())
        result = media.connect(0, &record);
    if (result != 0) {
        Koral_driverPrintf("TESTIMAGE: connect %s answers %d\n", record.connectData, result);
        return false;
    }
    while (!tableArrived)
        cpuHalt();
    return true;
}

// One piece of `size` bytes: requested (a module by `name`) and handed out.
char* piece(const PendlBootDriverInterface& media, int size, const char* name) {
    media.requestBuffer(size, 0, const_cast<char*>(name));
    char* at = nullptr;
    return media.getBuffer(at) == size ? at : nullptr;
}

bool readModule(const PendlBootDriverInterface& media, const ModuleEntry& entry) {
    char name[sizeof entry.name + 1] = {};
    memcpy(name, entry.name, sizeof entry.name);
    char* header = piece(media, moduleHeaderSize, name);
    char* rest = header ? piece(media, int(entry.size) - moduleHeaderSize, nullptr) : nullptr;
    bool whole = rest == header + moduleHeaderSize;
    uint8_t digest[Sha256::digestSize] = {};
    if (whole) {
        Sha256 sha;
        sha.update(reinterpret_cast<const uint8_t*>(header), entry.size);
        sha.final(digest);
    }
    bool ok = whole && memcmp(digest, entry.sha256, sizeof digest) == 0;
    Koral_driverPrintf("TESTIMAGE: module %s %u bytes %s\n", name, entry.size,
                       ok ? "digest ok" : whole ? "DIGEST WRONG" : "NOT READ");
    return ok;
}

bool readModules(const PendlBootDriverInterface& media) {
    auto* header = reinterpret_cast<TableHeader*>(piece(media, sizeof(TableHeader), nullptr));
    if (!header || header->magic != tableMagic || header->modules > maxModules) {
        Koral_driverPrintf("TESTIMAGE: boot load table unreadable\n");
        return false;
    }
    uint32_t count = header->modules;
    auto* entries = reinterpret_cast<ModuleEntry*>(piece(media, count * sizeof(ModuleEntry), nullptr));
    if (!entries)
        return false;
    static ModuleEntry table[maxModules];
    memcpy(table, entries, count * sizeof(ModuleEntry));
    Koral_driverPrintf("TESTIMAGE: boot load table of %u modules\n", count);
    bool ok = true;
    for (uint32_t i = 0; i < count; ++i)
        ok = readModule(media, table[i]) && ok;
    return ok;
}

// "HostServer" request 2: is the address one of the board's own?
int isOwnAddress(const char* address) {
    KoralDriver* host = Koral_driverLookup("HostServer");
    int request[3] = {2, reinterpret_cast<int>(address), -1};
    int result = host && host->control ? host->control(0, 0, request) : -1;
    Koral_driverPrintf("TESTIMAGE: HostServer %s answers %d, own %d\n", address, result, request[2]);
    return result == 0 ? request[2] : -1;
}

// After BOOTP each port holds just the Ethernet glue's two channels, IP and
// ARP: BOOTP's own, which the glue's replaced, are closed and gone.
bool checkChannels() {
    static const char* const ports[] = {"eth0", "eth1", "eth2", "eth3", "eth4", "eth5", "eth6", "eth7"};
    bool ok = true;
    for (const char* port : ports) {
        KoralDriver* driver = Koral_driverLookup(port);
        EthDriverInfo info = {};
        if (!driver || !driver->control || driver->control(0, EthDriverGetInfo, &info) != 0)
            break;
        char list[64] = {};
        int length = 0, ip = 0, arp = 0, others = 0;
        auto* device = static_cast<const EthDevice*>(info.deviceObject);
        for (const NetUser* user = device->users().first(); user && length < 56; user = user->next) {
            unsigned type = (user->proto & 0xFF) << 8 | user->proto >> 8;
            length += formatStringArgs(list + length, sizeof list - length, " %04x", type);
            ip += type == 0x0800;
            arp += type == 0x0806;
            others += type != 0x0800 && type != 0x0806;
        }
        Koral_driverPrintf("TESTIMAGE: %s channels%s\n", port, list);
        ok = ok && ip == 1 && arp == 1 && others == 0;
    }
    return ok;
}

bool checkOwnAddresses() {
    const void* value = nullptr;
    if (Koral_driverPromDb_get("bp_eth0_address", &value) != 4 || !value)
        return false;
    auto* b = static_cast<const uint8_t*>(value);
    char board[16], other[16];
    formatStringArgs(board, sizeof board, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    formatStringArgs(other, sizeof other, "%d.%d.%d.%d", b[0], b[1], b[2], b[3] ^ 0x80);
    bool loopback = isOwnAddress("127.0.0.1") == 1;
    bool own = isOwnAddress(board) == 1;
    bool foreign = isOwnAddress(other) == 0;
    return loopback && own && foreign;
}
}  // namespace

bool bootMediaCheck() {
    KoralDriver* table = Koral_driverLookup("BootMediaTable");
    static PendlBootMediaTableInterface request;
    request.tableEntry.index = 1;
    if (!table || !table->control || table->control(0, PendlBootMediaTableGetEntry, &request) != 0)
        return false;
    const PendlBootMediaTableEntry_s& entry = request.tableEntry.entry;
    KoralDriver* driver = Koral_driverLookup(entry.driverTag);
    static PendlBootDriverInterface media;
    if (!driver || !driver->control || driver->control(0, PendlBootDriverGetInterface, &media) != 0)
        return false;
    static PendlConnectData record;
    memcpy(record.connectData, entry.connectData.connectData, sizeof record.connectData);
    record.connectDone = connectDone;
    record.buffer = reinterpret_cast<char*>(bufferStart);
    record.bufferLength = bufferLength;
    bool ok = checkChannels();
    ok = checkOwnAddresses() && ok;
    Koral_driverPrintf("TESTIMAGE: connecting %s \"%s\"\n", entry.driverTag, record.connectData);
    ok = connect(media, record) && readModules(media) && ok;
    media.disconnect();
    return ok;
}
