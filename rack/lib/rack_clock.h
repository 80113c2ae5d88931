// The rack daemon's clock: every reading of the time of day in whole
// seconds and every pause in whole seconds goes through these two calls,
// so tests run the daemon's timed logic on a clock of their own
// (tests/virtual_clock.h) without real waits.
#pragma once
#include <time.h>

// The time of day in whole seconds since the epoch.
time_t rack_now();
// Pauses for `seconds` whole seconds (the full time, also when signals
// arrive meanwhile).
void rack_sleep(unsigned seconds);

// The sources behind both calls; tests replace them and put the saved
// values back afterwards.
extern time_t (*rack_clock_source)();
extern void (*rack_sleep_source)(unsigned seconds);
