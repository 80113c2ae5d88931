// The console's input loop: refresh of the working copy while the changed
// flag is set, a wait of 1 s (live screen) or 10 s, the live redraw at a
// timeout, and every byte read handed to the state machine.
#pragma once
#include "rack/console/session.h"

enum { LIVE_TIMEOUT_S = 1, IDLE_TIMEOUT_S = 10, READ_CHUNK = 512 };

// Waits until `fd` is readable: 1 ready, 0 timeout, -1 error (errno set).
// Tests replace it.
extern int (*console_wait)(int fd, int timeout_seconds);

// Runs until the session ends; returns its exit status. A read error
// prints "Read error from STDIN\r\n"; it and the end of input give 1.
int run_input_loop(console_session& session, int fd);
