// The control codes of an Ethernet port and their argument records.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum EthDriverControlCmd : unsigned {
    EthDriverGetMacAddr = 100,
    EthDriverOpenPolled = 101,
    EthDriverRead = 102,
    EthDriverWrite = 103,
    EthDriverClosePolled = 104,
    EthDriverGetInfo = 105,
    EthDriverGetStatus = 106,
    EthDriverGetStatistics = 107,
};

// A caller-owned frame for polled sending and receiving.
struct EthPMBuf {
    uint8_t* data;
    int len;
};

union EthDriverControlArgs {
    uint8_t macAddr[6];
    EthPMBuf buf;
};

// Control 105: the driver's fixed PCI identity and its device object.
struct EthDriverInfo {
    uint16_t vendor;
    uint16_t device;
    void* deviceObject;
};

// Open modes.
constexpr unsigned ethOpenClient = 0;
constexpr unsigned ethOpenOs = 1;
constexpr unsigned ethOpenQuery = 2;

#if defined(__i386__)
static_assert(sizeof(EthPMBuf) == 8, "EthPMBuf is 8 bytes");
static_assert(sizeof(EthDriverControlArgs) == 8, "EthDriverControlArgs layout");
static_assert(sizeof(EthDriverInfo) == 8 && offsetof(EthDriverInfo, deviceObject) == 4, "EthDriverInfo layout");
#endif
