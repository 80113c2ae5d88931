// The console's process state: the areas, the working copy `tmpconfig` with
// its snapshot, the menu state, the login and the live-screen bookkeeping.
// One instance lives for the life of the process; tests make their own.
#pragma once
#include <stdint.h>

#include "rack/console/console_states.h"
#include "rack/lib/sysconfig.h"
#include "rack/lib/sysstat.h"

enum {
    LOGIN_TEXT_LEN = 16,
    PROMPT_BUFFER_LEN = 64,
    VERSION_TEXT_SIZE = 32,
};

// The values the live screens showed at the last refresh.
struct live_shadows {
    int32_t message_count;
    uint32_t message_time[MESSAGE_SLOTS];
    int32_t message_acknowledged[MESSAGE_SLOTS];
    int32_t filter_result[FILTER_COUNT];
    int32_t filter_disabled[FILTER_COUNT];
    uint8_t filter_confirmed[FILTER_COUNT];
};

struct console_session {
    sysconfig* config = nullptr;   // the shared areas
    sysstat* status = nullptr;

    sysconfig work = {};       // tmpconfig: all menu edits go here
    sysconfig snapshot = {};   // what the area held for the written fields, at copy-in or last write

    int state = STATE_LOGIN_NAME;
    int selected = 0;            // item of the current list screen
    int selected_filter = 0;     // the filter whose sub-screens are open
    int configured_filter = -1;  // the filter in the configuration screens; the refresh skips it

    int write_right = 0;
    int user_index = -1;
    int attempts = 0;
    char login_name[LOGIN_TEXT_LEN + 1] = {};
    char login_password[LOGIN_TEXT_LEN + 1] = {};

    char prompt[PROMPT_BUFFER_LEN + 1] = {};   // shared by every other text entry
    int prompt_kind = 0;

    char version[VERSION_TEXT_SIZE] = {};

    int live = 0;
    int changed = 1;
    live_shadows shadows = {};

    // Set when the process is to end; the input loop returns exit_status.
    bool ended = false;
    int exit_status = 0;
};

// Ends the session: the input loop stops and the program exits with `status`.
void end_session(console_session& session, int status);

// The pause of the screens (1 s after a message and the like); tests
// replace it.
extern void (*console_pause)(unsigned milliseconds);
