// Finding the Intel 8255x controllers through the PC firmware and preparing
// each chip: PCI configuration, the chip table, the serial EEPROM.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "prom/driverapi/PromInterface.h"

class eeproDevice;

struct eeproTable {
    uint32_t device_id;
    const char* chip_name;
    int flags;
};

enum connectorTypes : uint8_t { RJ45 = 1, BNC = 2, AUI = 4, MII = 8 };

// The EEPROM image: 64 words as read from the chip.
union eeproSROM {
    static constexpr unsigned bytes = 128;
    uint8_t raw[bytes];
    struct {
        uint8_t stationAddress[6];
        uint8_t compat0, compat1;
        uint16_t rsv0;
        uint8_t connectors;
        uint8_t controllerType;
        uint8_t primaryPhyAddress;
        uint8_t primaryPhyFlags;
        uint8_t secondaryPhyAddress;
        uint8_t secondaryPhyFlags;
        uint8_t pwa1, pwa0, pwa3, pwa2;
    } __attribute__((packed)) f;

    // Builds the port the image describes and its media manager; null when it could not be made.
    eeproDevice* build(uint32_t ioaddr, uint16_t device_id, int irq);
};
static_assert(sizeof(eeproSROM) == 128 && offsetof(eeproSROM, f.connectors) == 10 &&
                  offsetof(eeproSROM, f.primaryPhyAddress) == 12 && offsetof(eeproSROM, f.pwa2) == 19,
              "EEPROM layout");

class eeproSetup {
public:
    static void publish(PromInterface* intf);
    static const char* chip_name(uint32_t device_id);
    static void setup();
    static int hwInit(uint32_t ioaddr, int irq, uint16_t device_id, int row);
    static eeproDevice* parse_eeprom(uint32_t ioaddr, uint16_t device_id, int irq);
    static uint16_t read_eeprom(uint32_t ioaddr, unsigned location);
    static void* physAllocate(uint32_t n);

    static const eeproTable eepro_tbl[];
    static PromInterface* intf;
};
