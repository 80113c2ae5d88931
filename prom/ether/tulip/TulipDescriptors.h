// The chip's receive and transmit descriptors (chained mode) and the values
// this driver writes into them.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct tulip_rx_desc {
    volatile uint32_t status;
    uint32_t length;
    uint32_t buffer1;
    uint32_t buffer2;  // the next descriptor
};

struct tulip_tx_desc {
    volatile uint32_t status;
    uint32_t length;
    uint32_t buffer1;
    uint32_t buffer2;  // the next descriptor
};

static_assert(sizeof(tulip_rx_desc) == 16 && offsetof(tulip_rx_desc, buffer2) == 12, "receive descriptor layout");
static_assert(sizeof(tulip_tx_desc) == 16 && offsetof(tulip_tx_desc, buffer2) == 12, "transmit descriptor layout");

namespace TulipDesc {
constexpr uint32_t OWN = 0x80000000;

// Receive: length word and status bits.
constexpr uint32_t rxLength = 0x010005F0;  // RCH, buffer 1 of 1520 bytes
constexpr uint32_t rxBufferSize = 1520;
constexpr uint32_t rxES = 0x8000;
constexpr uint32_t rxFirstLast = 0x300;    // FS | LS
constexpr uint32_t rxLengthErrors = 0x890;  // RF, TL, RW
constexpr uint32_t rxDB = 0x4;             // dribbling bit
constexpr uint32_t rxCE = 0x2;             // CRC error
constexpr unsigned frameLengthShift = 16;
constexpr uint32_t frameLengthMask = 0x3FFF;

// Transmit: length words and status bits.
constexpr uint32_t txIdleLength = 0x01000000;   // TCH
constexpr uint32_t txFrameLength = 0xE1000000;  // IC, LS, FS, TCH
constexpr uint32_t txFrameSizeMask = 0x7FF;
constexpr uint32_t setupFrameLength = 0x890000C0;  // IC, SET, TCH, 192 bytes
constexpr uint32_t txES = 0x8000;
constexpr uint32_t txAbort = 0x4100;       // EC, TO
constexpr uint32_t txNoCarrier = 0xC00;    // NC, LO
constexpr uint32_t txLC = 0x200;           // late collision
constexpr uint32_t txHF = 0x80;            // heartbeat fail
constexpr uint32_t txLF = 0x4;             // link fail
constexpr uint32_t txUF = 0x2;             // underflow
constexpr unsigned collisionShift = 3;
constexpr uint32_t collisionMask = 15;
}  // namespace TulipDesc

constexpr unsigned tulipRxRingSize = 16;
constexpr unsigned tulipTxRingSize = 8;
constexpr unsigned setupFrameEntries = 16;
constexpr unsigned setupFrameBytes = 192;
