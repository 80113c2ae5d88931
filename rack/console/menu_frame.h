// The menu state machine's frame. Every menu family (one source file each)
// declares a table of the states it handles: for each state the handler of
// one key and, for a live screen, its redraw at the 1-s timeout. A family
// reached from the main menu also names its key there and how it is
// entered. The families are listed once, in menu_families.cpp.
//
// Adding a menu family:
//   1. Write rack/console/<family>_menu.cpp with its screens (screen_begin,
//      then one of the footers), a key handler per state and a table:
//          const menu_state_entry network_states[] = {
//              {STATE_NETWORK, network_key, nullptr}, ...};
//          extern const menu_family network_family = {network_states, count, 'n', enter_network};
//      `enter` usually is: if (get_work_config(session) == 0) { draw; session.state = ...; }
//   2. Add `&network_family` to the list in menu_families.cpp and the file to CMakeLists.txt.
//   3. Prompts: prompt_begin on the key that opens one, then prompt_key per
//      key (PROMPT_ESCAPE: redraw the parent; PROMPT_DONE: check, store into
//      session.work, redraw the parent).
//   4. Return in a menu: write_back with the family's variant, then the
//      next screen (unless it answered WRITE_BACK_ENDED).
#pragma once
#include <stdint.h>

#include "rack/console/session.h"

struct menu_state_entry {
    int state;
    void (*on_key)(console_session& session, uint8_t key);
    // Redraw at each 1-s timeout while the live flag is set; null for
    // screens that are not live (the timeout then clears the flag).
    void (*redraw_live)(console_session& session);
};

struct menu_family {
    const menu_state_entry* states;
    int state_count;
    char main_menu_key;   // lower-case key in the main menu, 0 when not entered from there
    void (*enter)(console_session& session);
};

// The registered families (menu_families.cpp).
extern const menu_family* const menu_families[];
extern const int menu_family_count;

// One byte read from the terminal: the login states or the current state's handler.
void handle_key(console_session& session, uint8_t key);
// The timeout while the live flag is set.
void redraw_live_screen(console_session& session);
// Enters the family registered under a main-menu key; 0 when none is.
int enter_family(console_session& session, char main_menu_key);

// Menu keys compare after lower-casing.
inline uint8_t menu_key(uint8_t key) { return key >= 'A' && key <= 'Z' ? (uint8_t)(key - 'A' + 'a') : key; }
