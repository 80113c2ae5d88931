// Finding the Tulip-family controllers through the PC firmware and preparing
// each chip: PCI configuration, the chip table, the serial ROM.
#pragma once
#include <stdint.h>
#include "prom/driverapi/PromInterface.h"

struct TulipTable {
    uint32_t device_id;
    const char* chip_name;
    int flags;
};

class TulipSetup {
public:
    static void publish(PromInterface* intf);
    static const char* chip_name(uint32_t device_id);
    // The chip-table row of a device id, or -1.
    static int chipRow(uint32_t device_id);
    static void setup();
    static int hwInit(uint32_t ioaddr, int irq, uint16_t device_id, int chip);
    static void parse_eeprom(uint32_t ioaddr, uint16_t device_id, int irq);
    static uint16_t read_eeprom(uint32_t ioaddr, unsigned location);
    // Buffer blocks for the ports, on a 16-byte boundary.
    static void* physAllocate(uint32_t n);

    static const TulipTable tulip_tbl[];
    static PromInterface* intf;
};
