/*
 * Acts as a test client of the multicast boot protocol: it connects through the driver, reads a
 * manifest, checks each module meant for this processor against its size and digest, and sends
 * back a report before disconnecting. Messages are read one at a time through readMessage, from
 * the manifest to the last module, so their order matters. A missing driver or connection ends the
 * run at once; most other failures only clear ok, so that later steps still run and print their
 * lines.
 */
#include "platform/koral/mcclient/MulticastClient.h"
#include <initializer_list>
#include <string.h>
#include "platform/koral/mcclient/BoundedWait.h"
#include "platform/koral/mcclient/Sha256.h"
#include "prom/boot/PendlBootDriver.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/driverapi/Format.h"

namespace {
constexpr int maxModules = 16;
constexpr int nameSize = 32;
constexpr int reportSize = 256;
constexpr int firstPiece = 288;

// One manifest line. The digest is kept as hex text, two digits a byte and a NUL, so it compares
// directly with what Sha256::hex writes.
struct Module {
    char name[nameSize];
    uint32_t size;
    char sha256[2 * Sha256::digestSize + 1];
    bool mine;
};

// Reads one message (one piece up to 288 bytes, else two) and releases it
// after `use` has seen it; false when none came within the bound.
template <class Use>
bool readMessage(PendlBootDriverInterface& calls, const MulticastClientOptions& o, Use use) {
    if (calls.requestBuffer(0, 0, nullptr) != 0)
        return false;
    char* piece = nullptr;
    int length = 0;
    volatile int expired = 0;
    int timer = Koral_driverAttachTimeout(setWaitFlag, const_cast<int*>(&expired), o.messageWaitMs);
    // The buffer is asked for before the bound is looked at, so a message that arrives just as the
    // time runs out is still taken.
    while ((length = calls.getBuffer(piece)) <= 0 && !expired)
        if (o.idle)
            o.idle();
    // The timer writes to a local variable, so a timer that has not fired must be detached before
    // this function returns.
    if (!expired)
        Koral_driverDetachTimeout(timer);
    if (length <= 0)
        return false;
    char* start = piece;
    char* last = piece;
    int total = length;
    // A first piece of exactly 288 bytes may have a rest: a message of 1000 bytes comes as 288 and
    // 712. The use callback gets the start and the total, which relies on both pieces lying one
    // behind the other in memory. If no rest comes, the message was 288 bytes long.
    if (length == firstPiece) {
        char* rest = nullptr;
        int more = calls.getBuffer(rest);
        if (more > 0) {
            total += more;
            last = rest;
        }
    }
    use(reinterpret_cast<uint8_t*>(start), static_cast<uint32_t>(total));
    // The bytes may be overwritten once released, so the callback must have copied or digested
    // them by now.
    calls.releaseBuffer(last);
    return true;
}

const char* skipSpaces(const char* at) {
    while (*at == ' ')
        ++at;
    return at;
}
// Copies the next word and returns the place behind it. A word too long for out is cut to room - 1
// characters but still skipped whole, and a newline is left unread, so at the end of a line the
// result is an empty word.
const char* word(const char* at, char* out, int room) {
    at = skipSpaces(at);
    int n = 0;
    while (*at && *at != ' ' && *at != '\n') {
        if (n < room - 1)
            out[n++] = *at;
        ++at;
    }
    out[n] = 0;
    return at;
}
uint32_t number(const char* text) {
    uint32_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        v = v * 10 + static_cast<uint32_t>(*text - '0');
    return v;
}
// Walks a comma-separated list: for "3,12,7" and id 12 it reads 3, skips to the comma, then
// matches 12. The digit test is needed because number() gives 0 for an empty entry, which would
// otherwise match id 0.
bool listed(const char* list, int id) {
    while (*list) {
        if (static_cast<int>(number(list)) == id && *list >= '0' && *list <= '9')
            return true;
        while (*list && *list != ',')
            ++list;
        if (*list == ',')
            ++list;
    }
    return false;
}
// An unknown form of target addresses nobody, so such a module is neither read nor expected.
bool addressedTo(const char* targets, int id) {
    if (strcmp(targets, "all") == 0)
        return true;
    if (strncmp(targets, "include:", 8) == 0)
        return listed(targets + 8, id);
    if (strncmp(targets, "exclude:", 8) == 0)
        return !listed(targets + 8, id);
    return false;
}

// The manifest, read from a copy of the message's text; its first line may
// name the run's switches ("udp", "stay").
int parseManifest(const char* text, Module* modules, int id, bool& udp, bool& stay) {
    // Returns the number of modules, or -1 if the heading, the count or a module line is unusable.
    // A text such as "mcload-manifest 1 udp", followed by a line with name, size, digest and
    // "include:1,3", gives 1, sets udp, and marks the module as mine for processors 1 and 3. The
    // switches are only ever turned on, so those set by the caller stay.
    char field[80];
    const char* at = word(text, field, sizeof field);
    if (strcmp(field, "mcload-manifest") != 0)
        return -1;
    at = word(at, field, sizeof field);
    int count = static_cast<int>(number(field));
    if (count < 0 || count > maxModules)
        return -1;
    while (*skipSpaces(at) && *skipSpaces(at) != '\n') {
        at = word(at, field, sizeof field);
        udp = udp || strcmp(field, "udp") == 0;
        stay = stay || strcmp(field, "stay") == 0;
    }
    for (int i = 0; i < count; ++i) {
        // word() stops in front of the newline, so it is stepped over here before the next
        // module's name.
        if (*at == '\n')
            ++at;
        Module& m = modules[i];
        at = word(at, m.name, sizeof m.name);
        at = word(at, field, sizeof field);
        m.size = number(field);
        at = word(at, m.sha256, sizeof m.sha256);
        at = word(at, field, sizeof field);
        m.mine = addressedTo(field, id);
        if (!m.name[0] || strlen(m.sha256) != 2 * Sha256::digestSize)
            return -1;
    }
    return count;
}

bool keyPresent(const char* key) {
    char* value = nullptr;
    bool present = Koral_driverPromDb_getStr(key, &value) == 0 && value;
    Koral_driverPrintf("MCCLIENT: PromDb %s %s\n", key, present ? value : "(none)");
    return present;
}
}  // namespace

bool multicastClientRun(const MulticastClientOptions& o) {
    KoralDriver* driver = Koral_driverLookup("MultiProtocolDriver");
    if (!driver || !driver->control) {
        Koral_driverPrintf("MCCLIENT: no MultiProtocolDriver\nMCCLIENT: FAIL\n");
        return false;
    }
    bool ok = true;
    PendlBootDriverInterface calls{};
    // The call stands to the left of ok, so it is made even after an earlier failure; the later
    // checks keep the same order.
    ok = driver->control(0, 1, &calls) == 0 && ok;
    // The value -2 is a marker: before the connection the driver must answer -1 and leave id
    // untouched.
    int id = -2;
    int before = driver->control(0, 3, &id);
    Koral_driverPrintf("MCCLIENT: processor id before connect %d\n", before);
    ok = before == -1 && id == -2 && ok;

    volatile int connected = 0;
    PendlConnectData data{};
    data.connectDone = setWaitFlag;
    data.connectDoneArg = const_cast<int*>(&connected);
    data.buffer = o.ring;
    data.bufferLength = static_cast<int>(o.ringSize);
    int result = calls.connect(sizeof data, &data);
    Koral_driverPrintf("MCCLIENT: connect %d\n", result);
    if (result != 0 || !waitForFlag(connected, o.connectWaitMs, o.idle)) {
        Koral_driverPrintf("MCCLIENT: not connected\nMCCLIENT: FAIL\n");
        return false;
    }
    ok = driver->control(0, 3, &id) == 0 && ok;
    Koral_driverPrintf("MCCLIENT: connected as processor %d\n", id);

    bool udp = o.udp, stay = o.stayConnected;
    static Module modules[maxModules];
    static char manifest[2048];
    int count = -1;
    bool got = readMessage(calls, o, [&](const uint8_t* bytes, uint32_t size) {
        // Cuts the text to 2047 bytes, which leaves room for the NUL that the parser depends on.
        uint32_t n = size < sizeof manifest - 1 ? size : sizeof manifest - 1;
        memcpy(manifest, bytes, n);
        manifest[n] = 0;
        count = parseManifest(manifest, modules, id, udp, stay);
    });
    Koral_driverPrintf("MCCLIENT: manifest %d modules\n", count);
    ok = got && count >= 0 && ok;
    int good = 0, expected = 0;
    // After a failed manifest count is -1 and the loop does not run. Modules for other processors
    // are passed over without a read, so the messages must be this processor's own, in manifest
    // order.
    for (int i = 0; i < count; ++i) {
        if (!modules[i].mine)
            continue;
        ++expected;
        bool match = false;
        bool read = readMessage(calls, o, [&](const uint8_t* bytes, uint32_t size) {
            char digest[2 * Sha256::digestSize + 1];
            Sha256::hex(bytes, size, digest);
            // The digest is compared as text, so the manifest must use the same letter case as
            // Sha256::hex.
            match = size == modules[i].size && strcmp(digest, modules[i].sha256) == 0;
            Koral_driverPrintf("MCCLIENT: module %s %u bytes %s\n", modules[i].name, size,
                               match ? "digest ok" : "DIGEST WRONG");
        });
        if (!read)
            Koral_driverPrintf("MCCLIENT: module %s did not come\n", modules[i].name);
        good += read && match;
    }
    ok = good == expected && ok;

    char processorText[12];
    // Twelve characters hold even the longest int, "-2147483648", with its NUL.
    formatStringArgs(processorText, sizeof processorText, "%d", id);
    char* stored = nullptr;
    bool idStored = Koral_driverPromDb_getStr("MulticastProcessorId", &stored) == 0 && stored &&
                    strcmp(stored, processorText) == 0;
    Koral_driverPrintf("MCCLIENT: MulticastProcessorId %s\n", idStored ? stored : "(wrong or none)");
    ok = idStored && ok;
    if (udp)
        for (const char* key : {"mcAddr", "mcPort", "UDPinterface", "BooterPort"})
            ok = keyPresent(key) && ok;

    // The buffer is static because put may still be sending after it returns. The text carries the
    // verdict so far; a failed put or disconnect shows only in the final line.
    static char report[reportSize];
    int reportLength = formatStringArgs(report, sizeof report, "report processor %d modules %d of %d %s\n", id, good,
                                        expected, ok ? "PASS" : "FAIL");
    ok = calls.put(report, reportLength) == 0 && ok;

    if (stay) {
        Koral_driverPrintf("MCCLIENT: staying connected\n");
        volatile int never = 0;
        // Nothing sets this flag, so the wait can end only at its bound; coming back at all
        // therefore counts as a failure.
        waitForFlag(never, o.connectWaitMs, o.idle);
        Koral_driverPrintf("MCCLIENT: still connected\nMCCLIENT: FAIL\n");
        return false;
    }
    // The put is done when the state is Connected again, where disconnect is served (0).
    volatile int down = 0;
    volatile int expired = 0;
    int timer = Koral_driverAttachTimeout(setWaitFlag, const_cast<int*>(&expired), o.messageWaitMs);
    // While the report is still being sent disconnect is refused, so it is tried again until it
    // returns 0 or the message bound passes.
    while (!down && !expired) {
        down = calls.disconnect() == 0;
        if (!down && o.idle)
            o.idle();
    }
    if (!expired)
        Koral_driverDetachTimeout(timer);
    Koral_driverPrintf("MCCLIENT: disconnect %s\n", down ? "done" : "FAILED");
    ok = down && ok;
    Koral_driverPrintf("MCCLIENT: %s\n", ok ? "PASS" : "FAIL");
    return ok;
}
