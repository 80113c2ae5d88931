/*
 * Supplies the replaceable pause and ends a session once, keeping the first exit status.
 */
#include "rack/console/session.h"

#include <errno.h>
#include <time.h>

namespace {

void sleep_ms(unsigned milliseconds) {
    struct timespec delay = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    // nanosleep stores the time left in delay, so an interrupted pause resumes.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

}  // namespace

void (*console_pause)(unsigned milliseconds) = sleep_ms;

void end_session(console_session& session, int status) {
    if (session.ended)
        return;
    session.ended = true;
    session.exit_status = status;
}
