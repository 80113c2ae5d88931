// The march and checkerboard passes shared by the long RAM tests.
#pragma once
#include <stdint.h>
#include "switchtest/ErrMsg.h"

// Passes of a walk, in the order they run.
enum WalkPass : unsigned { MARCH_UP_0 = 0, MARCH_DOWN_1, MARCH_UP_0_AGAIN, CHECKER_AA, CHECKER_55 };

// The counting loop after every read where the walk pauses.
constexpr uint32_t SHORT_PAUSE = 5;

struct MemoryWalk {
    uint32_t first;     // first word tested
    uint32_t limit;     // end of the words, not included
    bool pause;         // a short pause after every read
    bool step_per_pass; // every pass is a numbered step of its own
    void (*begin_step)();
    void (*fail)(ERR_MSG* msg, WalkPass pass, uint32_t adr, uint32_t exp, uint32_t rec);
};

// Fill with 0; ascending read 0 and write ones; descending read ones and write
// 0; ascending read 0; then the checkerboards 0xAAAAAAAA first and 0x55555555
// first. Steps begin with the fill and with the first checkerboard, and at
// every pass when `step_per_pass` is set.
void march_and_checkerboard(ERR_MSG* msg, const MemoryWalk& walk);
