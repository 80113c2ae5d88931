/*
 * Passes clock readings and pauses through two replaceable pointers, which start on the system's
 * clock.
 */
#include "rack/lib/rack_clock.h"

#include <errno.h>

namespace {

time_t system_now() { return time(nullptr); }

void system_sleep(unsigned seconds) {
    struct timespec remaining = {(time_t)seconds, 0};
    // An interrupted nanosleep leaves the unslept rest in remaining, so the next round sleeps just
    // that.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

}  // namespace

time_t (*rack_clock_source)() = system_now;
void (*rack_sleep_source)(unsigned seconds) = system_sleep;

time_t rack_now() { return rack_clock_source(); }

void rack_sleep(unsigned seconds) { rack_sleep_source(seconds); }
