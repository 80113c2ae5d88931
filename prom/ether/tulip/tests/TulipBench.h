// The test bench of the Tulip driver: the shared bench kernel, a chip model
// on the hosted ports, serial ROM images, and the ports built from a ROM.
#pragma once
#include <stdint.h>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "prom/ether/tests/EthBench.h"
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

class TulipBench : public EthBench {
public:
    explicit TulipBench(const std::vector<uint8_t>& srom, uint16_t deviceId = 0x0019);
    ~TulipBench();

    // Parses the ROM into ports (eth0 first) as the PCI setup would.
    TulipDevice* build(int irq = 11);
    TulipDevice* startedPort(int irq = 11);

    // The port's interrupt line.
    void interrupt(int line = 11) { EthBench::interrupt(line); }
    // Brings the PHY's link up with the partner word and lets the 1 s poll see it.
    void phyLinkUp(uint16_t partner = 0x41E1);

    TulipChipModel chip;
    uint16_t deviceId;
    TulipDevice* port = nullptr;
    std::unique_ptr<TulipSROM> rom;
};
