/*
 * Stands in for the kernel under the Ethernet drivers' tests. The constructor puts the functions
 * below into the test kernel's tables, and they record timeouts, interrupt handlers and C trap
 * entries in the bench instead of arming anything. They get no bench argument and go through
 * EthBench::current, so a bench must exist before a driver calls them, and only one at a time.
 * Recorded functions run when the test calls firePeriodic, fireLinkTimeouts or interrupt, on the
 * test's own stack.
 */
#include "prom/ether/tests/EthBench.h"
#include <memory>
#include "prom/ether/EthTrapLine.h"

EthBench* EthBench::current;

namespace {
// Blocks outlive the bench that handed them out and are freed when the next one is constructed.
std::vector<std::unique_ptr<uint8_t[]>> blocks;
// Not reset between benches, so an id kept from an earlier bench does not match a timeout of a
// later one.
int nextTimeout = 10000;

int attachTimeout(KoralSignalFunction function, void* argument, unsigned ms) {
    int id = nextTimeout++;
    EthBench::current->timeouts[id] = {function, nullptr, argument, ms, true};
    return id;
}
int attachPeriodic(KoralPeriodicFunction function, void* argument, unsigned ms) {
    int id = nextTimeout++;
    // Attached but not running: firePeriodic passes it over until startPeriodic is called.
    EthBench::current->timeouts[id] = {nullptr, function, argument, ms, false};
    return id;
}
int detach(int id) { return EthBench::current->timeouts.erase(id) ? 0 : -1; }
int setRunning(int id, bool running) {
    auto it = EthBench::current->timeouts.find(id);
    if (it == EthBench::current->timeouts.end())
        return -1;
    it->second.running = running;
    return 0;
}
int startPeriodic(int id, unsigned) { return setRunning(id, true); }
int stopPeriodic(int id) { return setRunning(id, false); }
void* installIrq(KoralSignalFunction function, void* argument, unsigned line) {
    auto& list = EthBench::current->irqHandlers[int(line)];
    list.push_back({function, argument});
    return reinterpret_cast<void*>(uintptr_t(list.size()) << 8 | line);
}
void uninstallIrq(void* handle, unsigned line) {
    auto& list = EthBench::current->irqHandlers[int(line)];
    // Undoes the packing: 0x10A gives index 0. A null handle wraps to a huge index and fails the
    // bound check. The slot is blanked and not erased, because erasing would shift the positions
    // held in other handles.
    size_t index = (uintptr_t(handle) >> 8) - 1;
    if (index < list.size())
        list[index] = {nullptr, nullptr};
}
void* installCTrap(void* function, unsigned index) {
    void* previous = reinterpret_cast<void*>(EthBench::current->cTrapHandlers[int(index)]);
    EthBench::current->cTrapHandlers[int(index)] = reinterpret_cast<void (*)()>(function);
    return previous;
}
// Each read moves the clock on, so a driver's polling loop with a time limit ends without real
// waiting.
uint32_t timerUs() { return EthBench::current->microseconds += EthBench::current->microsecondsPerRead; }
}  // namespace

void* ethBenchAllocate(uint32_t bytes) {
    blocks.emplace_back(new uint8_t[bytes + 16]());
    return blocks.back().get();
}

EthBench::EthBench() {
    current = this;
    blocks.clear();
    ethTrapLinesReset();
    kernel.table.attachTimeout = attachTimeout;
    kernel.table.detachTimeout = detach;
    kernel.table.attachPeriodicTimeout = attachPeriodic;
    kernel.table.detachPeriodicTimeout = detach;
    kernel.table.startPeriodicTimeout = startPeriodic;
    kernel.table.stopPeriodicTimeout = stopPeriodic;
    kernel.table.installIrqHandler = installIrq;
    kernel.table.uninstallIrqHandler = uninstallIrq;
    kernel.table.install_C_trapHandler = installCTrap;
    kernel.execution.getTimerValue = timerUs;
}

EthBench::~EthBench() {
    ethTrapLinesReset();
    current = nullptr;
}

void EthBench::firePeriodic() {
    // Callbacks may attach or detach timeouts, which would upset a loop over the live map. The
    // copy keeps the loop valid, the count check skips entries detached during the pass, and new
    // ones wait for the next call.
    auto copy = timeouts;
    for (auto& [id, t] : copy)
        if (t.periodic && t.running && timeouts.count(id))
            t.periodic(t.argument);
}

int EthBench::fireLinkTimeouts() {
    auto copy = timeouts;
    int ran = 0;
    for (auto& [id, t] : copy) {
        if (!t.once || !timeouts.count(id))
            continue;
        // Erased before the call, so the callback sees its timeout as spent and may arm a new one.
        // That one has a new id outside the copy and does not run in this pass.
        timeouts.erase(id);
        t.once(t.argument);
        ++ran;
    }
    return ran;
}

int EthBench::oneShotsArmed() const {
    int n = 0;
    for (auto& [id, t] : timeouts)
        n += t.once != nullptr;
    return n;
}

int EthBench::periodicsAttached() const {
    int n = 0;
    for (auto& [id, t] : timeouts)
        n += t.periodic != nullptr;
    return n;
}

void EthBench::interrupt(int line) {
    // A copy again, since a handler may install or uninstall others and so change the list while
    // it is walked.
    auto handlers = irqHandlers[line];
    for (auto& [function, argument] : handlers)
        if (function)
            function(argument);
    if (cTrapHandlers[line])
        cTrapHandlers[line]();
}

int EthBench::handlersOn(int line) const {
    auto it = irqHandlers.find(line);
    int n = 0;
    if (it != irqHandlers.end())
        for (auto& h : it->second)
            n += h.first != nullptr;
    return n;
}

size_t EthBench::count(const std::string& text) const {
    size_t n = 0;
    // The search goes on one character after each hit, so overlapping matches count: "aa" is found
    // twice in "aaa".
    for (size_t at = kernel.printed.find(text); at != std::string::npos; at = kernel.printed.find(text, at + 1))
        ++n;
    return n;
}
