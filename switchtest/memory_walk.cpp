/*
 * Tests the 32-bit words from walk.first up to, but not including, walk.limit. It fills them with
 * 0, then goes up checking 0 and writing ones, down checking ones and writing 0, and up once more
 * checking 0; two checkerboards with opposite patterns follow. A mismatch goes to walk.fail with
 * its pass, and the walk carries on, so one run can report many faults.
 */
#include "switchtest/MemoryWalk.h"
#include "switchtest/Hardware.h"

namespace {

void expect(ERR_MSG* msg, const MemoryWalk& walk, WalkPass pass, uint32_t adr, uint32_t exp)
{
    uint32_t value = hw_read32(adr);
    if (walk.pause)
        hw_delay_loop(SHORT_PAUSE);
    if (value != exp)
        walk.fail(msg, pass, adr, exp, value);
}

void checkerboard(ERR_MSG* msg, const MemoryWalk& walk, WalkPass pass, uint32_t first_pattern)
{
    uint32_t second_pattern = ~first_pattern;
    // Offset bit 2 picks the pattern: offsets 0 and 8 get first_pattern, 4 and 12 its complement.
    for (uint32_t a = walk.first; a < walk.limit; a += 4)
        hw_write32(a, ((a - walk.first) & 4) ? second_pattern : first_pattern);
    for (uint32_t a = walk.first; a < walk.limit; a += 4)
        expect(msg, walk, pass, a, ((a - walk.first) & 4) ? second_pattern : first_pattern);
}

} // namespace

void march_and_checkerboard(ERR_MSG* msg, const MemoryWalk& walk)
{
    walk.begin_step();
    for (uint32_t a = walk.first; a < walk.limit; a += 4)
        hw_write32(a, 0);
    if (walk.step_per_pass)
        walk.begin_step();
    for (uint32_t a = walk.first; a < walk.limit; a += 4) {
        expect(msg, walk, MARCH_UP_0, a, 0);
        hw_write32(a, 0xFFFFFFFF);
    }
    if (walk.step_per_pass)
        walk.begin_step();
    // If first is 0, a wraps to a huge value after the last word; a < walk.limit then ends the
    // loop.
    for (uint32_t a = walk.limit - 4; a >= walk.first && a < walk.limit; a -= 4) {
        expect(msg, walk, MARCH_DOWN_1, a, 0xFFFFFFFF);
        hw_write32(a, 0);
    }
    if (walk.step_per_pass)
        walk.begin_step();
    for (uint32_t a = walk.first; a < walk.limit; a += 4)
        expect(msg, walk, MARCH_UP_0_AGAIN, a, 0);
    walk.begin_step();
    checkerboard(msg, walk, CHECKER_AA, 0xAAAAAAAA);
    if (walk.step_per_pass)
        walk.begin_step();
    checkerboard(msg, walk, CHECKER_55, 0x55555555);
}
