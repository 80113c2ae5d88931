// The test bench of the Tulip driver: the test kernel with timeouts and
// interrupt handlers the test fires by hand, a chip model on the hosted
// ports, serial ROM images, and the ports built from a ROM.
#pragma once
#include <stdint.h>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "platform/koral/TestKernel.h"
#include "prom/ether/tulip/TulipDevice.h"
#include "prom/ether/tulip/TulipMedia.h"
#include "prom/ether/tulip/TulipSrom.h"
#include "prom/ether/tulip/tests/TulipChipModel.h"

// A serial ROM image: one controller (or more) with its info leaf.
struct SromImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(128, 0);
    // Format 4, `controllers` entries, the station address, leaves from byte 30 on.
    static SromImage with(const std::vector<uint8_t>& leaf, int controllers = 1);
    static std::vector<uint8_t> fromFile(const std::string& name);
    SromImage& fixCrc();
};

struct TimeoutEntry {
    KoralSignalFunction once = nullptr;
    KoralPeriodicFunction periodic = nullptr;
    void* argument = nullptr;
    unsigned ms = 0;
    bool running = false;
};

class TulipBench {
public:
    explicit TulipBench(const std::vector<uint8_t>& srom, uint16_t deviceId = 0x0019);
    ~TulipBench();

    // Parses the ROM into ports (eth0 first) as the PCI setup would.
    TulipDevice* build(int irq = 11);
    TulipDevice* startedPort(int irq = 11);

    // The timer interrupt's work, by hand.
    void firePeriodic();      // every running periodic timeout once
    int fireLinkTimeouts();   // every armed one-shot timeout; how many ran
    int oneShotsArmed() const;
    // The port's interrupt line.
    void interrupt(int line = 11);
    int handlersOn(int line) const;
    // Brings the PHY's link up with the partner word and lets the 1 s poll see it.
    void phyLinkUp(uint16_t partner = 0x41E1);

    bool printed(const std::string& text) const { return kernel.printed.find(text) != std::string::npos; }
    size_t count(const std::string& text) const;

    TestKernel kernel;
    TulipChipModel chip;
    uint16_t deviceId;
    TulipDevice* port = nullptr;
    std::map<int, TimeoutEntry> timeouts;
    std::map<int, std::vector<std::pair<KoralSignalFunction, void*>>> irqHandlers;
    std::map<int, void (*)()> cTrapHandlers;  // minboot's per-line entries
    uint32_t microseconds = 0;
    unsigned microsecondsPerRead = 1;

    std::unique_ptr<TulipSROM> rom;

    static TulipBench* current;
};
