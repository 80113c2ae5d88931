// The switch chips behind the GT48330: the PROM's memory list that locates
// the VMQ, the switch manager, and the relayed register access.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "switchtest/ErrMsg.h"

// One record of the PROM's memory list (board byte order; read through the seam).
struct hdr {
    uint16_t marker;
    uint16_t hcsum;
    uint16_t flags;
    uint16_t fcsum;
    uint32_t csize;
    uint32_t raddr;
    uint32_t aux;
    uint32_t rsize;
    uint32_t dsize;
    uint32_t pstart;
    char name[20];
};
static_assert(sizeof(hdr) == 52, "hdr is 52 bytes");
static_assert(offsetof(hdr, raddr) == 12, "hdr.raddr");
static_assert(offsetof(hdr, name) == 32, "hdr.name");

struct hwinfo {
    uint32_t base;    // the GT48330's registers
    uint32_t vmqbase; // the VMQ ASIC's registers
    uint32_t irq;
    uint32_t pri;
};

struct ethernetswitch {
    uint8_t type;
    uint8_t number;
    uint16_t num_ports;
    uint16_t mib_base;
    uint16_t mib_size;
};

// portno (5 bits), portid (5), swit (3), port (3), from the most significant bit.
typedef uint16_t ethernetport;

struct swmgr {
    const ethernetswitch* switches;
    const ethernetport* ports;
    uint32_t regmap;
    uint32_t vmqmap;
    uint32_t num_switches;
    uint32_t num_ports;
    uint32_t bytes_rx;
    uint32_t data_read;
    uint32_t reserved[8];
};

extern swmgr* g_pCtx;

constexpr uint32_t SWITCH_OK = 0;
constexpr uint32_t SWITCH_NO_DEVICE = 0xBAD00000;
constexpr uint32_t SWITCH_RELAY_BUSY = 0xBAD00001;
constexpr uint32_t SWITCH_NO_ANSWER = 0xBAD00002;
constexpr uint32_t SWITCH_NO_MANAGER = 0xDEADDEAD;
constexpr uint32_t SWITCH_READ_REQUEST = 0x40;
constexpr uint32_t SWITCH_DEVICES = 5;

// GT48330 registers (16 bits, offsets from its base).
constexpr uint32_t GT_ANSWER_LOW = 0x1302;
constexpr uint32_t GT_ANSWER_HIGH = 0x1306;
constexpr uint32_t GT_MAILBOX_A = 0x1402;
constexpr uint32_t GT_MAILBOX_B = 0x148A;
constexpr uint32_t GT_STATUS = 0x1802;
constexpr uint32_t GT_IRQ_ENABLE = 0x1822;
constexpr uint32_t GT_ID = 0x1826; // a byte
constexpr uint32_t GT_ANSWER_CAUSE = 0x1842;
constexpr uint32_t GT_ANSWER_ACK = 0x1846;
constexpr uint32_t GT_IRQ_MASK = 0x1862;
constexpr uint32_t GT_IRQ_MASK2 = 0x1866;
constexpr uint16_t GT_STATUS_MAILBOX_B = 0x0400;
constexpr uint16_t GT_STATUS_BUSY = 0x0800;
constexpr uint16_t GT_STATUS_BYTES = 0x001F;
constexpr uint16_t GT_ANSWER_READY = 0x4000;

void get_chip_base(hwinfo* info);
void init_vmq(const hwinfo* info, uint32_t irqen);
void init_gt48330(const hwinfo* info, uint32_t irqen);
uint32_t install_device(ERR_MSG* msg, swmgr* pmgr);
uint32_t write_device(uint32_t addr, uint32_t data, uint32_t flags);
uint32_t read_register(swmgr* mgr, uint32_t addr, uint32_t switchno, uint32_t* reg);
uint32_t wait_response(swmgr* mgr);

void test_switches(ERR_MSG* msg);
void bus_test(ERR_MSG* msg);
void phy_test(ERR_MSG* msg);
void dump_registers(ERR_MSG* msg, uint32_t switchno);
