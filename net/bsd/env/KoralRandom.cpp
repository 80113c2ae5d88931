/*
 * Draws pseudo-random numbers by adding two words of a 31-word ring, three apart, and storing the
 * sum back into the ring. The constructor loads a fixed starting ring, so next() also works
 * unseeded and then gives the same sequence each run. setSeed refills the ring from one number and
 * runs next() to mix it.
 */
#include "net/bsd/env/KoralRandom.h"

namespace {
constexpr int32_t type3 = 3;
constexpr int32_t degree3 = 31;
constexpr int32_t separation3 = 3;
constexpr uint32_t seedMultiplier = 1103515145u;
constexpr uint32_t type0Multiplier = 1103515245u;
constexpr uint32_t increment = 12345u;

// The published type-3 table: the type, then the initial state.
const uint32_t randtbl_init[32] = {
    0x00000003, 0x991539b1, 0x16a5bce3, 0x6774a4cd, 0x3e01511e, 0x4e508aaa, 0x61048c05, 0xf5500617,
    0x846b7115, 0x6a19892c, 0x896a97af, 0xdb48f936, 0x14898454, 0x37ffd106, 0xb58bff9c, 0x59e17104,
    0xcf918a49, 0x09378c83, 0x52c7a471, 0x8d293ea9, 0x1f4fc301, 0xc3db71be, 0x39b44e1c, 0xf8a44ef9,
    0x4c8b80b1, 0x19edc328, 0x87bf4bdd, 0xc9b240e5, 0xe9ee4b1b, 0x4382aee7, 0x535b6b41, 0xf3bec5da,
};
}  // namespace

KoralRandom::KoralRandom() : block(new State) {
    if (!block)
        return;
    for (int i = 0; i < 32; ++i)
        block->randtbl[i] = static_cast<int32_t>(randtbl_init[i]);
    block->rand_type = type3;
    block->rand_deg = degree3;
    block->rand_sep = separation3;
    // The ring is words 1 to 31, so end_ptr lies just past the array and is compared, never read.
    block->state = &block->randtbl[1];
    block->fptr = block->state + separation3;
    block->rptr = block->state;
    block->end_ptr = block->state + degree3;
}

KoralRandom::~KoralRandom() { delete block; }

void KoralRandom::setSeed(unsigned seed) {
    if (!block)
        return;
    int32_t* state = block->state;
    state[0] = static_cast<int32_t>(seed);
    // Unsigned arithmetic lets the product wrap; seed 0 gives 12345 as the second word.
    for (int i = 1; i < block->rand_deg; ++i)
        state[i] = static_cast<int32_t>(static_cast<uint32_t>(state[i - 1]) * seedMultiplier + increment);
    block->fptr = state + block->rand_sep;
    block->rptr = state;
    // Discards 310 results, since the first ones would still show the simple step that filled the
    // ring.
    for (int i = 0; i < 10 * block->rand_deg; ++i)
        next();
}

uint32_t KoralRandom::next() {
    if (!block)
        return 0;  // no memory for the state: a constant, not a crash
    if (block->rand_type == 0) {
        uint32_t x = (static_cast<uint32_t>(block->state[0]) * type0Multiplier + increment) & 0x7FFFFFFF;
        block->state[0] = static_cast<int32_t>(x);
        return x;
    }
    uint32_t sum = static_cast<uint32_t>(*block->fptr) + static_cast<uint32_t>(*block->rptr);
    *block->fptr = static_cast<int32_t>(sum);
    // The ring keeps all 32 bits; only the result loses the lowest one.
    uint32_t result = sum >> 1;
    if (++block->fptr >= block->end_ptr)
        block->fptr = block->state;
    if (++block->rptr >= block->end_ptr)
        block->rptr = block->state;
    return result;
}
