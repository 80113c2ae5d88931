// The status record of an Ethernet port (control 106) and its parts.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct enet_statistics {
    int32_t rx_packets;
    int32_t tx_packets;
    int32_t rx_errors;
    int32_t tx_errors;
    int32_t rx_dropped;
    int32_t tx_dropped;
    int32_t multicast;
    int32_t collisions;
    int32_t rx_length_errors;
    int32_t rx_over_errors;
    int32_t rx_crc_errors;
    int32_t rx_frame_errors;
    int32_t rx_fifo_errors;
    int32_t rx_missed_errors;
    int32_t tx_aborted_errors;
    int32_t tx_carrier_errors;
    int32_t tx_fifo_errors;
    int32_t tx_heartbeat_errors;
    int32_t tx_window_errors;
};

// PHY registers: bit r % 8 of validMap[r / 8] marks register r as read.
struct MII_Data {
    uint8_t validMap[32];
    uint16_t reg[256];
};

struct EthStatusPair {
    char name[16];
    uint32_t value;
};

constexpr unsigned ethStatusNameLength = 12;
constexpr unsigned ethStatusMaxPairs = 16;

struct EthDriverStatus {
    char chipName[ethStatusNameLength];
    enet_statistics stats;
    MII_Data mii;
    uint32_t pairCount;
    EthStatusPair pairs[ethStatusMaxPairs];
};

// The chip name, cut to the record's 12 bytes with its terminating NUL.
void ethStatusSetChipName(EthDriverStatus* status, const char* name);
// Appends a name/value pair; beyond the record's room nothing is written.
void ethStatusAddPair(EthDriverStatus* status, const char* name, uint32_t value);

static_assert(sizeof(enet_statistics) == 19 * 4, "19 counters");
static_assert(sizeof(MII_Data) == 32 + 512, "MII_Data layout");
static_assert(sizeof(EthStatusPair) == 20, "a status pair is 20 bytes");
static_assert(offsetof(EthDriverStatus, stats) == 12 && offsetof(EthDriverStatus, mii) == 0x58 &&
                  offsetof(EthDriverStatus, pairCount) == 0x278 && offsetof(EthDriverStatus, pairs) == 0x27C,
              "EthDriverStatus layout");
