// The monitor's one seam to the board: accesses of exact width, PROM calls,
// calls into loaded code and counting delays. Board addresses are 32 bits.
#pragma once
#include <stdint.h>
#include "switchtest/TestTable.h"

uint8_t hw_read8(uint32_t addr);
uint16_t hw_read16(uint32_t addr);
uint32_t hw_read32(uint32_t addr);
void hw_write8(uint32_t addr, uint8_t value);
void hw_write16(uint32_t addr, uint16_t value);
void hw_write32(uint32_t addr, uint32_t value);

// Calls the PROM service routine at `entry` with the service number in r11.
// `arg` is a value or the address of a record in the monitor's memory.
uint32_t hw_prom_call(uint32_t entry, uint32_t number, uintptr_t arg);

// The code loaded at `addr` as installable test code.
dtf_entry hw_code_at(uint32_t addr);

// A counting loop of `passes` passes.
void hw_delay_loop(uint32_t passes);

// The processor's IMMR special register (SPR 638).
uint32_t hw_read_immr();
