// Hosted stand-in for test code built for the board and loaded with DL: it
// uses only what IDTF hands it, as such code must, and installs its own table.
#include <cstdio>
#include <cstring>
#include "platform/swboard/Board.h"
#include "switchtest/Hardware.h"

namespace swboard {

namespace {

struct Calls {
    dtf_printf printf;
    dtf_send_index_num send_index_num;
    dtf_trig_pulse trig_pulse;
    dtf_get_hex_arg get_hex_arg;
    dtf_send_IRQ_num send_IRQ_num;
    dtf_read_bit read_bit_WORD;
    dtf_write_bit write_bit_WORD;
    dtf_read_bit read_bit_BYTE;
    dtf_write_bit write_bit_BYTE;
    dtf_wait_and_continue wait_and_continue;
} calls;

constexpr uint32_t SCRATCH = 0x00200000; // DRAM the bit test may change
uint32_t loaded_at;                       // where the code was installed from

void step(uint32_t k)
{
    calls.send_index_num(k);
    calls.trig_pulse(k);
}

void passing_steps(ERR_MSG*)
{
    for (uint32_t k = 1; k <= 3; k++)
        step(k);
}

void failing_compare(ERR_MSG* msg)
{
    step(1);
    msg->error_code = 2;
    msg->report_detail = 1;
    msg->error_detail = 0x00000001;
    msg->report_adr_exp_rec = 1;
    msg->adr = 0x00100040;
    msg->exp = 0x55AA55AA;
    msg->rec = 0x55AA55AB;
}

void arguments(ERR_MSG* msg)
{
    step(1);
    uint32_t value;
    int r;
    while ((r = calls.get_hex_arg(&value)) == 0)
        calls.printf(" arg=0x%08x", value);
    if (r == 1) {
        msg->error_code = 1;
        msg->report_exp_rec = 1;
        msg->exp = 2;
        msg->rec = 1;
    }
}

void bits(ERR_MSG* msg)
{
    step(1);
    calls.write_bit_WORD(SCRATCH, 0, 0);
    calls.write_bit_WORD(SCRATCH, 9, 1);
    calls.write_bit_BYTE(SCRATCH + 2, 7, 1);
    calls.write_bit_BYTE(SCRATCH + 2, 0, 0);
    step(2);
    calls.send_IRQ_num(9);
    if (!calls.read_bit_WORD(SCRATCH, 9) || calls.read_bit_WORD(SCRATCH, 8) || !calls.read_bit_BYTE(SCRATCH + 2, 7)) {
        msg->error_code = 1;
        msg->report_adr_exp_rec = 1;
        msg->adr = SCRATCH;
    }
}

void wait_for_operator(ERR_MSG*)
{
    step(1);
    calls.wait_and_continue();
}

// Code that was overwritten in memory cannot run: the board halts.
template <void (*test)(ERR_MSG*)> void guarded(ERR_MSG* msg)
{
    for (unsigned k = 0; k < 4; k++)
        if (hw_read8(loaded_at + k) != uint8_t(Board::DTF_TAG[k])) {
            char reason[80];
            std::snprintf(reason, sizeof reason, "installed test code at 0x%08x was overwritten", loaded_at);
            throw BoardHalted{reason};
        }
    test(msg);
}

const FN_TEST demo_table[] = {
    {guarded<passing_steps>, "Demo: three passing steps"},
    {guarded<failing_compare>, "Demo: failing compare"},
    {guarded<arguments>, "Demo: hex arguments"},
    {guarded<bits>, "Demo: bit helpers"},
    {guarded<wait_for_operator>, "Demo: wait for C"},
};
constexpr uint32_t DEMO_TESTS = sizeof demo_table / sizeof demo_table[0];

// The demo tests alone, or after the tests of the table that was active.
constexpr uint32_t KEPT_TESTS_MAX = 32;
FN_TEST installed_table[KEPT_TESTS_MAX + DEMO_TESTS];
uint32_t installed_masks[KEPT_TESTS_MAX + DEMO_TESTS];

// A table longer than the monitor's mask array brings masks of its own.
void install(FN_TEST** test_tab, uint32_t* test_count, uint32_t** trig_mask, bool keep_active)
{
    uint32_t kept = keep_active ? (*test_count < KEPT_TESTS_MAX ? *test_count : KEPT_TESTS_MAX) : 0;
    for (uint32_t k = 0; k < kept; k++) {
        installed_table[k] = (*test_tab)[k];
        installed_masks[k] = (*trig_mask)[k];
    }
    for (uint32_t k = 0; k < DEMO_TESTS; k++) {
        installed_table[kept + k] = demo_table[k];
        installed_masks[kept + k] = 0;
    }
    *test_tab = installed_table;
    *test_count = kept + DEMO_TESTS;
    if (keep_active)
        *trig_mask = installed_masks;
}

template <bool keep_active>
int demo_entry(dtf_printf pb_printf, dtf_send_index_num send_index_num, dtf_trig_pulse trig_pulse,
               dtf_get_hex_arg get_hex_arg, dtf_send_IRQ_num send_IRQ_num, FN_TEST** test_tab, uint32_t* test_count,
               uint32_t** trig_mask, dtf_read_bit read_bit_WORD, dtf_write_bit write_bit_WORD, dtf_read_bit read_bit_BYTE,
               dtf_write_bit write_bit_BYTE, dtf_wait_and_continue wait_and_continue, uint8_t*, uint8_t*)
{
    calls = {pb_printf,     send_index_num, trig_pulse,     get_hex_arg,    send_IRQ_num,
             read_bit_WORD, write_bit_WORD, read_bit_BYTE, write_bit_BYTE, wait_and_continue};
    install(test_tab, test_count, trig_mask, keep_active);
    pb_printf("Demo tests installed\n\r");
    return 0;
}

} // namespace

dtf_entry dtf_lookup(const std::string& name, uint32_t addr)
{
    loaded_at = addr;
    if (name == "demo")
        return demo_entry<false>;
    if (name == "demo_ext") // appended to the active table
        return demo_entry<true>;
    return nullptr;
}

} // namespace swboard
