// DRAM tests: the quick data- and address-line test and the long march and
// checkerboard over the test area above the first megabyte.
#include "switchtest/HwTests.h"
#include "switchtest/Console.h"
#include "switchtest/Hardware.h"
#include "switchtest/MemoryWalk.h"
#include "switchtest/Monitor.h"

namespace {

constexpr uint32_t RAM_BASE = 0x00100000;
constexpr uint32_t RAM_TOP = 0x00FFFFFF;
constexpr uint32_t RAM_LAST_WORD = 0x00FFFFFC;
constexpr uint32_t RAM_LIMIT = 0x01000000;
// Bound for the walking bit in address_lines: the last one below it is 0x800000, which makes 24
// lines.
constexpr uint32_t ADDRESS_LINES_BELOW = 0xF00000;

void report(ERR_MSG* msg, const char* text, uint32_t value = 0) { report_failure(msg, text, nullptr, value); }

void data_lines(ERR_MSG* msg)
{
    uint32_t rotating_1 = 0;
    uint32_t rotating_0 = 0;
    // The loop ends when the bit is shifted out, after 32 patterns. Each pass checks bit m alone:
    // if data bit 3 is stuck low, m = 8 reads back as 0 and rotating_1 gets the value 8.
    for (uint32_t m = 1; m != 0; m <<= 1) {
        hw_write32(RAM_BASE, m);
        hw_write32(RAM_LAST_WORD, ~m);
        if (!(hw_read32(RAM_BASE) & m))
            rotating_1 |= m;
        if (hw_read32(RAM_LAST_WORD) & m)
            rotating_0 |= m;
    }
    if (rotating_1) {
        msg->error_code = 1;
        record_detail(msg, rotating_1);
        report(msg, "Error when rotating 1 on data-bus. Faulty bits %08x", rotating_1);
    }
    if (rotating_0) {
        msg->error_code = 2;
        record_detail(msg, rotating_0);
        report(msg, "Error when rotating 0 on data-bus. Faulty bits %08x", rotating_0);
    }
}

// One address-line walk: `home` holds `home_value`; each line's partner gets
// the other value, and `home` must keep its own.
struct AddressWalk {
    uint32_t home;
    uint8_t home_value;
    bool toggle; // partner = home XOR line, else home + line
    const char* home_text;
    const char* partner_text;
    const char* stuck_text;
};

void address_lines(ERR_MSG* msg, const AddressWalk& w)
{
    // home must already hold home_value on entry; ram_test_1 writes both ends in step 3.
    uint8_t other = uint8_t(~w.home_value);
    uint32_t stuck = 0;
    for (uint32_t o = 1; o < ADDRESS_LINES_BELOW; o <<= 1) {
        // With o = 4, RAM_BASE gives 0x100004 and RAM_TOP gives 0xFFFFFB. RAM_BASE needs the
        // addition because XOR with 0x100000 would give address 0, outside the test area.
        uint32_t partner = w.toggle ? (w.home ^ o) : (w.home + o);
        hw_write8(partner, other);
        uint8_t home = hw_read8(w.home);
        // If home shows the partner's value, the partner write landed on home, so this line had no
        // effect; such lines are collected for one report at the end.
        if (home == other) {
            stuck |= o;
        } else if (home != w.home_value) {
            record_aer(msg, 1, w.home, w.home_value, home);
            record_detail(msg, partner);
            report(msg, w.home_text);
        }
        uint8_t value = hw_read8(partner);
        if (value != other) {
            record_aer(msg, 2, partner, other, value);
            report(msg, w.partner_text);
        }
        // Without this, one stuck line would leave the wrong value in home, and later lines would
        // look stuck too.
        hw_write8(w.home, w.home_value);
    }
    if (stuck) {
        msg->error_code = 3;
        record_detail(msg, stuck);
        report(msg, w.stuck_text, stuck);
    }
}

uint32_t ram_step;
unsigned faults_this_step;

void begin_ram_step()
{
    send_index_num(++ram_step);
    faults_this_step = 0;
}

void ram_fail(ERR_MSG* msg, WalkPass pass, uint32_t adr, uint32_t exp, uint32_t rec)
{
    // Faults beyond the limit are still counted but not sent; the last one sent carries the
    // notice.
    if (++faults_this_step > MAX_REPORTS_PER_STEP)
        return;
    // Indexed by the WalkPass value, so the order must follow that enum.
    static const uint8_t codes[] = {1, 2, 3, 1, 2};
    record_aer(msg, codes[pass], adr, exp, rec);
    error_printf(msg, "Error when writing to current address.%s",
                 faults_this_step == MAX_REPORTS_PER_STEP ? " To many faults, printout stopped." : "");
    send_error(msg);
}

} // namespace

void ram_test_1(ERR_MSG* msg)
{
    // This must come before the first write, because the test overwrites memory that may hold
    // installed test code.
    protect_installed_code();
    send_index_num(1);
    // Both ends are written with different values before either is read, so two addresses that
    // reach one cell show up at the first read.
    hw_write32(RAM_BASE, 0);
    hw_write32(RAM_LAST_WORD, 0xFFFFFFFF);
    uint32_t value = hw_read32(RAM_BASE);
    if (value != 0) {
        record_er(msg, 1, 0, value);
        report(msg, "Can not write to lowest address in DRAM.\n");
    }
    value = hw_read32(RAM_LAST_WORD);
    if (value != 0xFFFFFFFF) {
        pb_printf("\n");
        record_er(msg, 2, 0xFFFFFFFF, value);
        report(msg, "Can not write to highest address in DRAM.\n");
    }

    send_index_num(2);
    data_lines(msg);

    send_index_num(3);
    hw_write8(RAM_BASE, 0xFF);
    hw_write8(RAM_TOP, 0);
    value = hw_read8(RAM_BASE);
    if (value != 0xFF) {
        record_aer(msg, 1, RAM_BASE, 0xFF, value);
        report(msg, "Error when writing to ram base.\n");
    }
    value = hw_read8(RAM_TOP);
    if (value != 0) {
        record_aer(msg, 2, RAM_TOP, 0, value);
        report(msg, "Error when writing to ram top.\n");
    }

    send_index_num(4);
    address_lines(msg, {RAM_BASE, 0xFF, false, "Error in ram_base when rotating 1 on address-bus.",
                        "Error when rotating 1 at current address.",
                        "Error. Bits stuck to '0' when rotating 1 on address bus. Faulty bits: %06x"});
    send_index_num(5);
    address_lines(msg, {RAM_TOP, 0x00, true, "Error in ram_top when rotating 0 on address-bus.",
                        "Error when rotating 0 at current address.",
                        "Error. Bits stuck to '1' when rotating 0 on address bus. Faulty bits: %06x"});
}

void ram_test_2(ERR_MSG* msg)
{
    protect_installed_code();
    ram_step = 0;
    // With both flags false there is no pause after reads, and two steps are reported: 1 for the
    // march, 2 for both checkerboards.
    march_and_checkerboard(msg, {RAM_BASE, RAM_LIMIT, false, false, begin_ram_step, ram_fail});
}

void protect_installed_code()
{
    // Nothing needs restoring when the built-in table is active or the install address lies
    // outside the test area.
    if (test_tab == test_tab_space || addr_install_DTF < RAM_BASE || addr_install_DTF > RAM_TOP)
        return;
    restore_builtin_tests();
    pb_printf("Installed test code overwritten by RAM test: built-in tests restored\n\r");
}
