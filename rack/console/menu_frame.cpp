/*
 * Passes each key and each timeout to the handler of the session's current state, found by
 * searching the tables of the listed menu families. The two login states go to login_key instead,
 * and a state found in no table leads back to the main menu.
 */
#include "rack/console/menu_frame.h"

#include "rack/console/login.h"
#include "rack/console/main_menu.h"
#include "rack/lib/console_log.h"

namespace {

// The first match in list order wins, so a state number belongs in one table only.
const menu_state_entry* find_state(int state) {
    for (int f = 0; f < menu_family_count; f++) {
        const menu_family* family = menu_families[f];
        for (int i = 0; i < family->state_count; i++)
            if (family->states[i].state == state)
                return &family->states[i];
    }
    return nullptr;
}

}  // namespace

void handle_key(console_session& session, uint8_t key) {
    if (session.ended)
        return;
    if (session.state == STATE_LOGIN_NAME || session.state == STATE_LOGIN_PASSWORD) {
        login_key(session, key);
        return;
    }
    const menu_state_entry* entry = find_state(session.state);
    if (!entry) {
        print_out(" Unknown state\r\n");
        console_pause(1000);
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    }
    entry->on_key(session, key);
}

void redraw_live_screen(console_session& session) {
    if (!session.live)
        return;
    const menu_state_entry* entry = find_state(session.state);
    // A screen without a redraw drops the live flag, so later timeouts return at once.
    if (!entry || !entry->redraw_live) {
        session.live = 0;
        return;
    }
    entry->redraw_live(session);
}

int enter_family(console_session& session, char main_menu_key) {
    for (int f = 0; f < menu_family_count; f++) {
        const menu_family* family = menu_families[f];
        // A null enter is skipped, so families with key 0 cannot be entered this way. The result 1
        // means enter was called, not that the state changed.
        if (family->main_menu_key == main_menu_key && family->enter) {
            family->enter(session);
            return 1;
        }
    }
    return 0;
}
