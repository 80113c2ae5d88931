/*
 * Lets the panel's keys edit one of four network addresses on the display. start_address_edit
 * builds a text and a mask that match position by position; after that the cursor indexes both,
 * the mask saying what may be done and the text holding the value. The next and previous keys move
 * between fields or, in change mode, alter the character under the cursor. Nothing reaches the
 * configuration until select is pressed on the confirm field, which stores the address, signals
 * the daemon and closes the editor.
 */
#include "rack/lcdmenu/address_editor.h"

#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "rack/lcdmenu/lcd.h"
#include "rack/lcdmenu/menu_tree.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/vigild_signal.h"

namespace {

constexpr int lock_attempts = 5;
constexpr int window_lead = 8;
constexpr size_t address_length = 15;
// The fixed lead must be as long as the label in the format: 4 for "IP: " and "Gw: ", 7 in the
// long mask for "Bcast: " and "Nmask: ". It also relies on format_address giving 15 characters,
// three digits for each part.
constexpr const char* short_mask = "____ddd.ddd.ddd.ddd yy";
constexpr const char* long_mask = "_______ddd.ddd.ddd.ddd yy";

struct address_edit {
    uint32_t type;
    const char* format;
    const char* mask;
    // A pointer to member, so that one start and one commit serve all four addresses.
    ipv4_bytes sysconfig::*field;
};
constexpr address_edit address_edits[] = {
    {MENU_IP_ADDRESS, "IP: %s OK", short_mask, &sysconfig::ip_address},
    {MENU_BROADCAST, "Bcast: %s OK", long_mask, &sysconfig::broadcast_address},
    {MENU_NETMASK, "Nmask: %s OK", long_mask, &sysconfig::netmask},
    {MENU_GATEWAY, "Gw: %s OK", short_mask, &sysconfig::gateway},
};

const address_edit* edit_of(const panel_state& panel) {
    for (const address_edit& edit : address_edits)
        if (panel.node && panel.node->type == edit.type)
            return &edit;
    return nullptr;
}

bool is_field(char mask) { return mask == 'd' || mask == 'c' || mask == 'y'; }

int text_length(const panel_state& panel) { return (int)strnlen(panel.edit_mask, EDIT_TEXT_SIZE); }

// Index 4 in the short mask and 7 in the long one; 0 if the mask has no field.
int first_field(const panel_state& panel) {
    for (int p = 0; p < text_length(panel); p++)
        if (is_field(panel.edit_mask[p]))
            return p;
    return 0;
}

int last_field(const panel_state& panel) {
    for (int p = text_length(panel) - 1; p >= 0; p--)
        if (is_field(panel.edit_mask[p]))
            return p;
    return 0;
}

void redraw_item(panel_state& panel) {
    char line[LINE_SIZE];
    menu_item_line(panel, *panel.node, panel.item, line);
    show_line(line);
    panel.shown_value = menu_item_value(panel, *panel.node, panel.item);
}

// Stores a valid address that differs from the stored one, then signals
// the daemon. -1, or 1 when the signal could not be sent.
int commit(panel_state& panel, const address_edit& edit) {
    // The first blank ends the label. In the "IP: " text it is at index 3, so the 15 characters
    // from index 4 on are taken and the closing " OK" is left out.
    const char* prefix_end = strchr(panel.edit_text, ' ');
    char text[EDIT_TEXT_SIZE] = {};
    if (prefix_end)
        snprintf(text, sizeof text, "%.*s", (int)address_length, prefix_end + 1);
    unformat_address(text);
    uint8_t address[4];
    // Each digit is edited on its own, so a part such as 999 can be entered; inet_pton refuses it
    // and nothing is stored.
    if (inet_pton(AF_INET, text, address) != 1)
        return -1;
    ipv4_bytes& stored = config_memory->*edit.field;
    // An unchanged address returns before the lock, so it neither raises the counter nor makes the
    // daemon reload. This -1 is the same as for an invalid address, a busy lock or success: in
    // each case mask_select closes the editor and redraws the item.
    if (memcmp(stored, address, sizeof address) == 0)
        return -1;
    if (!lock_get(config_memory, lock_attempts))
        return -1;
    memcpy(stored, address, sizeof address);
    // The daemon asks BOOTP for its address only with the flag set.
    if (edit.type == MENU_IP_ADDRESS)
        config_memory->bootp = address[0] == 0 && address[1] == 0 && address[2] == 0 && address[3] == 0;
    config_memory->change_counter++;
    lock_release(config_memory);
    // Sent after the release, so the daemon does not meet a lock held by the panel. The address is
    // already stored if this fails.
    if (signal_vigild(config_memory->daemon_pid, SIGHUP) == 0)
        return -1;
    print_out("Can't signal vigild");
    return 1;
}

}  // namespace

void start_address_edit(panel_state& panel) {
    const address_edit* edit = edit_of(panel);
    if (!edit)
        return;
    snprintf(panel.edit_text, EDIT_TEXT_SIZE, edit->format, format_address(config_memory->*edit->field));
    snprintf(panel.edit_mask, EDIT_TEXT_SIZE, "%s", edit->mask);
    panel.editing = true;
    panel.mode = EDIT_MOVE;
    panel.cursor = first_field(panel);
    mask_window(panel);
}

void end_address_edit(panel_state& panel) {
    panel.editing = false;
    panel.mode = EDIT_MOVE;
    lcd_display_control(1, 0, 0);
}

int mask_select(panel_state& panel) {
    char field = panel.edit_mask[panel.cursor];
    // On a digit or character, select switches between moving and changing; the cursor stays where
    // it is.
    if (field == 'd' || field == 'c') {
        panel.mode = panel.mode == EDIT_MOVE ? EDIT_CHANGE : EDIT_MOVE;
        mask_window(panel);
        return -1;
    }
    if (field != 'y') {
        panel.mode = EDIT_MOVE;
        return -1;
    }
    const address_edit* edit = edit_of(panel);
    int status = edit ? commit(panel, *edit) : -1;
    // A status of 0 or more is meant to end the program, so the editor is not closed and nothing
    // is redrawn.
    if (status >= 0)
        return status;
    end_address_edit(panel);
    redraw_item(panel);
    return -1;
}

void mask_next(panel_state& panel) {
    char field = panel.edit_mask[panel.cursor];
    char& value = panel.edit_text[panel.cursor];
    if (panel.mode == EDIT_CHANGE) {
        // Counting stops at the top character and does not wrap: a '9' stays '9'.
        char top = field == 'c' ? 'z' : '9';
        if ((field == 'd' || field == 'c') && value < top)
            value++;
    } else if (panel.cursor < first_field(panel)) {
        panel.cursor = first_field(panel);
    } else {
        // Skips fixed characters. In the short mask index 6 is followed by the dot at 7, so the
        // cursor goes to 8; from 18 it passes the blank and reaches the confirm field at 20. At
        // the last field, 21, it stays.
        int p = panel.cursor + 1;
        while (p < text_length(panel) && !is_field(panel.edit_mask[p]))
            p++;
        panel.cursor = p < text_length(panel) ? p : last_field(panel);
    }
    mask_window(panel);
}

void mask_prev(panel_state& panel) {
    char field = panel.edit_mask[panel.cursor];
    char& value = panel.edit_text[panel.cursor];
    if (panel.mode == EDIT_CHANGE) {
        if ((field == 'd' || field == 'c') && value > '0')
            value--;
    } else if (panel.cursor > last_field(panel)) {
        panel.cursor = last_field(panel);
    } else {
        int p = panel.cursor - 1;
        while (p >= 0 && !is_field(panel.edit_mask[p]))
            p--;
        // From the first field the search runs down to -1 and the cursor stays put.
        if (p >= 0)
            panel.cursor = p;
    }
    mask_window(panel);
}

void mask_window(const panel_state& panel) {
    int length = (int)strnlen(panel.edit_text, EDIT_TEXT_SIZE);
    if (length < LCD_WIDTH) {
        lcd_display_control(1, 0, 0);
        show_line(panel.edit_text);
        return;
    }
    // Keeps up to 8 characters visible to the left of the cursor: at index 20 the window starts at
    // 12 and the cursor blinks at position 8, while at index 6 it starts at 0.
    int start = panel.cursor - window_lead > 0 ? panel.cursor - window_lead : 0;
    show_line(panel.edit_text + start);
    if (panel.cursor >= start && panel.cursor < start + LCD_WIDTH) {
        // Must follow the text, since writing characters moves the display's own position.
        lcd_set_position(panel.cursor - start);
        lcd_display_control(1, 1, 1);
    }
}
