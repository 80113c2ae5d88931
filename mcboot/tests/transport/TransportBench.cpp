/*
 * Runs a transport on the hosted kernel and keeps what it reports for a test to read. Set-up puts
 * both transports' static state back and empties the shared list; the callback then adds one entry
 * per event, with its own copy of the frame. Interrupt work travels through one shared function
 * pointer.
 */
#include "mcboot/tests/transport/TransportBench.h"
#include "mcboot/transport/ether/TransmitEtherAccess.h"
#include "mcboot/transport/udp/TransmitAccess.h"
#include "platform/hosted/HostedBoard.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/Exception.h"
#include "prom/kernel/PromDb.h"

namespace {
constexpr unsigned workLine = 6;
}  // namespace

void TransportBench::SetUp() {
    EngineBench::SetUp();
    TransmitEtherAccess::restoreLoadValues();
    TransmitAccess::restoreLoadValues();
    reported.clear();
}

void TransportBench::TearDown() {
    EngineBench::TearDown();
}

void TransportBench::record(void* args, void* data) {
    auto* v = static_cast<MultiCastBootProtocolDriver::EventValues*>(args);
    Reported r{v->operation, v->driverId, v->interface, {}};
    if (data) {
        const char* f = static_cast<const char*>(data);
        // Word 0 is the type and word 3 the data size: a DFR with 100 data bytes is kept as 132.
        int type = word(Bytes(f, f + 32), 0), dataSize = word(Bytes(f, f + 32), 3);
        int size = (type == STR || type == DFR || type == NAK || type == CONN || type == ICONN) ? 32 + dataSize
                   : type == PING                                                              ? 40
                   : type == ALIVE                                                             ? 36
                                                                                               : 32;
        r.frame.assign(f, f + size);
    }
    reported.push_back(r);
}

std::string TransportBench::promDb(const char* key) {
    char* value = nullptr;
    if (Koral_driverPromDb_getStr(key, &value) != 0 || !value)
        return "<none>";
    return value;
}

// PromDb never frees: the record is renamed out of the way.
void TransportBench::removePromDb(const char* key) {
    static char removed[] = "removed-by-test";
    if (PdbRec* r = PromDb::findRec(key))
        r->key = removed;
}

void TransportBench::inInterrupt(void (*work)()) {
    interruptWork = work;
    static bool installed = false;
    if (!installed) {
        installed = true;
        // Installed once; it reads the pointer when it runs, so each call can bring other work.
        Exception::c_handler[workLine] = [] {
            if (interruptWork)
                interruptWork();
        };
        Exception::unmask_ext_interrupt(workLine);
    }
    HostedBoard::raiseIrq(workLine);
    // Cleared only after the interrupt, so a later one finds nothing to do.
    interruptWork = nullptr;
}
