// Fixed addresses of the Kelto-RP switch board as the monitor sees them.
#pragma once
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
