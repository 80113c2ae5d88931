// The additive feedback generator of the stack (random(3) type 3: degree 31,
// separation 3), seeded by a linear congruential step.
#pragma once
#include <stdint.h>

class KoralRandom {
public:
    struct State {
        int32_t* state;
        int32_t* fptr;
        int32_t* rptr;
        int32_t* end_ptr;
        int32_t rand_type;
        int32_t rand_deg;
        int32_t rand_sep;
        int32_t randtbl[32];  // word 0 the type, then the state
    };

    KoralRandom();
    ~KoralRandom();
    KoralRandom(const KoralRandom&) = delete;
    KoralRandom& operator=(const KoralRandom&) = delete;

    void setSeed(unsigned seed);
    // The next value, 31 bits (0 when the state block could not be allocated).
    uint32_t next();

private:
    State* block;
};

#if defined(__i386__)
static_assert(sizeof(KoralRandom::State) == 156, "the state block is 156 bytes");
static_assert(sizeof(KoralRandom) == 4, "one pointer member");
#endif
