// VMQ ASIC tests: its internal SRAM behind the window, the LUNBIC RAM, and
// the set-up of two of its registers.
#include "switchtest/BoardLayout.h"
#include "switchtest/Console.h"
#include "switchtest/Hardware.h"
#include "switchtest/HwTests.h"
#include "switchtest/MemoryWalk.h"
#include "switchtest/Monitor.h"

namespace {

constexpr uint32_t SRAM_LAST_WORD = VMQ_SRAM + VMQ_SRAM_SIZE - 4;
constexpr uint32_t SRAM_LAST_BYTE = VMQ_SRAM + VMQ_SRAM_SIZE - 1;
// The second word written in the data line test, so that the bus carries another access between
// writing the first word and reading it.
constexpr uint32_t SRAM_PARTNER = VMQ_SRAM + 8;

const char* const CONSOLE_D32 = "\n\r-- Read/Write to VMQ (D32) internal SRAM failed at address %08x!";
const char* const CONSOLE_PLAIN = "\n\r-- Read/Write to VMQ internal SRAM failed at address %08x!";
const char* const RECORD_D32 = "Read/Write to VMQ (D32) internal SRAM failed at address %08x!";
const char* const RECORD_D32_TIGHT = "Read/Write to VMQ (D32)internal SRAM failed at address %08x!";
const char* const RECORD_PLAIN = "Read/Write to VMQ internal SRAM failed at address %08x!";

// One counter numbers the steps of test 1 and the two long tests it runs.
uint32_t vmq_step;
// Failures seen in the current step; begin_vmq_step clears it and fail() stops reporting by it.
unsigned step_faults;

// Also handed to the long walks as their step callback, so their steps go on in the same
// numbering.
void begin_vmq_step()
{
    send_index_num(++vmq_step);
    step_faults = 0;
}

void pause() { hw_delay_loop(SHORT_PAUSE); }

void vmq_write(uint32_t reg, uint32_t value) { hw_write32(VMQ_REGS + reg, value); }

// Records a failure; both texts carry the address.
void fail(ERR_MSG* msg, uint8_t code, uint32_t adr, uint32_t exp, uint32_t rec, const char* record_text,
          const char* console_text)
{
    // Counts every failure but lets only the first MAX_REPORTS_PER_STEP through, so a dead RAM
    // does not flood the record and the console.
    if (++step_faults > MAX_REPORTS_PER_STEP)
        return;
    record_aer(msg, code, adr, exp, rec);
    report_failure(msg, record_text, console_text, adr);
}

// Only the console text varies between callers; the record text is the D32 one for all of them.
void expect32(ERR_MSG* msg, uint8_t code, uint32_t adr, uint32_t exp, const char* console_text)
{
    uint32_t value = hw_read32(adr);
    pause();
    if (value != exp)
        fail(msg, code, adr, exp, value, RECORD_D32, console_text);
}

// Opens the window and leaves it open: the data and address line steps rely on this having run
// before them.
void sram_ends(ERR_MSG* msg)
{
    vmq_write(VMQ_INTERRUPTS, 0);
    vmq_write(VMQ_WINDOW, VMQ_WINDOW_OPEN);
    hw_write32(VMQ_SRAM, 0);
    pause();
    hw_write32(SRAM_LAST_WORD, 0xFFFFFFFF);
    pause();
    // Both ends are written before either is read, so if the last word fell onto the first, the
    // first would read FFFFFFFF instead of 0.
    expect32(msg, 1, VMQ_SRAM, 0, CONSOLE_D32);
    expect32(msg, 2, SRAM_LAST_WORD, 0xFFFFFFFF, CONSOLE_D32);
}

// Walking one (the partner word gets the complement) or walking zero (both
// get the complement).
void sram_data_lines(ERR_MSG* msg, bool walking_zero)
{
    // Ends after 32 passes, when the bit is shifted out. For m = 4 the walking one writes 00000004
    // and then FFFFFFFB to the partner; the walking zero writes FFFFFFFB to both.
    for (uint32_t m = 1; m != 0; m <<= 1) {
        uint32_t pattern = walking_zero ? ~m : m;
        hw_write32(VMQ_SRAM, pattern);
        hw_write32(SRAM_PARTNER, ~m);
        pause();
        expect32(msg, 1, VMQ_SRAM, pattern, walking_zero ? CONSOLE_PLAIN : CONSOLE_D32);
    }
}

// Looks for stuck or joined address lines from both ends. First the base byte holds FF while 0
// goes to each offset with a single bit set: if that line is dead, the write lands on the base and
// the base no longer reads FF.
void sram_address_lines(ERR_MSG* msg)
{
    hw_write8(VMQ_SRAM, 0xFF);
    uint8_t value = hw_read8(VMQ_SRAM);
    pause();
    if (value != 0xFF)
        fail(msg, 1, VMQ_SRAM, 0xFF, value, RECORD_D32, CONSOLE_D32);
    for (uint32_t o = 1; o < VMQ_SRAM_SIZE; o <<= 1) {
        hw_write8(VMQ_SRAM + o, 0);
        uint8_t base = hw_read8(VMQ_SRAM);
        uint8_t partner = hw_read8(VMQ_SRAM + o);
        pause();
        // The base is judged first, and the partner only if the base is intact, so one offset
        // gives one failure at most.
        if (base != 0xFF)
            fail(msg, 2, VMQ_SRAM + o, 0xFF, base, RECORD_D32_TIGHT, CONSOLE_D32);
        else if (partner != 0)
            fail(msg, 3, VMQ_SRAM + o, 0, partner, RECORD_D32, CONSOLE_D32);
    }
    hw_write8(SRAM_LAST_BYTE, 0);
    value = hw_read8(SRAM_LAST_BYTE);
    pause();
    if (value != 0)
        fail(msg, 4, SRAM_LAST_BYTE, 0, value, RECORD_PLAIN, CONSOLE_PLAIN);
    // The mirror image from the top: the last byte holds 0 and each partner differs from it in one
    // address bit. With o = 4, an address ending in F gives one ending in B.
    for (uint32_t o = 1; o <= VMQ_SRAM_SIZE / 2; o <<= 1) {
        uint32_t partner_adr = SRAM_LAST_BYTE ^ o;
        hw_write8(partner_adr, 0xFF);
        uint8_t top = hw_read8(SRAM_LAST_BYTE);
        uint8_t partner = hw_read8(partner_adr);
        pause();
        if (top != 0)
            fail(msg, 5, partner_adr, 0, top, RECORD_PLAIN, CONSOLE_PLAIN);
        else if (partner != 0xFF)
            fail(msg, 6, partner_adr, 0xFF, partner, RECORD_PLAIN, CONSOLE_PLAIN);
    }
}

// The long tests: which words, and how their failures read.
struct LongTest {
    const char* march_text;
    const char* checker_text;
    // Error code for each pass, so the order here must follow the WalkPass values.
    uint8_t codes[5]; // by WalkPass
};

// The walk's failure callback has no argument for the texts and codes, so each long test must set
// this before it starts the walk.
const LongTest* long_test;

void long_fail(ERR_MSG* msg, WalkPass pass, uint32_t adr, uint32_t exp, uint32_t rec)
{
    // Relies on WalkPass listing the march passes before CHECKER_AA.
    const char* text = pass >= CHECKER_AA ? long_test->checker_text : long_test->march_text;
    fail(msg, long_test->codes[pass], adr, exp, rec, text, nullptr);
}

const LongTest sram_long = {"March test on VMQ internal SRAM failed at address %08x!",
                            "Checkerboard test on VMQ internal SRAM failed at address %08x!",
                            {1, 1, 1, 1, 1}};
const LongTest lunbic_long = {"March test on LUNBIC in VMQ failed at address %08x!",
                              "Checkerboard test on LUNBIC in VMQ failed at address %08x!",
                              {1, 1, 1, 4, 5}};

} // namespace

void VMQ(ERR_MSG* msg)
{
    // Starting from zero makes the four short steps 1 to 4; the steps of the long tests follow
    // from 5.
    vmq_step = 0;
    begin_vmq_step();
    sram_ends(msg);
    begin_vmq_step();
    sram_data_lines(msg, false);
    begin_vmq_step();
    sram_data_lines(msg, true);
    begin_vmq_step();
    sram_address_lines(msg);
    // Closes the window that sram_ends opened. The long SRAM test opens and closes it itself, so
    // it does not depend on the steps above.
    vmq_write(VMQ_WINDOW, 0);
    vmqLongSramTest(msg);
    vmqLongLunbicTest(msg);
}

void vmqLongSramTest(ERR_MSG* msg)
{
    vmq_write(VMQ_WINDOW, VMQ_WINDOW_OPEN);
    long_test = &sram_long;
    march_and_checkerboard(msg, {VMQ_SRAM + 4, VMQ_SRAM + VMQ_SRAM_SIZE, true, true, begin_vmq_step, long_fail});
    vmq_write(VMQ_WINDOW, 0);
}

// Works on the LUNBIC RAM and leaves the window register alone.
void vmqLongLunbicTest(ERR_MSG* msg)
{
    long_test = &lunbic_long;
    march_and_checkerboard(msg, {LUNBIC_RAM, LUNBIC_BASE + LUNBIC_SIZE - 4, true, true, begin_vmq_step, long_fail});
}

// Writes two registers and reads nothing back, so it has no failure to report. The pulse comes
// before the writes and appears only if type 1 is enabled for the running sub-test.
void Setup(ERR_MSG*)
{
    send_index_num(1);
    trig_pulse(1);
    vmq_write(VMQ_CONTROL, 1);
    vmq_write(VMQ_INTERRUPTS, 0x00FFFFFF);
}
