// The trigger line on PA15, its pulses and the trigger masks (command T).
#include "switchtest/Monitor.h"
#include "switchtest/BoardLayout.h"
#include "switchtest/Console.h"
#include "switchtest/Hardware.h"

namespace {

constexpr uint32_t pulse_passes = 5;
constexpr uint32_t ALL_TYPES = 0xFFFFFFFF;

// Results of get_trig_type.
constexpr int TRIG_END = 0;
constexpr int TRIG_NUMBER = 1;
constexpr int TRIG_ALL = 2;
constexpr int TRIG_BAD = 3;
constexpr unsigned trig_digits = 5;

void set_all_masks(uint32_t value)
{
    for (uint32_t i = 0; i < test_count; i++)
        trig_mask[i] = value;
}

} // namespace

// Makes the pin an output on each call, so no earlier set-up is needed. Both registers are read
// first and written back with only the trigger bit changed, because the other bits belong to other
// pins.
void set_trig_level(int state)
{
    hw_write16(PADIR, uint16_t(hw_read16(PADIR) | TRIGGER_PIN));
    uint16_t dat = hw_read16(PADAT);
    hw_write16(PADAT, state ? uint16_t(dat | TRIGGER_PIN) : uint16_t(dat & ~TRIGGER_PIN));
}

// Pulses only if the running sub-test has this type enabled: type 3 looks at bit 2, value 4, of
// its mask. The range check comes first because it keeps the shift within 32 bits, and a negative
// sub-test number would index before the table.
void trig_pulse(uint32_t type)
{
    if (type < 1 || type > 32 || subtest_number_run < 0)
        return;
    if (!(trig_mask[subtest_number_run] & (1u << (type - 1))))
        return;
    set_trig_level(1);
    hw_delay_loop(pulse_passes);
    set_trig_level(0);
}

// Reads the next item at inptr and moves past it. *hp is written only for a number or for A, so
// callers must look at the result first. On TRIG_BAD inptr stays at the offending character, and
// calling again would not get past it.
int get_trig_type(uint16_t* hp)
{
    while (*inptr == ' ' || *inptr == ',')
        inptr++;
    if (*inptr == 0)
        return TRIG_END;
    // Setting bit 0x20 folds A to a.
    if ((*inptr | 0x20) == 'a') {
        inptr++;
        *hp = 'A';
        return TRIG_ALL;
    }
    uint32_t value = 0;
    for (unsigned n = 0; n < trig_digits && *inptr && *inptr != ' ' && *inptr != ','; n++, inptr++) {
        if (*inptr < '0' || *inptr > '9')
            return TRIG_BAD;
        value = value * 10 + uint32_t(*inptr - '0');
    }
    // Five digits can reach 99999; without this check 65537 would be stored as 1.
    if (value > 0xFFFF)
        return TRIG_BAD;
    *hp = uint16_t(value);
    return TRIG_NUMBER;
}

void set_trig()
{
    uint16_t value;
    int kind = get_trig_type(&value);
    if (kind == TRIG_END) {
        print_trig_state();
        return;
    }
    if (kind == TRIG_ALL || (kind == TRIG_NUMBER && value == 0)) {
        set_all_masks(kind == TRIG_ALL ? ALL_TYPES : 0);
        return;
    }
    if (kind == TRIG_BAD || value > test_count) {
        print_param_error();
        return;
    }
    // The reference holds on to the test's mask, as value is reused for the types that follow.
    uint32_t& mask = trig_mask[value - 1];
    kind = get_trig_type(&value);
    if (kind == TRIG_END) {
        mask = ALL_TYPES;
        return;
    }
    // Items take effect from left to right on the existing mask: 0,1,4 clears it, then gives 1,
    // then 9. Items before a bad one stay in force.
    for (; kind != TRIG_END; kind = get_trig_type(&value)) {
        if (kind == TRIG_BAD) {
            print_param_error();
            return;
        }
        if (kind == TRIG_ALL)
            mask = ALL_TYPES;
        else if (value == 0)
            mask = 0;
        else if (value <= 31)
            mask |= 1u << (value - 1);
    }
}

void print_trig_state()
{
    pb_printf(" Trig set    = ");
    // The first line follows the heading; later ones are indented to stand under it. If no mask is
    // set, it is still true at the end and NONE is printed.
    bool first = true;
    for (uint32_t i = 0; i < test_count; i++) {
        uint32_t mask = trig_mask[i];
        if (mask == 0)
            continue;
        if (!first)
            pb_printf("               ");
        first = false;
        pb_printf("%u Types: ", i + 1);
        if (mask == ALL_TYPES)
            pb_printf("All");
        else
            for (uint32_t b = 0; b < 32; b++)
                if (mask & (1u << b))
                    pb_printf("%u, ", b + 1);
        pb_printf("\n\r");
    }
    if (first)
        pb_printf("NONE\n\r");
}
