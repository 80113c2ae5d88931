// The stack clock of "bsdEnv": 20 ticks a second from a periodic driver timeout.
#define BSDENV_CALLOUT_OWNER
#include "net/bsd/env/bsdenv.h"
#include "net/bsd/env/kern_timeout.h"

struct bsdenv_timerwrapper _bsdENVgruuk_timerwrapper;

namespace {
constexpr int stackHz = 20;
constexpr int stackTick = 1000000 / stackHz;
}  // namespace

void timer_init() {
    _bsdENVgruuk_tw = &_bsdENVgruuk_timerwrapper;
    _bsdENVgruuk_timerwrapper.hz = stackHz;
    _bsdENVgruuk_timerwrapper.tick = stackTick;
    _bsdENVgruuk_timerwrapper.seconds++;
}

void timer_start() {
    int id = Koral_driverAttachPeriodicTimeout(h_timeout, NULL, 1000 / stackHz);
    Koral_driverStartPeriodicTimeout(id, 1000 / stackHz);
}

// Inside the timer interrupt: counts the tick and the second; the wheel moves
// in the softclock signal.
int h_timeout(void*) {
    struct bsdenv_timerwrapper& clock = _bsdENVgruuk_timerwrapper;
    clock.ticks++;
    if (clock.ticks % clock.hz == 0)
        clock.seconds++;
    softclock_tick(clock.ticks);
    return 1;
}
