// The board's hardware tests (the built-in table's entries) and their helpers.
#pragma once
#include <stdint.h>
#include "switchtest/ErrMsg.h"

// Memory and VMQ.
void VMQ(ERR_MSG* msg);
void vmqLongSramTest(ERR_MSG* msg);
void vmqLongLunbicTest(ERR_MSG* msg);
void ram_test_1(ERR_MSG* msg);
void ram_test_2(ERR_MSG* msg);
void Setup(ERR_MSG* msg);

// Temperature sensors, interrupts, power and position.
void Temp_sensor_KVU(ERR_MSG* msg);
void ReadPos(ERR_MSG* msg);
void Power(ERR_MSG* msg);
void Interrupt_Test_KVU(ERR_MSG* msg);
void Temperature(ERR_MSG* msg);
void Temp_sensor_KeltoDB(ERR_MSG* msg);
uint32_t GetIMMR();
void i2c_setup();
// Runs the prepared transfer; returns 0 when the command processor never
// became ready (a failed transfer).
int I2CStart();
uint8_t roll_like_tube(uint32_t in, uint32_t steps);
uint16_t invert_uns16(uint16_t in);
uint32_t get_ap(uint32_t ap_no);

// Switch chips.
void GLink_Test(ERR_MSG* msg);
void Switch_Test(ERR_MSG* msg);
void Switch_dump_register(ERR_MSG* msg, uint32_t switchnr);
void Switch_dump_register_dev_0(ERR_MSG* msg);
void Switch_dump_register_dev_1(ERR_MSG* msg);
void Switch_dump_register_dev_2(ERR_MSG* msg);
void Switch_dump_register_dev_3(ERR_MSG* msg);
void Switch_dump_register_dev_4(ERR_MSG* msg);

// Puts the built-in table back when a RAM test is about to overwrite
// installed test code (see ram_tests.cpp).
void protect_installed_code();

// Record helpers shared by the tests: set the code and the report flags.
inline void record_aer(ERR_MSG* msg, uint8_t code, uint32_t adr, uint32_t exp, uint32_t rec)
{
    msg->error_code = code;
    msg->report_adr_exp_rec = 1;
    msg->adr = adr;
    msg->exp = exp;
    msg->rec = rec;
}

inline void record_er(ERR_MSG* msg, uint8_t code, uint32_t exp, uint32_t rec)
{
    msg->error_code = code;
    msg->report_exp_rec = 1;
    msg->exp = exp;
    msg->rec = rec;
}

inline void record_detail(ERR_MSG* msg, uint32_t detail)
{
    msg->report_detail = 1;
    msg->error_detail = detail;
}

// Writes the record's text and prints the console text (when there is one),
// both with `arg`, then hands the record over.
void report_failure(ERR_MSG* msg, const char* record_text, const char* console_text, uint32_t arg = 0);

// At most this many failures of one step are reported.
constexpr unsigned MAX_REPORTS_PER_STEP = 10;
