// Fixed addresses of the Kelto-RP switch board as the monitor sees them.
#pragma once
#include <stddef.h>
#include <stdint.h>

constexpr uint32_t IMMR_BASE = 0xD7000000;
constexpr uint32_t IMMR_SIZE = 0x10000;
constexpr uint32_t PADIR = IMMR_BASE + 0x950;
constexpr uint32_t PADAT = IMMR_BASE + 0x956;
constexpr uint16_t TRIGGER_PIN = 0x0001; // PA15

// Word at 0xF0: the address of the boot PROM's service routine.
constexpr uint32_t PBOOT_JUMPADDR = 0xF0;

constexpr uint32_t DRAM_BASE = 0x00000000;
constexpr uint32_t DRAM_SIZE = 0x01000000;
constexpr uint32_t RAM_TOP_DEFAULT = 0x01000000;

// Where the PROM loads the monitor, and the dual-port RAM holding its variables
// (the I2C descriptors begin at IMMR + 0x2400).
constexpr uint32_t MONITOR_IMAGE_BASE = 0x00040000;
constexpr uint32_t MONITOR_IMAGE_LIMIT = 0x00080000;
constexpr uint32_t MONITOR_VARS_BASE = IMMR_BASE + 0x2000;
constexpr uint32_t MONITOR_VARS_LIMIT = IMMR_BASE + 0x2400;

// The MPC860's internal registers the tests use, as offsets from IMMR.
constexpr uint32_t SIPEND_OFFSET = 0x10;
constexpr uint32_t SIMASK_OFFSET = 0x14;
constexpr uint32_t SIPEND = IMMR_BASE + SIPEND_OFFSET;
constexpr uint32_t SIMASK = IMMR_BASE + SIMASK_OFFSET;
constexpr uint32_t SIPEND_IRQ1 = 0x20000000;
constexpr uint32_t I2MOD_OFFSET = 0x860;
constexpr uint32_t I2ADD_OFFSET = 0x864;
constexpr uint32_t I2BRG_OFFSET = 0x868;
constexpr uint32_t I2COM_OFFSET = 0x86C;
constexpr uint32_t I2CER_OFFSET = 0x870;
constexpr uint32_t I2CMR_OFFSET = 0x874;
constexpr uint32_t PCDAT_OFFSET = 0x966;
constexpr uint32_t PDDAT_OFFSET = 0x976;
constexpr uint32_t PCDAT = IMMR_BASE + PCDAT_OFFSET;
constexpr uint32_t PDDAT = IMMR_BASE + PDDAT_OFFSET;
constexpr uint32_t CPCR_OFFSET = 0x9C0;
constexpr uint32_t CPCR_FLG = 0x0001;
constexpr uint32_t PBDIR_OFFSET = 0xAB8;
constexpr uint32_t PBPAR_OFFSET = 0xABC;
constexpr uint32_t PBODR_OFFSET = 0xAC2;

// The I2C channel's parameter RAM.
constexpr uint32_t I2C_PRAM_OFFSET = 0x3C80;
constexpr uint32_t I2C_RBASE = 0x00; // u16
constexpr uint32_t I2C_TBASE = 0x02; // u16
constexpr uint32_t I2C_RFCR = 0x04;  // u8
constexpr uint32_t I2C_TFCR = 0x05;  // u8
constexpr uint32_t I2C_MRBLR = 0x06; // u16

// A buffer descriptor in the dual-port RAM, most significant byte first.
struct BD {
    uint16_t bd_cstatus;
    uint16_t bd_length;
    uint32_t bd_addr;
};
static_assert(sizeof(BD) == 8, "BD is eight bytes");
constexpr uint32_t BD_CSTATUS = offsetof(BD, bd_cstatus);
constexpr uint32_t BD_LENGTH = offsetof(BD, bd_length);
constexpr uint32_t BD_ADDR = offsetof(BD, bd_addr);
static_assert(BD_LENGTH == 2 && BD_ADDR == 4, "BD fields");
constexpr uint32_t RXBD_OFFSET = 0x2400;
constexpr uint32_t TXBD_OFFSET = RXBD_OFFSET + sizeof(BD);
constexpr uint16_t BD_EMPTY_READY = 0x8000;

// The I2C buffers: receive, then transmit 257 bytes further, among the monitor's variables.
constexpr uint32_t I2C_BUFFER_SIZE = 257;
constexpr uint32_t RTXBUF = MONITOR_VARS_BASE + 0x100;
static_assert(RTXBUF >= MONITOR_VARS_BASE && RTXBUF + 2 * I2C_BUFFER_SIZE <= IMMR_BASE + RXBD_OFFSET,
              "rtxbuf lies among the variables, below the descriptors");

// The VMQ ASIC: registers, its internal SRAM behind a window, and the LUNBIC block.
constexpr uint32_t VMQ_DEFAULT_BASE = 0xE0000000;
constexpr uint32_t VMQ_REGS = 0xEA000000;
constexpr uint32_t VMQ_MASK = 0x00;
constexpr uint32_t VMQ_CAUSE = 0x04;
constexpr uint32_t VMQ_CONTROL = 0x20;
constexpr uint32_t VMQ_WINDOW = 0x28;
constexpr uint32_t VMQ_INTERRUPTS = 0x38;
constexpr uint32_t VMQ_WINDOW_OPEN = 0xD0000001;
constexpr uint32_t VMQ_SRAM = 0xD0000000;
constexpr uint32_t VMQ_SRAM_SIZE = 0x80000;
constexpr uint32_t LUNBIC_BASE = 0xE8000000;
constexpr uint32_t LUNBIC_SIZE = 0x1000;
constexpr uint32_t LUNBIC_RAM = LUNBIC_BASE + 0x800;
constexpr uint32_t PLUG_WORD = LUNBIC_BASE + 0x34;

// The GT48330 (G.Link relay to the switch devices).
constexpr uint32_t GT48330_BASE = 0xE7000000;
constexpr uint32_t GT48330_SIZE = 0x4000;

// The boot PROM's memory list records.
constexpr uint16_t HDR_MARKER = 0x6789;
