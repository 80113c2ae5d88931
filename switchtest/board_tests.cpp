// The interrupt path from the VMQ to the processor, the two -48 V feeds, and
// the board position with the subrack's address plugs.
#include "switchtest/BoardLayout.h"
#include "switchtest/Console.h"
#include "switchtest/Hardware.h"
#include "switchtest/HwTests.h"
#include "switchtest/Monitor.h"

namespace {

// Checks the interrupt path, the power feeds and the address plugs by polling registers, and
// reports deviations as a result record plus console text. The interrupt test masks, raises,
// passes on and clears the VMQ's causes in four steps, and later steps build on the register state
// left by earlier ones. The power test goes through check_feed, while the position read-out
// decodes mirrored bits with roll_like_tube and get_ap. A failed check does not end a test.
constexpr uint32_t VMQ_MASK_REG = VMQ_REGS + VMQ_MASK;
constexpr uint32_t VMQ_CAUSE_REG = VMQ_REGS + VMQ_CAUSE;
constexpr uint32_t VMQ_EXPECTED_CAUSE = 0x00048000;
constexpr uint32_t AP_PARITY_ERROR = 254;
constexpr uint32_t AP_UNKNOWN = 255;

void step(uint32_t k)
{
    send_index_num(k);
    trig_pulse(k);
}

// Records a/e/r with one text for the record and one for the console.
void fail(ERR_MSG* msg, uint8_t code, uint32_t adr, uint32_t exp, uint32_t rec, const char* record_text,
          const char* console_text)
{
    record_aer(msg, code, adr, exp, rec);
    report_failure(msg, record_text, console_text);
}

// Writing ones clears the VMQ's causes; none may remain.
void expect_causes_cleared(ERR_MSG* msg, const char* record_text, const char* console_text)
{
    hw_write32(VMQ_CAUSE_REG, 0xFFFFFFFF);
    uint32_t cause = hw_read32(VMQ_CAUSE_REG);
    if (cause != 0)
        fail(msg, 1, VMQ_CAUSE_REG, 0, cause, record_text, console_text);
}

struct Feed {
    uint32_t reg;
    uint16_t bits;
    uint16_t right_missing, left_missing; // values of `bits` for codes 1 and 2
    const char* texts[3];                 // codes 1 to 3
    const char* both_console;             // console text of code 3
};

const Feed right_feed = {PDDAT, 0x0C00, 0x0400, 0x0800,
                         {"Missing -48V on right side of the magazine from the right Kelto-RP!\n",
                          "Missing -48V on right side of the magazine from the left Kelto-RP!\n",
                          "Missing -48V on right side of the magazine!\n"},
                         "\nMissing -48V on right side of the magazine from!\n"};
const Feed left_feed = {PCDAT, 0x0006, 0x0002, 0x0004,
                        {"Missing -48V on left side of the magazine from the right Kelto-RP!\n",
                         "Missing -48V on left side of the magazine from the left Kelto-RP!\n",
                         "Missing -48V on left side of the magazine!\n"},
                        "\nMissing -48V on left side of the magazine from!\n"};

void check_feed(ERR_MSG* msg, const Feed& f)
{
    uint32_t v = hw_read16(f.reg) & f.bits;
    if (v == 0)
        return;
    // A set bit means a missing feed. For the right feed 0x0400 gives code 1 and 0x0800 code 2;
    // with both missing, 0x0C00 matches neither and gives code 3.
    uint8_t code = v == f.right_missing ? 1 : v == f.left_missing ? 2 : 3;
    record_er(msg, code, 0, v);
    error_printf(msg, f.texts[code - 1]);
    if (code == 3) {
        pb_printf(f.both_console);
    } else {
        pb_printf("\n");
        pb_printf(f.texts[code - 1]);
    }
    send_error(msg);
}

bool first_production_lap() { return loop_nr == 1; }

// The number must be 0, 1 or 3: for others get_ap returns 255, which ReadPos would print as a key.
// The key texts are formats that take one number, the parity texts take none.
struct Plug {
    uint32_t number;
    uint8_t parity_code;
    const char* parity_console;
    const char* parity_record;
    const char* key_console;
    const char* key_record;
};

const Plug plugs[] = {
    {0, 1, "Parity error for AP0, check addressplug in upper position in Vardo!",
     "Parity error for AP0, check addressplug in upper position in Vardo!", "Key AP0 (upper) = %d.",
     "Key AP0 (upper) = %d.\n"},
    {1, 2, "Parity error for AP1, check addressplug in middle position in Vardo!",
     "Parity error for AP1, check address plug in middle position in Vardo!", "Key AP1 = %d.", "Key AP1 = %d."},
    {3, 3, "Parity error for AP3, check address plug in lower position in Vardo!",
     "Parity error for AP3, check address plug in lower position in Vardo!", "Key AP3 (lower) = %d.",
     "Key AP3 (lower) = %d."},
};

} // namespace

void Interrupt_Test_KVU(ERR_MSG* msg)
{
    step(1);
    // Both masks are saved before they are cleared. With SIMASK at 0 the processor takes no
    // interrupt from the sources it masks, so the test can raise one and poll for it.
    uint32_t saved_simask = hw_read32(SIMASK);
    uint32_t saved_vmq_mask = hw_read32(VMQ_MASK_REG);
    hw_write32(SIMASK, 0);
    hw_write32(VMQ_MASK_REG, 0);
    uint32_t value = hw_read32(SIMASK);
    if (value != 0)
        fail(msg, 1, SIMASK, 0, value, "Interrupts not disabled in CPU(D29)!\n",
             "\nInterrupts not disabled in CPU(D29)!\n");
    value = hw_read32(VMQ_MASK_REG);
    if (value != 0)
        fail(msg, 2, VMQ_MASK_REG, 0, value, "Interrupts not disabled in VMQ (D32)!\n",
             "\nInterrupts not disabled in VMQ (D32)!\n");

    step(2);
    expect_causes_cleared(msg, "There are interrupts in vmq (D32), should be cleared!\n",
                          "\nThere are interrupts in vmq (D32), should be cleared!\n");
    hw_write32(VMQ_REGS + VMQ_INTERRUPTS, 0);
    value = hw_read32(VMQ_CAUSE_REG);
    // Only a cause of 0 fails; 0x00048000 is just the value reported as expected, so another
    // nonzero cause passes.
    if (value == 0)
        fail(msg, 2, VMQ_CAUSE_REG, VMQ_EXPECTED_CAUSE, value,
             "There are not any interrupts in vmq (D32), should be present!\n",
             "\nThere are not any interrupts in vmq (D32), should be present!!\n");

    step(3);
    // Opening the mask lets the cause raised in step 2 reach the processor, so that cause must
    // still be standing here.
    hw_write32(VMQ_MASK_REG, 0x0007FFFF);
    value = hw_read32(VMQ_MASK_REG);
    if (value != 0x0007FFFF)
        fail(msg, 1, VMQ_MASK_REG, 0x0007FFFF, value, "Interrupts not enabled in vmq (D32)!\n",
             "\ninterrupts not enabled in vmq (D32)!\n");
    // SIPEND shows a pending line although SIMASK is still 0, which proves the connection without
    // an interrupt being taken.
    value = hw_read32(SIPEND) & SIPEND_IRQ1;
    if (!value)
        fail(msg, 2, SIPEND, SIPEND_IRQ1, value, "Interrupt between vmq (D32) and cpu (D29) does not work!\n",
             "\ninterrupt between vmq (D32) and mpc860 (D29)does not work!\n");

    step(4);
    hw_write32(VMQ_MASK_REG, 0);
    hw_write32(VMQ_REGS + VMQ_INTERRUPTS, 0x00FFFFFF);
    expect_causes_cleared(msg, "There is interrupts in vmq (D32), should be cleared!\n",
                          "\nThere is interrupts in vmq (D32), should be cleared!\n");

    // No check above returns early, so both masks are put back after failures too.
    hw_write32(SIMASK, saved_simask);
    hw_write32(VMQ_MASK_REG, saved_vmq_mask);
}

void Power(ERR_MSG* msg)
{
    step(1);
    check_feed(msg, right_feed);
    step(2);
    check_feed(msg, left_feed);
}

void ReadPos(ERR_MSG* msg)
{
    step(1);
    // Plain readings are sent in lap 1 alone, while parity errors are reported in whichever lap
    // they occur.
    if (first_production_lap()) {
        uint32_t pc = hw_read16(PCDAT);
        // Counted from the least significant bit, bits 10-11 move to 3-4 and bits 3-5 to 0-2, so
        // the sum has no carry. PCDAT 0x0408 gives 8 + 1 = 9, binary 01001, mirrored to 10010,
        // which is board 18.
        uint32_t board = roll_like_tube(((pc & 0x0C00) >> 7) + ((pc & 0x0038) >> 3), 5);
        pb_printf("\nBoard = %d.\n", board);
        error_printf(msg, "\nBoard = %d.\n", board);
        send_error(msg);
    }
    for (const Plug& p : plugs) {
        uint32_t key = get_ap(p.number);
        if (key == AP_PARITY_ERROR) {
            pb_printf(p.parity_console);
            msg->error_code = p.parity_code;
            error_printf(msg, p.parity_record);
            send_error(msg);
        } else if (first_production_lap()) {
            pb_printf(p.key_console, key);
            error_printf(msg, p.key_record, key);
            send_error(msg);
        }
        pb_printf("\n\r");
    }
}

// Mirrors the lowest `steps` bits and drops higher ones. As the result is a byte, steps may be at
// most 8.
uint8_t roll_like_tube(uint32_t in, uint32_t steps)
{
    uint32_t out = 0;
    for (uint32_t b = 0; b < steps; b++)
        if (in & (1u << b))
            out |= 1u << (steps - 1 - b);
    return uint8_t(out);
}

// Mirrors all 16 bits by mirroring each byte and swapping the two: 0x1000 becomes 0x0008.
uint16_t invert_uns16(uint16_t in) { return uint16_t(roll_like_tube(in, 8) << 8 | roll_like_tube(in >> 8U, 8)); }

uint32_t get_ap(uint32_t ap_no)
{
    struct PlugBits {
        uint32_t key_bits;
        uint32_t shift;
        uint32_t parity_bit;
    };
    // The shifts bring a plug's four key bits to bits 12 to 15. The zero entry keeps plug 3 at
    // index 3; number 2 is refused before the table is used.
    static const PlugBits table[4] = {
        {0x0000001E, 11, 0x0001}, {0x00007800, 1, 0x0400}, {0, 0, 0}, {0x000003C0, 6, 0x0020}};
    if (ap_no > 3 || ap_no == 2)
        return AP_UNKNOWN;
    const PlugBits& p = table[ap_no];
    uint32_t w = hw_read32(PLUG_WORD);
    // Mirroring takes bits 12 to 15 down to 3 to 0, so a key is at most 15 and cannot equal 254 or
    // 255. For plug 0 a word of 0x0002 becomes 0x1000 and gives key 8.
    uint32_t key = invert_uns16(uint16_t((w & p.key_bits) << p.shift));
    unsigned ones = 0;
    for (uint32_t k = key; k; k >>= 1)
        ones += k & 1;
    // With the parity bit set, an even number of ones is an error: key 3 has two and gives 254,
    // key 8 has one and is returned.
    if ((w & p.parity_bit) && ones % 2 == 0)
        return AP_PARITY_ERROR;
    return key;
}
