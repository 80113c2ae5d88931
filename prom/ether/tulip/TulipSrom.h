// DEC's serial ROM format as this driver reads it: the ID block, the
// controller entries and each controller's info leaf with its media blocks.
#pragma once
#include <stddef.h>
#include <stdint.h>

class TulipDevice;

struct TulipIdBlock {
    uint16_t ssVendorId;
    uint16_t ssId;
    uint16_t CIS_ptrLow;
    uint16_t CIS_ptrHi;
    uint8_t dum1[6];
    uint8_t dum2;
    uint8_t miscHwOpt;
    uint8_t idBlockCrc;
    uint8_t Func0_HwOpt;
};
static_assert(sizeof(TulipIdBlock) == 18, "ID block is 18 bytes");

union TulipSROM {
    static constexpr unsigned bytes = 128;
    static constexpr unsigned controllerEntries = 26;
    static constexpr unsigned controllerEntrySize = 3;
    static constexpr unsigned crcOffset = 126;

    uint8_t raw[bytes];
    struct {
        TulipIdBlock idb;
        uint8_t formatVersion;
        uint8_t controllerCount;
        uint8_t stationAddress[6];
    } __attribute__((packed)) head;

    // Builds the ports the image describes on the chip at ioaddr; the first
    // port, or null when none could be made.
    TulipDevice* build(uint32_t ioaddr, uint16_t device_id, int irq);
    // The low 16 bits of the CRC-32 over bytes 0-125, as stored in bytes 126-127.
    static uint16_t crc(const uint8_t* image);
};
static_assert(sizeof(TulipSROM) == 128 && offsetof(TulipSROM, head.formatVersion) == 18 &&
                  offsetof(TulipSROM, head.controllerCount) == 19 && offsetof(TulipSROM, head.stationAddress) == 20,
              "SROM layout");

// One controller's info leaf: its connection type and media blocks.
struct TulipInfoLeaf {
    TulipInfoLeaf(const TulipSROM* rom, unsigned leaf, TulipDevice* dev);
    TulipDevice* dev;
    const uint8_t* data;
    uint16_t selectedConnectionType = 0;
    uint8_t mediaCount = 0;
    unsigned created = 0;  // media descriptors made
};
