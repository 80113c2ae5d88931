// Test-table entries and the call form of installed test code (IDTF).
#pragma once
#include <stdint.h>
#include "switchtest/ErrMsg.h"

struct FN_TEST {
    void (*test_func)(ERR_MSG* msg);
    const char* menu_text;
};

// What IDTF hands to installed test code, in this order.
typedef void (*dtf_printf)(const char* format, ...);
typedef void (*dtf_send_index_num)(uint32_t index);
typedef void (*dtf_trig_pulse)(uint32_t type);
typedef int (*dtf_get_hex_arg)(uint32_t* value);
typedef void (*dtf_send_IRQ_num)(uint32_t int_num);
typedef uint32_t (*dtf_read_bit)(uint32_t addr, uint32_t pos);
typedef void (*dtf_write_bit)(uint32_t addr, uint32_t pos, uint32_t value);
typedef int (*dtf_wait_and_continue)();

typedef int (*dtf_entry)(dtf_printf pb_printf, dtf_send_index_num send_index_num, dtf_trig_pulse trig_pulse,
                         dtf_get_hex_arg get_hex_arg, dtf_send_IRQ_num send_IRQ_num, FN_TEST** test_tab,
                         uint32_t* test_count, uint32_t** trig_mask, dtf_read_bit read_bit_WORD,
                         dtf_write_bit write_bit_WORD, dtf_read_bit read_bit_BYTE, dtf_write_bit write_bit_BYTE,
                         dtf_wait_and_continue wait_and_continue, uint8_t* test_mode, uint8_t* output_mode);

// Test modes and output modes (the bytes installed code receives the addresses of).
constexpr uint8_t GO_NOGO = 0;
constexpr uint8_t TRACE = 1;
constexpr uint8_t VERBOSE = 2;
constexpr uint8_t TERMINAL = 3;
constexpr uint8_t ATE = 4;
