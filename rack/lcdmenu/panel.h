// The front panel program's state and its steps. Everything works on the
// shared areas through config_memory and status_memory (shared_areas.h);
// tests point those at areas of their own.
#pragma once
#include <stdint.h>
#include <time.h>

#include "rack/lib/sysstat.h"

struct menu_node;

enum { EDIT_TEXT_SIZE = 80 };
enum edit_mode { EDIT_MOVE, EDIT_CHANGE };

struct panel_state {
    const menu_node* node = nullptr;   // null: idle
    int item = 0;
    bool editing = false;
    int cursor = 0;
    edit_mode mode = EDIT_MOVE;
    char edit_text[EDIT_TEXT_SIZE] = {};
    char edit_mask[EDIT_TEXT_SIZE] = {};
    sysstat status_copy = {};
    int unacknowledged = 0;
    int shown_slot = 0;
    bool messages_on_show = false;   // the line was cleared for the messages
    uint8_t last_keys = 0x0F;
    int64_t shown_value = 0;         // shadow of the value the shown item draws
    int idle_line = 0;
    time_t last_idle = 0;
    time_t last_copy = 0;
};

// Keys, active low in the byte read from the panel.
enum panel_key : uint8_t { KEY_SELECT = 0x01, KEY_MENU = 0x02, KEY_NEXT = 0x04, KEY_PREVIOUS = 0x08 };

// Lines: the text cut or padded to 16 characters, written from position 0.
void show_line(const char* text);
void show_linef(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The copy of sysstat under its lock (5 attempts): 1, or 0 after
// "Can't get sysstat. Someone else is editing".
int copy_status_memory(panel_state& panel);

// Idle: line n of the rotation (0-7), the message walk and its line.
void show_idle_line(int n);
void idle_step(panel_state& panel, time_t now);
void refresh_after_copy(panel_state& panel);
void leave_menu(panel_state& panel, time_t now);

// Keys: the byte read; each newly pressed key acts, in the order select,
// menu, next, previous. Returns -1, or the status the program must end
// with (a failed signal to the daemon).
int handle_keys(panel_state& panel, uint8_t keys, time_t now);
// Redraws the shown item when its live value changed.
void refresh_shown_item(panel_state& panel);
