/*
 * Gives tests a kernel table whose entries work on one in-memory object: signals go into a queue,
 * timeouts onto a virtual clock, and database calls to the real PromDb on a private buffer.
 * Nothing runs by itself; step() moves the clock and then runs the queued signals. The entries
 * find their object through a static pointer, so only one may exist at a time.
 */
#include "prom/boot/tests/ClockedKernel.h"
#include "prom/kernel/PromDb.h"

ClockedKernel* ClockedKernel::current;

namespace {
int sendSignal(KoralSignalFunction function, void* argument) {
    ClockedKernel::current->signals.push_back({function, argument});
    return 0;
}
int attachTimeout(KoralSignalFunction function, void* argument, unsigned ms) {
    // Going through void (*)() avoids the compiler's warning about casts between unlike function
    // types.
    return ClockedKernel::current->timeouts.attachTimeout(
        reinterpret_cast<PromTimeoutHandler::TimeoutFunction>(reinterpret_cast<void (*)()>(function)), argument, ms);
}
int detachTimeout(int id) { return ClockedKernel::current->timeouts.detachTimeout(id); }
int promDbGet(const char* key, const void** value) { return PromDb::get(key, value); }
int promDbPut(const char* key, const void* data, int size) { return PromDb::put(key, data, size); }
int promDbGetStr(const char* key, char** value) { return PromDb::getStr(key, value); }
int promDbPutStr(const char* key, char* text) { return PromDb::putStr(key, text); }
void systemReload(unsigned code) {
    ClockedKernel::current->reloads.push_back(code);
    // The code is recorded first, then the throw keeps the caller from running on after a reset.
    throw KernelReset{"systemReload"};
}
}  // namespace

ClockedKernel::ClockedKernel(uint32_t promDbSize, bool warnWhenFull) : promDbArea(promDbSize) {
    current = this;
    kernel.table.sendSupervisorSignal = sendSignal;
    kernel.table.attachTimeout = attachTimeout;
    kernel.table.detachTimeout = detachTimeout;
    kernel.table.PromDb_get = promDbGet;
    kernel.table.PromDb_put = promDbPut;
    kernel.table.PromDb_getStr = promDbGetStr;
    kernel.table.PromDb_putStr = promDbPutStr;
    kernel.execution.systemReload = systemReload;
    kernel.area.promDbStart = promDbArea.data();
    kernel.area.promDbUsed = 0;
    PromDb::initArea(&kernel.area, promDbSize, warnWhenFull);
}

ClockedKernel::~ClockedKernel() { current = nullptr; }

void ClockedKernel::runRound() {
    // The count is fixed at the start, so a signal posted by a handler waits for the next round,
    // and one that keeps posting itself cannot hang the loop.
    for (size_t n = signals.size(); n && !signals.empty(); --n) {
        auto [function, argument] = signals.front();
        signals.pop_front();
        function(argument);
    }
    afterRound();
}

void ClockedKernel::step(unsigned ms) {
    for (unsigned i = 0; i < ms; ++i) {
        // The clock moves first, so a signal posted by an expiring timeout runs in the same
        // millisecond.
        timeouts.tick();
        runRound();
    }
}
