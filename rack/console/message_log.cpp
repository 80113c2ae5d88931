/*
 * Draws the message ring newest first, moves a selection through it and hands acknowledgements to
 * acknowledge_message. Opening the screen and its keys redraw in full, while a timeout comes
 * through refresh_message_log and draws only if an earlier pass set the changed flag. Each
 * show_message_log call ends by comparing the status area with the session's shadows, so a change
 * found at one timeout is drawn at the next. The shadows are only read here.
 */
#include "rack/console/message_log.h"

#include <stdio.h>
#include <time.h>

#include "rack/console/direct_writes.h"
#include "rack/console/main_menu.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/lib/console_log.h"

namespace {

// The count as a number of rows, whatever the area holds.
int message_rows(const sysstat& status) {
    // A negative count gives no rows and one above MESSAGE_SLOTS is cut, which keeps the loops
    // over slots inside the ring and the shadow arrays.
    int32_t count = status.message_count;
    return count < 0 ? 0 : count > MESSAGE_SLOTS ? MESSAGE_SLOTS : count;
}

const char* priority_text(int32_t priority) {
    switch (priority) {
    case 0:
        return "*none*   ";
    case 1:
        return "warning  ";
    case 2:
        return "critical ";
    }
    return "";
}

const char* acknowledged_text(int32_t acknowledged) {
    switch (acknowledged) {
    case 0:
        return "      ";
    case 1:
        return "  x   ";
    }
    return "";
}

bool log_changed(const console_session& session) {
    const sysstat& status = *session.status;
    if (status.message_count != session.shadows.message_count)
        return true;
    for (int slot = 0; slot < message_rows(status); slot++)
        if (status.message_ring[slot].acknowledged != session.shadows.message_acknowledged[slot] ||
            status.message_ring[slot].time != session.shadows.message_time[slot])
            return true;
    return false;
}

void print_message(const console_session& session, int row) {
    const message_entry& entry = session.status->message_ring[message_slot(session.status->ring_index, row)];
    print_out("%s", row == session.selected ? "-> " : "   ");
    print_out("%2d  ", message_slot(session.status->ring_index, row) + 1);
    print_out("%s%s", priority_text(entry.priority), acknowledged_text(entry.acknowledged));
    // The calendar text without the weekday and the line end: month, day, time, year.
    char calendar[64];
    time_t when = (time_t)entry.time;
    // ctime_r yields text such as "Thu Jan  1 00:00:00 1970" plus a line end. Skipping 4
    // characters and printing 20 leaves month to year, and the fallback text starts with 4 blanks
    // so that the same offset fits it.
    if (!ctime_r(&when, calendar))
        snprintf(calendar, sizeof calendar, "    %-20s", "????");
    print_out("  %02d   %.20s %-34.34s\r\n", entry.code, calendar + 4, entry.text);
}

void open_message_log(console_session& session) {
    session.selected = 0;
    show_message_log(session, true);
    session.live = 1;
    session.state = STATE_MESSAGE_LOG;
}

void message_log_key(console_session& session, uint8_t key) {
    int rows = message_rows(*session.status);
    switch (menu_key(key)) {
    case 'a':
        // The count is read anew at each key, so the selection may lie past the last row; nothing
        // is acknowledged then.
        if (rows > 0 && session.selected < rows &&
            acknowledge_message(session, message_slot(session.status->ring_index, session.selected)))
            show_message_log(session, true);
        return;
    case '+':
    case '-':
        if (rows > 0) {
            // Going back adds rows - 1 instead of subtracting 1, so the sum never turns negative:
            // with 5 rows, "-" on row 0 gives (0 + 4) % 5 = 4. The inner remainder first folds in
            // a selection left over from a longer list.
            session.selected = (session.selected % rows + (key == '+' ? 1 : rows - 1)) % rows;
            show_message_log(session, true);
        }
        return;
    case 'd':
        if (rows > 0)
            show_message_log(session, true);
        return;
    case KEY_CTRL_L:
        show_message_log(session, true);
        return;
    case 'q':
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    }
}

void refresh_message_log(console_session& session) { show_message_log(session, false); }

const menu_state_entry message_log_states[] = {
    {STATE_MESSAGE_LOG, message_log_key, refresh_message_log},
};

}  // namespace

// A const object has internal linkage unless declared extern, so the keyword is what lets other
// files refer to it. The 1 is the length of message_log_states and must grow with that table.
extern const menu_family message_log_family = {message_log_states, 1, 'm', open_message_log};

int message_slot(int32_t ring_index, int row) {
    // Steps back from the newest slot and wraps below 0: with 15 slots, ring index 2 and row 4
    // give -2, then 13. A negative ring index has a negative remainder, so the difference can
    // reach -28 and need two additions.
    int slot = (int)(ring_index % MESSAGE_SLOTS) - row % MESSAGE_SLOTS;
    while (slot < 0)
        slot += MESSAGE_SLOTS;
    return slot;
}

void show_message_log(console_session& session, bool full) {
    if (full || session.changed) {
        screen_begin("Message Log");
        print_out("\r\n\r\n");
        int rows = message_rows(*session.status);
        if (rows > 0) {
            print_out(full ? "   No  Priority  Ack  Filter       Time           Message\r\n"
                           : "   No  Priority  Ack  Filter       Time     Message\r\n");
            for (int row = 0; row < rows; row++)
                print_message(session, row);
        } else {
            print_out("\r\n");
            print_centered(SCREEN_WIDTH, "*No Messages Logged*");
            print_out("\r\n\r\n\r\n");
        }
        print_out("\r\n");
        print_out(" [A] Acknowledge                       [-] Previous Message\r\n");
        print_out(" [?] Help                              [+] Next Message\r\n");
        print_out(" [Q] Quit\r\n");
    }
    session.changed = log_changed(session);
}
