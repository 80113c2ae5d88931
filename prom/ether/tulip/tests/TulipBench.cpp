#include "prom/ether/tulip/tests/TulipBench.h"
#include <stdio.h>
#include <string.h>
#include "prom/ether/EthTrapLine.h"
#include "prom/ether/tulip/TulipMem.h"
#include "prom/ether/tulip/TulipSrom.h"

TulipBench* TulipBench::current;

namespace {
std::vector<std::unique_ptr<uint8_t[]>> blocks;
void* benchAllocate(uint32_t bytes) {
    blocks.emplace_back(new uint8_t[bytes + 16]());
    return blocks.back().get();
}
int nextTimeout = 10000;

int attachTimeout(KoralSignalFunction function, void* argument, unsigned ms) {
    int id = nextTimeout++;
    TulipBench::current->timeouts[id] = {function, nullptr, argument, ms, true};
    return id;
}
int attachPeriodic(KoralPeriodicFunction function, void* argument, unsigned ms) {
    int id = nextTimeout++;
    TulipBench::current->timeouts[id] = {nullptr, function, argument, ms, false};
    return id;
}
int detach(int id) { return TulipBench::current->timeouts.erase(id) ? 0 : -1; }
int startPeriodic(int id, unsigned) {
    auto it = TulipBench::current->timeouts.find(id);
    if (it == TulipBench::current->timeouts.end())
        return -1;
    it->second.running = true;
    return 0;
}
int stopPeriodic(int id) {
    auto it = TulipBench::current->timeouts.find(id);
    if (it == TulipBench::current->timeouts.end())
        return -1;
    it->second.running = false;
    return 0;
}
void* installIrq(KoralSignalFunction function, void* argument, unsigned line) {
    auto& list = TulipBench::current->irqHandlers[int(line)];
    list.push_back({function, argument});
    return reinterpret_cast<void*>(uintptr_t(list.size()) << 8 | line);
}
void uninstallIrq(void* handle, unsigned line) {
    auto& list = TulipBench::current->irqHandlers[int(line)];
    size_t index = (uintptr_t(handle) >> 8) - 1;
    if (index < list.size())
        list[index] = {nullptr, nullptr};
}
void* installCTrap(void* function, unsigned index) {
    void* previous = reinterpret_cast<void*>(TulipBench::current->cTrapHandlers[int(index)]);
    TulipBench::current->cTrapHandlers[int(index)] = reinterpret_cast<void (*)()>(function);
    return previous;
}
uint32_t timerUs() { return TulipBench::current->microseconds += TulipBench::current->microsecondsPerRead; }
}  // namespace

SromImage SromImage::with(const std::vector<uint8_t>& leaf, int controllers) {
    SromImage s;
    s.bytes[18] = 4;
    s.bytes[19] = uint8_t(controllers);
    const uint8_t mac[6] = {0x00, 0x00, 0xF8, 0x10, 0x20, 0x30};
    memcpy(&s.bytes[20], mac, 6);
    for (int i = 0; i < controllers && 28 + 3 * i < 42; ++i)
        s.bytes[27 + 3 * i] = 30 + 3 * 4;  // every controller's leaf at byte 42
    if (!leaf.empty())
        memcpy(&s.bytes[42], leaf.data(), leaf.size() < 84 ? leaf.size() : 84);
    return s.fixCrc();
}

SromImage& SromImage::fixCrc() {
    uint16_t crc = TulipSROM::crc(bytes.data());
    bytes[126] = uint8_t(crc);
    bytes[127] = uint8_t(crc >> 8);
    return *this;
}

std::vector<uint8_t> SromImage::fromFile(const std::string& name) {
    std::string path = std::string(TULIP_FIXTURES) + "/" + name;
    std::vector<uint8_t> data(128);
    FILE* f = fopen(path.c_str(), "rb");
    if (!f || fread(data.data(), 1, data.size(), f) != data.size())
        data.clear();
    if (f)
        fclose(f);
    return data;
}

TulipBench::TulipBench(const std::vector<uint8_t>& srom, uint16_t id) : chip(srom), deviceId(id) {
    current = this;
    ethTrapLinesReset();
    TulipMem::reset();
    blocks.clear();
    for (auto& d : tulipKind.drvArray)
        d = nullptr;
    tulipKind.physAllocate = benchAllocate;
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

TulipBench::~TulipBench() {
    for (auto& d : tulipKind.drvArray)
        d = nullptr;
    current = nullptr;
}

TulipDevice* TulipBench::build(int irq) {
    // On the heap, so that the sanitizer sees any read past the image.
    rom = std::make_unique<TulipSROM>();
    memcpy(rom->raw, chip.srom.data(), 128);
    port = rom->build(TulipChipModel::ioBase, deviceId, irq);
    return port;
}

TulipDevice* TulipBench::startedPort(int irq) {
    if (!build(irq))
        return nullptr;
    port->init();
    port->start();
    return port;
}

void TulipBench::firePeriodic() {
    auto copy = timeouts;
    for (auto& [id, t] : copy)
        if (t.periodic && t.running && timeouts.count(id))
            t.periodic(t.argument);
}

int TulipBench::fireLinkTimeouts() {
    auto copy = timeouts;
    int ran = 0;
    for (auto& [id, t] : copy) {
        if (!t.once || !timeouts.count(id))
            continue;
        timeouts.erase(id);
        t.once(t.argument);
        ++ran;
    }
    return ran;
}

int TulipBench::oneShotsArmed() const {
    int n = 0;
    for (auto& [id, t] : timeouts)
        n += t.once != nullptr;
    return n;
}

void TulipBench::interrupt(int line) {
    auto handlers = irqHandlers[line];
    for (auto& [function, argument] : handlers)
        if (function)
            function(argument);
    if (cTrapHandlers[line])
        cTrapHandlers[line]();
}

int TulipBench::handlersOn(int line) const {
    auto it = irqHandlers.find(line);
    int n = 0;
    if (it != irqHandlers.end())
        for (auto& h : it->second)
            n += h.first != nullptr;
    return n;
}

void TulipBench::phyLinkUp(uint16_t partner) {
    chip.phy.linkUp(partner);
    firePeriodic();
}

size_t TulipBench::count(const std::string& text) const {
    size_t n = 0;
    for (size_t at = kernel.printed.find(text); at != std::string::npos; at = kernel.printed.find(text, at + 1))
        ++n;
    return n;
}
