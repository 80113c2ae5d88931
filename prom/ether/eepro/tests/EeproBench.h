// The test bench of the 8255x driver: the shared bench kernel, the chip
// model, an EEPROM image and the port built from it.
#pragma once
#include <stdint.h>
#include <map>
#include <string>
#include <vector>
#include "prom/ether/tests/EthBench.h"
#include "prom/ether/eepro/EeproDevice.h"
#include "prom/ether/eepro/EeproMedia.h"
#include "prom/ether/eepro/tests/EeproChipModel.h"

constexpr int benchIrq = 10;

// 64 EEPROM words: the station address and the primary PHY address.
std::vector<uint16_t> eepromImage(const uint8_t mac[6], uint8_t phyAddress);
extern const uint8_t benchMac[6];

class EeproBench : public EthBench {
public:
    explicit EeproBench(uint8_t eepromPhy = 1, uint16_t deviceId = 0x1229);
    ~EeproBench();

    eeproDevice* build();
    eeproDevice* startedPort();   // built, init and start
    // The PHY's link comes up with the partner word; the next supervision pass sees it.
    void linkUp(uint16_t partner = 0x45E1);
    void interrupt() { EthBench::interrupt(benchIrq); }

    EeproChipModel chip;
    uint16_t deviceId;
    eeproDevice* port = nullptr;
};
