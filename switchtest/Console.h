// Console output through the PROM, and the same formatting into a result record.
#pragma once
#include <stdint.h>
#include "switchtest/ErrMsg.h"

void pb_putc(uint32_t txchar);
uint32_t pb_getc();

void put_chr(uint32_t i, uint32_t value);
void put_str(const char* s);
void put_udec(uint32_t i, char pad_ch, uint32_t value);
void put_hex(uint32_t i, char pad_ch, uint32_t value);
void put_bin(uint32_t i, char pad_ch, uint32_t value);
void pb_printf(const char* s, ...);

void error_printf(ERR_MSG* msg, const char* s, ...);
void pebist_put_chr(uint32_t i, uint32_t value, ERR_MSG* msg);
void pebist_put_str(const char* s, ERR_MSG* msg);
void pebist_put_udec(uint32_t i, char pad_ch, uint32_t value, ERR_MSG* msg);
void pebist_put_hex(uint32_t i, char pad_ch, uint32_t value, ERR_MSG* msg);
void pebist_put_bin(uint32_t i, char pad_ch, uint32_t value, ERR_MSG* msg);

// Returns 1 when the rate was accepted and the line switched.
int set_baudrate(uint32_t baudrate);
