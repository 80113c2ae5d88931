#include "prom/ether/eepro/tests/EeproBench.h"
#include <memory>
#include "prom/ether/EthTrapLine.h"
#include "prom/ether/eepro/EeproMem.h"
#include "prom/ether/eepro/EeproSetup.h"

EeproBench* EeproBench::current;
const uint8_t benchMac[6] = {0x00, 0xA0, 0xC9, 0x11, 0x22, 0x33};

namespace {
std::vector<std::unique_ptr<uint8_t[]>> blocks;
void* benchAllocate(uint32_t bytes) {
    blocks.emplace_back(new uint8_t[bytes + 16]());
    return blocks.back().get();
}
int nextTimeout = 20000;
int attachPeriodic(KoralPeriodicFunction function, void* argument, unsigned) {
    int id = nextTimeout++;
    EeproBench::current->periodics[id] = {function, argument, false};
    return id;
}
int detach(int id) { return EeproBench::current->periodics.erase(id) ? 0 : -1; }
int setRunning(int id, bool running) {
    auto it = EeproBench::current->periodics.find(id);
    if (it == EeproBench::current->periodics.end())
        return -1;
    it->second.running = running;
    return 0;
}
int startPeriodic(int id, unsigned) { return setRunning(id, true); }
int stopPeriodic(int id) { return setRunning(id, false); }
void* installIrq(KoralSignalFunction function, void* argument, unsigned line) {
    auto& list = EeproBench::current->irqHandlers[int(line)];
    list.push_back({function, argument});
    return reinterpret_cast<void*>(uintptr_t(list.size()) << 8 | line);
}
void uninstallIrq(void* handle, unsigned line) {
    auto& list = EeproBench::current->irqHandlers[int(line)];
    size_t index = (uintptr_t(handle) >> 8) - 1;
    if (index < list.size())
        list[index] = {nullptr, nullptr};
}
void* installCTrap(void* function, unsigned index) {
    void* previous = reinterpret_cast<void*>(EeproBench::current->cTrapHandlers[int(index)]);
    EeproBench::current->cTrapHandlers[int(index)] = reinterpret_cast<void (*)()>(function);
    return previous;
}
}  // namespace

std::vector<uint16_t> eepromImage(const uint8_t mac[6], uint8_t phyAddress) {
    std::vector<uint16_t> words(64, 0);
    for (int i = 0; i < 3; ++i)
        words[size_t(i)] = uint16_t(mac[2 * i] | mac[2 * i + 1] << 8);
    words[5] = 0x0101;                       // connectors RJ45, controller type 1
    words[6] = uint16_t(0x4700 | phyAddress);  // primary PHY address, flags
    return words;
}

EeproBench::EeproBench(uint8_t eepromPhy, uint16_t id) : chip(eepromImage(benchMac, eepromPhy)), deviceId(id) {
    current = this;
    ethTrapLinesReset();
    EeproMem::reset();
    blocks.clear();
    for (auto& d : eeproKind.drvArray)
        d = nullptr;
    eeproKind.physAllocate = benchAllocate;
    kernel.table.attachPeriodicTimeout = attachPeriodic;
    kernel.table.detachPeriodicTimeout = detach;
    kernel.table.startPeriodicTimeout = startPeriodic;
    kernel.table.stopPeriodicTimeout = stopPeriodic;
    kernel.table.installIrqHandler = installIrq;
    kernel.table.uninstallIrqHandler = uninstallIrq;
    kernel.table.install_C_trapHandler = installCTrap;
}

EeproBench::~EeproBench() {
    for (auto& d : eeproKind.drvArray)
        d = nullptr;
    current = nullptr;
}

eeproDevice* EeproBench::build() {
    port = eeproSetup::parse_eeprom(EeproChipModel::ioBase, deviceId, benchIrq);
    return port;
}

eeproDevice* EeproBench::startedPort() {
    if (!build())
        return nullptr;
    port->init();
    port->start();
    return port;
}

void EeproBench::linkUp(uint16_t partner) {
    chip.phy.linkUp(partner);
    firePeriodic();
}

void EeproBench::firePeriodic() {
    auto copy = periodics;
    for (auto& [id, p] : copy)
        if (p.running && periodics.count(id))
            p.function(p.argument);
}

void EeproBench::interrupt() {
    auto handlers = irqHandlers[benchIrq];
    for (auto& [function, argument] : handlers)
        if (function)
            function(argument);
    if (cTrapHandlers[benchIrq])
        cTrapHandlers[benchIrq]();
}

int EeproBench::handlersOn(int line) const {
    auto it = irqHandlers.find(line);
    int n = 0;
    if (it != irqHandlers.end())
        for (auto& h : it->second)
            n += h.first != nullptr;
    return n;
}

size_t EeproBench::count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = kernel.printed.find(text); at != std::string::npos; at = kernel.printed.find(text, at + 1))
        ++n;
    return n;
}
