#include "platform/koral/testimage/BootMediaCheck.h"
#include <stdint.h>
#include <string.h>
#include "platform/koral/mcclient/BoundedWait.h"
#include "platform/koral/mcclient/Sha256.h"
#include "prom/boot/PendlBootDriver.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
constexpr int tableEntry = 1;  // the TFTP medium
constexpr int headerSize = 16;
constexpr int maxModules = 8;
constexpr unsigned maxTable = 1024;

struct Module {
    char name[64];
    uint32_t size;
    char sha256[2 * Sha256::digestSize + 1];
};

const char* field(const char* at, const char* end, char* out, unsigned room) {
    while (at < end && *at == ' ')
        ++at;
    unsigned n = 0;
    for (; at < end && *at != ' ' && *at != '\n'; ++at)
        if (n + 1 < room)
            out[n++] = *at;
    out[n] = 0;
    return at;
}

// The decimal number of `text`, -1 when it holds anything else.
long decimal(const char* text) {
    long v = 0;
    if (!*text)
        return -1;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || v > 100000000)
            return -1;
        v = v * 10 + (*text - '0');
    }
    return v;
}

// The table's lines; -1 when one is malformed.
int parseTable(const char* text, unsigned length, Module* modules) {
    const char* at = text;
    const char* end = text + length;
    int count = 0;
    while (at < end) {
        if (*at == '\n') {
            ++at;
            continue;
        }
        if (count == maxModules)
            return -1;
        Module& m = modules[count++];
        char size[16];
        at = field(at, end, m.name, sizeof m.name);
        at = field(at, end, size, sizeof size);
        at = field(at, end, m.sha256, sizeof m.sha256);
        long n = decimal(size);
        if (!m.name[0] || n < 0 || strlen(m.sha256) != 2 * Sha256::digestSize)
            return -1;
        m.size = static_cast<uint32_t>(n);
    }
    return count;
}

// One module, in one piece of its whole size; a further byte means the file
// is longer than the table says.
bool readModule(PendlBootDriverInterface& calls, Module& m) {
    char* piece = nullptr;
    calls.requestBuffer(static_cast<int>(m.size), 0, m.name);
    int got = calls.getBuffer(piece);
    bool match = false;
    if (got == static_cast<int>(m.size) && piece) {
        char digest[2 * Sha256::digestSize + 1];
        Sha256::hex(reinterpret_cast<const uint8_t*>(piece), m.size, digest);
        match = strcmp(digest, m.sha256) == 0;
    }
    char* more = nullptr;
    calls.requestBuffer(1, 0, m.name);
    bool longer = calls.getBuffer(more) > 0;
    Koral_driverPrintf("BOOTMEDIA: module %s %d bytes %s\n", m.name, got,
                       longer ? "LONGER THAN LISTED" : match ? "digest ok" : "DIGEST WRONG");
    return match && !longer;
}
}  // namespace

bool bootMediaModulesCheck(const BootMediaCheckOptions& o) {
    KoralDriver* tableDriver = Koral_driverLookup("BootMediaTable");
    static PendlBootMediaTableInterface table;
    table.tableEntry.index = tableEntry;
    if (!tableDriver || !tableDriver->control ||
        tableDriver->control(0, PendlBootMediaTableGetEntry, &table) != 0) {
        Koral_driverPrintf("BOOTMEDIA: no boot media table\nBOOTMEDIA: FAIL\n");
        return false;
    }
    const PendlBootMediaTableEntry_s& entry = table.tableEntry.entry;
    KoralDriver* media = Koral_driverLookup(entry.driverTag);
    PendlBootDriverInterface calls{};
    if (!media || !media->control || media->control(0, PendlBootDriverGetInterface, &calls) != 0) {
        Koral_driverPrintf("BOOTMEDIA: no driver %s\nBOOTMEDIA: FAIL\n", entry.driverTag);
        return false;
    }

    volatile int arrived = 0;
    static PendlConnectData data;
    data = entry.connectData;
    data.connectDone = setWaitFlag;
    data.connectDoneArg = const_cast<int*>(&arrived);
    data.buffer = o.buffer;
    data.bufferLength = static_cast<int>(o.bufferLength);
    int result = calls.connect(sizeof data, &data);
    Koral_driverPrintf("BOOTMEDIA: connect %s to %s: %d\n", entry.driverTag, data.connectData, result);
    if (result != 0 || !waitForFlag(arrived, o.waitMs, o.idle)) {
        Koral_driverPrintf("BOOTMEDIA: no boot load table\nBOOTMEDIA: FAIL\n");
        calls.disconnect();
        return false;
    }

    char* piece = nullptr;
    calls.requestBuffer(headerSize, 0, nullptr);
    long length = -1;
    if (calls.getBuffer(piece) == headerSize && piece && piece[headerSize - 1] == '\n') {
        char header[headerSize];
        field(piece, piece + headerSize - 1, header, sizeof header);
        length = decimal(header);
    }
    static char text[maxTable];
    static Module modules[maxModules];
    int count = -1;
    if (length > 0 && length <= static_cast<long>(maxTable)) {
        calls.requestBuffer(static_cast<int>(length), 0, nullptr);
        if (calls.getBuffer(piece) == length && piece) {
            memcpy(text, piece, static_cast<size_t>(length));
            count = parseTable(text, static_cast<unsigned>(length), modules);
        }
    }
    Koral_driverPrintf("BOOTMEDIA: boot load table %d modules\n", count);
    bool ok = count > 0;
    for (int i = 0; i < count; ++i)
        ok = readModule(calls, modules[i]) && ok;
    calls.disconnect();
    Koral_driverPrintf("BOOTMEDIA: %s\n", ok ? "PASS" : "FAIL");
    return ok;
}

bool hostServerCheck(const HostServerCase* cases, int count) {
    KoralDriver* host = Koral_driverLookup("HostServer");
    bool ok = host && host->control;
    for (int i = 0; ok && i < count; ++i) {
        int request[3] = {2, static_cast<int>(reinterpret_cast<intptr_t>(cases[i].address)), -1};
        int result = host->control(0, 0, request);
        Koral_driverPrintf("HOSTSERVER: request 2 for %s answers %d, %d\n", cases[i].address, result, request[2]);
        ok = result == 0 && request[2] == cases[i].own;
    }
    Koral_driverPrintf("HOSTSERVER: %s\n", ok ? "PASS" : "FAIL");
    return ok;
}
