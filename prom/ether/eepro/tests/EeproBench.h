// The test bench of the 8255x driver: the test kernel with timeouts and
// interrupt handlers the test fires by hand, the chip model, an EEPROM image
// and the port built from it.
#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include <vector>
#include "platform/koral/TestKernel.h"
#include "prom/ether/eepro/EeproDevice.h"
#include "prom/ether/eepro/EeproMedia.h"
#include "prom/ether/eepro/tests/EeproChipModel.h"

constexpr int benchIrq = 10;

// 64 EEPROM words: the station address and the primary PHY address.
std::vector<uint16_t> eepromImage(const uint8_t mac[6], uint8_t phyAddress);
extern const uint8_t benchMac[6];

class EeproBench {
public:
    explicit EeproBench(uint8_t eepromPhy = 1, uint16_t deviceId = 0x1229);
    ~EeproBench();

    eeproDevice* build();
    eeproDevice* startedPort();   // built, init and start
    // The PHY's link comes up with the partner word; the next supervision pass sees it.
    void linkUp(uint16_t partner = 0x45E1);
    void firePeriodic();
    void interrupt();
    int handlersOn(int line) const;
    bool printed(const std::string& text) const { return kernel.printed.find(text) != std::string::npos; }
    size_t count(const std::string& text) const;

    TestKernel kernel;
    EeproChipModel chip;
    uint16_t deviceId;
    eeproDevice* port = nullptr;
    struct Periodic {
        KoralPeriodicFunction function;
        void* argument;
        bool running;
    };
    std::map<int, Periodic> periodics;
    std::map<int, std::vector<std::pair<KoralSignalFunction, void*>>> irqHandlers;
    std::map<int, void (*)()> cTrapHandlers;

    static EeproBench* current;
};
