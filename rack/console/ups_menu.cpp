/*
 * Handles the keys of the UPS menu and its help. A screen letter copies the polled UPS data into
 * the session's working copy and draws the screen from that copy, so the shared area is read once
 * per key and not written. The help has a state of its own, and leaving it draws the menu again.
 */
#include "rack/console/aux_menus.h"
#include "rack/console/io_menus.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/lib/console_log.h"

namespace {

struct ups_key_screen {
    char key;
    ups_screen screen;
};

// Searched before the switch in ups_menu_key, so a letter added here must not be l, ? or q.
const ups_key_screen ups_keys[] = {
    {'d', UPS_IDENTITY}, {'i', UPS_INPUT}, {'o', UPS_OUTPUT}, {'b', UPS_BATTERY},
    {'p', UPS_BYPASS},   {'a', UPS_ALARM}, {'c', UPS_CONFIG}, {'t', UPS_TEST},
};


// A snapshot of what aux polled: only ups_status is taken from the area,
// so edits not yet written back stay in the working copy. No lock: the
// screens show a snapshot.
void take_ups_snapshot(console_session& session) { session.work.ups = session.config->ups; }

void ups_menu_key(console_session& session, uint8_t key) {
    uint8_t letter = menu_key(key);
    for (const ups_key_screen& entry : ups_keys) {
        if (entry.key != (char)letter)
            continue;
        take_ups_snapshot(session);
        // The state stays STATE_UPS_MENU, so another letter opens the next screen directly.
        // show_ups_screen may change the struct it is given, which is why it gets the session's
        // copy.
        show_ups_screen(session.work.ups, entry.screen);
        return;
    }
    switch (letter) {
    case 'l':
        take_ups_snapshot(session);
        return;
    case '?':
        show_screen_help(STATE_UPS_HELP);
        session.state = STATE_UPS_HELP;
        return;
    case 'q':
        back_to_io_menu(session);
        return;
    }
}

void ups_help_key(console_session& session, uint8_t key) {
    if (menu_key(key) == 'q') {
        show_ups_menu();
        session.state = STATE_UPS_MENU;
    }
}

const menu_state_entry ups_states[] = {
    {STATE_UPS_MENU, ups_menu_key, nullptr},
    {STATE_UPS_HELP, ups_help_key, nullptr},
};

}  // namespace

// The row count is computed, so a new state needs just its row in ups_states.
extern const menu_family ups_family = {ups_states, sizeof ups_states / sizeof ups_states[0], 0, nullptr};

void show_ups_menu() {
    screen_begin("UPS");
    print_out("\r\n\n\n");
    print_out(" [D] Identity               >\r\n");
    print_out(" [I] Input                  >\r\n");
    print_out(" [O] Output                 >\r\n");
    print_out(" [B] Battery                >\r\n");
    print_out(" [P] Bypass                 >\r\n");
    print_out(" [A] Alarm                  >\r\n");
    print_out(" [C] Config                 >\r\n");
    print_out("\r\n");
    print_out(" [Q] Quit\r\n");
}
