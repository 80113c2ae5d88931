/*
 * Drives one console session from a file descriptor. Each pass brings the working copy up to date
 * if needed, waits, and then either redraws the live screen or feeds the bytes read to the key
 * handlers. Handlers stop the loop by ending the session, which is checked before each pass and
 * before each byte.
 */
#include "rack/console/input_loop.h"

#include <errno.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "rack/console/menu_frame.h"
#include "rack/console/work_config.h"
#include "rack/lib/console_log.h"

namespace {

constexpr unsigned select_failed_pause_ms = 2000;

int select_readable(int fd, int timeout_seconds) {
    // select overwrites the set, and on Linux the timeout too, so both are built anew for each
    // call.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    struct timeval timeout = {timeout_seconds, 0};
    int result = select(fd + 1, &readable, nullptr, nullptr, &timeout);
    return result > 0 ? 1 : result;
}

}  // namespace

int (*console_wait)(int fd, int timeout_seconds) = select_readable;

int run_input_loop(console_session& session, int fd) {
    while (!session.ended) {
        if (session.changed) {
            refresh_work_status(session);
            take_live_shadows(session);
        }
        int ready = console_wait(fd, session.live ? LIVE_TIMEOUT_S : IDLE_TIMEOUT_S);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            log_console(" Select failed with %s", strerror(errno));
            // The pause keeps a select that fails at once from filling the log in a tight loop.
            console_pause(select_failed_pause_ms);
            continue;
        }
        if (ready == 0) {
            redraw_live_screen(session);
            continue;
        }
        uint8_t bytes[READ_CHUNK];
        ssize_t got = read(fd, bytes, sizeof bytes);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            print_out("Read error from STDIN\r\n");
            end_session(session, 1);
            break;
        }
        if (got == 0) {
            end_session(session, 1);
            break;
        }
        // Bytes left in the chunk after a key that ends the session are dropped.
        for (ssize_t i = 0; i < got && !session.ended; i++)
            handle_key(session, bytes[i]);
    }
    return session.exit_status;
}
