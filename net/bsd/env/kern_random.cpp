// random() and arc4random() of the stack: this driver's KoralRandom,
// seeded from the microsecond timer when first used.
#include "net/bsd/env/KoralRandom.h"
#include "net/bsd/sys/bsd_random.h"
#include "net/bsd/sys/kernel_shims.h"
#include "prom/driverapi/KoralDriverApi.h"

namespace {
KoralRandom* rnd;

KoralRandom* rnd_alloc() {
    auto* generator = new KoralRandom;
    generator->setSeed(Koral_driverGetTimerUsValue());
    return generator;
}
}  // namespace

void rnd_init() {
    delete rnd;
    rnd = nullptr;
}

u_long random() {
    if (!rnd)
        rnd = rnd_alloc();
    return rnd->next();
}

u_int arc4random() { return static_cast<u_int>(random()); }
