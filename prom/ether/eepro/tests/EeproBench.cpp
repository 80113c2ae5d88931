/*
 * Builds the EEPROM image and the port for the driver tests, and clears the driver array before
 * and after each bench so that no port carries over.
 */
#include "prom/ether/eepro/tests/EeproBench.h"
#include "prom/ether/eepro/EeproMem.h"
#include "prom/ether/eepro/EeproSetup.h"

const uint8_t benchMac[6] = {0x00, 0xA0, 0xC9, 0x11, 0x22, 0x33};


std::vector<uint16_t> eepromImage(const uint8_t mac[6], uint8_t phyAddress) {
    std::vector<uint16_t> words(64, 0);
    // Low byte first: 0x00, 0xA0 becomes the word 0xA000.
    for (int i = 0; i < 3; ++i)
        words[size_t(i)] = uint16_t(mac[2 * i] | mac[2 * i + 1] << 8);
    words[5] = 0x0101;                       // connectors RJ45, controller type 1
    // The low byte is byte 12 of the image: PHY address 1 gives 0x4701.
    words[6] = uint16_t(0x4700 | phyAddress);  // primary PHY address, flags
    return words;
}

EeproBench::EeproBench(uint8_t eepromPhy, uint16_t id) : chip(eepromImage(benchMac, eepromPhy)), deviceId(id) {
    EeproMem::reset();
    for (auto& d : eeproKind.drvArray)
        d = nullptr;
    eeproKind.physAllocate = ethBenchAllocate;
}

EeproBench::~EeproBench() {
    for (auto& d : eeproKind.drvArray)
        d = nullptr;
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
    // The PHY registers alone change nothing in the driver; this tick runs the supervision pass
    // that reads them.
    firePeriodic();
}
