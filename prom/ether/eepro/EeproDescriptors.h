// The chip's receive frame and buffer descriptors and transmit command
// blocks (little-endian, flexible mode), with the values this driver writes.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct NetMsg;

struct eepro_rfd {
    volatile uint16_t status;
    uint16_t cmd;
    uint32_t next;
    uint32_t rbd_ptr;
    uint16_t count;
    uint16_t sizeofRfd;
};

struct eepro_rbd {
    volatile uint16_t actualCount;
    uint16_t dum0;
    uint32_t next;
    uint32_t buf_ptr;
    uint16_t size;
    uint16_t dum1;
    NetMsg* privPtr;  // the driver's: the buffer's message
};

struct eepro_tx_desc {
    volatile uint16_t status;
    uint16_t cmd;
    uint32_t next;
    uint32_t bfd_ptr;  // this block's own buf_ptr: a one-entry buffer descriptor array
    uint16_t count;
    uint8_t thresh;
    uint8_t tbdNum;
    uint32_t buf_ptr;
    uint32_t buf_size;
};

static_assert(sizeof(eepro_rfd) == 16 && offsetof(eepro_rfd, rbd_ptr) == 8 && offsetof(eepro_rfd, count) == 12,
              "receive frame descriptor layout");
static_assert(offsetof(eepro_rbd, next) == 4 && offsetof(eepro_rbd, buf_ptr) == 8 && offsetof(eepro_rbd, size) == 12,
              "receive buffer descriptor layout");
static_assert(sizeof(eepro_tx_desc) == 24 && offsetof(eepro_tx_desc, bfd_ptr) == 8 &&
                  offsetof(eepro_tx_desc, thresh) == 14 && offsetof(eepro_tx_desc, tbdNum) == 15 &&
                  offsetof(eepro_tx_desc, buf_ptr) == 16 && offsetof(eepro_tx_desc, buf_size) == 20,
              "transmit command block layout");
#if defined(__i386__)
static_assert(sizeof(eepro_rbd) == 20, "receive buffer descriptor is 20 bytes");
#endif

namespace EeproDesc {
constexpr uint16_t C = 0x8000;   // complete
constexpr uint16_t OK = 0x2000;
constexpr uint16_t U = 0x1000;   // transmit underrun
constexpr uint16_t EL = 0x8000;
constexpr uint16_t S = 0x4000;   // suspend after this block
constexpr uint32_t noLink = 0xFFFFFFFF;

// Receive.
constexpr uint16_t rfdCmd = 0x0008;      // flexible mode
constexpr uint16_t rfdCmdLast = 0x8008;
constexpr uint16_t rbdCountMask = 0x3FFF;
constexpr uint16_t rbdF = 0x4000;        // count valid
constexpr uint16_t rbdEOF = 0x8000;
constexpr uint16_t rbdSize = 0x05F0;     // 1520
constexpr uint16_t rbdSizeLast = 0x85F0;

// Commands.
constexpr uint16_t cmdNop = 0x0000;
constexpr uint16_t cmdIaSetup = 0x0001;
constexpr uint16_t cmdConfigure = 0x0002;
constexpr uint16_t cmdMcSetup = 0x0003;
constexpr uint16_t cmdTransmit = 0x400C;  // S, flexible, transmit
constexpr uint16_t txNoData = 0x8000;     // EOF, no data in the block

// Transmit threshold.
constexpr uint8_t threshStart = 0x40, threshStep = 0x40, threshLastRaise = 0xBF;

// The configuration bytes.
constexpr unsigned configureBytes = 22;
constexpr uint8_t configuration[configureBytes] = {0x16, 0x08, 0x00, 0x00, 0x00, 0x80, 0x32, 0x03,
                                                   0x01, 0x00, 0x2E, 0x00, 0x60, 0x00, 0xF2, 0x48,
                                                   0x00, 0x40, 0xF7, 0x84, 0x3F, 0x05};

// Statistics dump area.
constexpr unsigned dumpBytes = 88;
constexpr unsigned dumpCompletion = 16;  // dword holding 0xA007 after a dump and reset
constexpr unsigned dumpExtraCompletion = 19;
constexpr uint32_t dumpResetDone = 0xA007;
}  // namespace EeproDesc
