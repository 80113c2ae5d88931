/*
 * Builds a constant table of boot media entries at compile time and serves it through a driver's
 * control call. The helpers fill the entries, control() copies one entry or the entry count into
 * the caller's request, and the publish function completes the driver record before handing it to
 * the kernel. Callers get copies, so the table itself is not exposed.
 */
#include "prom/boot/BootMediaTable.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"
#include <string.h>

namespace {
// Adds no closing zero and cuts the text at N characters; a shorter text ends properly only
// because entry() starts from a zeroed structure.
template <size_t N>
constexpr void copyText(char (&to)[N], const char* from, int length) {
    for (int i = 0; i < length && i < static_cast<int>(N); ++i)
        to[i] = from[i];
}

constexpr int textLength(const char* text) {
    int length = 0;
    while (text[length])
        ++length;
    return length;
}

// An entry whose five request records all carry `request` with its zero
// (length 0 when it is empty).
constexpr PendlBootMediaTableEntry_s entry(int active, const char* connectName, const char* request,
                                           const char* tag) {
    PendlBootMediaTableEntry_s e{};
    e.activeDevice = active;
    e.lengthConnectData = sizeof(PendlConnectData);
    copyText(e.connectData.connectData, connectName, textLength(connectName));
    int length = textLength(request);
    for (auto& record : e.requestData) {
        record.lengthRequestData = length ? length + 1 : 0;
        copyText(record.reqData, request, length);
    }
    copyText(e.driverTag, tag, textLength(tag));
    return e;
}

// The load server's entry: request n is "#!BLT" followed by the byte n.
constexpr PendlBootMediaTableEntry_s loadServerEntry() {
    PendlBootMediaTableEntry_s e = entry(1, "", "", "LoadServerBoot");
    for (int n = 0; n < noOfRequestRecords; ++n) {
        // Five characters and the number byte make 6; no closing zero is counted.
        e.requestData[n].lengthRequestData = 6;
        copyText(e.requestData[n].reqData, "#!BLT", 5);
        e.requestData[n].reqData[5] = static_cast<char>(n);
    }
    return e;
}
}  // namespace

namespace PendlBootMediaTableDriver {
constexpr PendlBootMediaTableEntry_s table[noOfBootMediaTableEntries] = {
    entry(1, "boot", "boot", "UnixFileBoot"),
    entry(1, "bootLT", "bootLT", "TftpFileBoot"),
    loadServerEntry(),
    entry(0, "", "", "MultiCastBootIp"),
    entry(0, "", "", "MultiCastBootEther"),
    entry(0, "", "", "MultiProtocolDriver"),
};

int control(int, unsigned command, void* argument) {
    auto* request = static_cast<PendlBootMediaTableInterface*>(argument);
    switch (command) {
    case PendlBootMediaTableGetEntry: {
        int index = request->tableEntry.index;
        // The index comes from the caller and goes straight into the table, so both ends are
        // checked; on -1 the request is left unchanged.
        if (index < 0 || index >= noOfBootMediaTableEntries)
            return -1;
        memcpy(&request->tableEntry.entry, &table[index], sizeof(PendlBootMediaTableEntry_s));
        return 0;
    }
    case PendlBootMediaTableGetNumberOfEntries:
        request->number.noOfEntries = noOfBootMediaTableEntries;
        return 0;
    // Other commands report success and leave the request untouched.
    default:
        return 0;
    }
}

// Lives at namespace scope because its address, not a local copy, is given to Koral_driverPublish.
KoralDriver record;

void myBootMediaTablePublish(PromInterface*) {
    record.driverName = "BootMediaTable";
    record.control = control;
    Koral_driverPublish(&record);
}

// Nothing here calls the publish function directly; it is reached through this record.
PromKernelPublish publishRecord PROM_PUBLISH_AT(PublishOrder::BootMediaTable)(myBootMediaTablePublish);
}  // namespace PendlBootMediaTableDriver
