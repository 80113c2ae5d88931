/*
 * Runs the front panel: turns key changes into menu moves and actions and decides what the display
 * shows in between. panel.node separates the modes: null means idle, with rotating unit details or
 * unacknowledged messages; otherwise the keys walk the menu tree or, while editing, go to the
 * address editor. Messages and outputs are shown from a private status copy, and
 * refresh_after_copy has to follow each new copy so that the count and the shown slot agree with
 * it. Changes to the shared areas are made while holding a lock.
 */
#include "rack/lcdmenu/panel.h"

#include <stdarg.h>
#include <initializer_list>
#include <stdio.h>
#include <string.h>

#include "rack/lcdmenu/address_editor.h"
#include "rack/lcdmenu/lcd.h"
#include "rack/lcdmenu/menu_tree.h"
#include "rack/lcdmenu/message_walk.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network.h"
#include "rack/lib/shared_areas.h"

#ifndef RACK_PANEL_MAKER_LINE
#define RACK_PANEL_MAKER_LINE "     ZETRAK     "
#endif

namespace {

constexpr int lock_attempts = 5;
constexpr int idle_lines = 8;
constexpr long idle_interval_s = 3;
constexpr int update_running = TRANSFER_GET_RUNNING;
constexpr const char* blank_line = "                ";

// Needs an open menu node. The value is stored along with the line so that refresh_shown_item can
// tell when the line is out of date.
void draw_item(panel_state& panel) {
    char line[LINE_SIZE];
    menu_item_line(panel, *panel.node, panel.item, line);
    show_line(line);
    panel.shown_value = menu_item_value(panel, *panel.node, panel.item);
}

void open_node(panel_state& panel, const menu_node* node, int item) {
    panel.node = node;
    panel.item = item;
    draw_item(panel);
}

// Locks sysconfig for a change: one try, then (when `persist`) up to five
// more attempts.
bool lock_config(bool persist) {
    return lock_try(config_memory) || (persist && lock_get(config_memory, lock_attempts));
}

void toggle_filter(panel_state& panel) {
    int k = panel.item - 1;
    // The lock is taken last, so an early return here leaves nothing to release.
    if (k < 0 || k >= FILTER_COUNT || !lock_config(false))
        return;
    int32_t& disabled = status_memory->filter_disabled[k];
    // A filter that is not disabled becomes disabled if it has an effect. A disabled one is
    // enabled again only when its saved effect is 0; with a saved effect it stays or becomes
    // disabled, even if the current effect is 0.
    if (disabled == 0 && config_memory->filters[k].effect != 0)
        disabled = 1;
    else if (status_memory->saved_effect[k] == 0 && disabled == 1)
        disabled = 0;
    else if (status_memory->saved_effect[k] != 0)
        disabled = 1;
    lock_release(config_memory);
    draw_item(panel);
}

void confirm_filter(panel_state& panel) {
    int k = panel.item - 1;
    if (k < 0 || k >= FILTER_COUNT)
        return;
    filter_entry& filter = config_memory->filters[k];
    // The lock is again the last condition, so the release inside the block always matches a lock
    // taken. A request still pending is not made twice.
    if (filter.effect != 0 && panel.status_copy.filter_result[k] && filter.confirmation &&
        filter.confirm_request == 0 && lock_config(false)) {
        filter.confirm_request = 1;
        lock_release(config_memory);
    }
    draw_item(panel);
}

void reset_aux_voltage() {
    if (config_memory->overload_state != 1 || !lock_config(true))
        return;
    config_memory->aux_voltage_reset_request = 1;
    config_memory->change_counter++;
    lock_release(config_memory);
    // Bypasses draw_item, so shown_value keeps the old state and the notice stays until that state
    // changes or a key redraws the display.
    show_line("Aux.Volt. Reset ");
}

void reset_alert(panel_state& panel) {
    int line = panel.item - 1;
    // The range test comes first because Exit would make the index -1. Item 10 uses inputs[9] and
    // reports "A2: RESET".
    if (panel.item < FIRST_ALERT_ITEM || panel.item > LAST_ALERT_ITEM || !config_memory->inputs[line].state ||
        !lock_config(true))
        return;
    config_memory->inputs[line].alert_reset_request = 1;
    config_memory->change_counter++;
    lock_release(config_memory);
    show_linef("A%d: RESET", panel.item - FIRST_ALERT_ITEM + 1);
}

int select_item(panel_state& panel, time_t now) {
    const menu_node& node = *panel.node;
    // Exit in the root ends the menu; elsewhere it returns to the parent, on the entry that leads
    // to this node.
    if (panel.item == 0) {
        if (!node.parent)
            leave_menu(panel, now);
        else
            open_node(panel, node.parent, node.index_in_parent);
        return -1;
    }
    if (node.children) {
        if (panel.item <= node.items) {
            const menu_node* child = node.children[panel.item - 1];
            // Alert items start at 9, so opening that menu at 1 would show question marks.
            open_node(panel, child, child->type == MENU_ALERT_INPUTS ? FIRST_ALERT_ITEM : 1);
        }
        return -1;
    }
    switch (node.type) {
    case MENU_FILTER:
        toggle_filter(panel);
        break;
    case MENU_CONFIRM:
        confirm_filter(panel);
        break;
    case MENU_AUX_VOLTAGE:
        reset_aux_voltage();
        break;
    case MENU_ALERT_INPUTS:
        reset_alert(panel);
        break;
    case MENU_IP_ADDRESS:
    case MENU_BROADCAST:
    case MENU_NETMASK:
    case MENU_GATEWAY:
        start_address_edit(panel);
        break;
    default:
        break;
    }
    return -1;
}

// Steps in a circle through Exit: alerts go from 0 to 9 and from 12 to 0, digital inputs from 8 to
// 13 and from 14 to 0.
int next_item(const menu_node& node, int item) {
    if (node.type == MENU_ALERT_INPUTS)
        return item == 0 ? FIRST_ALERT_ITEM : item >= LAST_ALERT_ITEM ? 0 : item + 1;
    if (node.type == MENU_DIGITAL_INPUTS && item == LAST_DIGITAL_ITEM)
        return FIRST_UPS_ITEM;
    return item + 1 > node.items ? 0 : item + 1;
}

// Must skip the same gaps as next_item, or the two keys would visit different items.
int previous_item(const menu_node& node, int item) {
    if (node.type == MENU_ALERT_INPUTS)
        return item == 0 ? LAST_ALERT_ITEM : item <= FIRST_ALERT_ITEM ? 0 : item - 1;
    if (node.type == MENU_DIGITAL_INPUTS && item == FIRST_UPS_ITEM)
        return LAST_DIGITAL_ITEM;
    return item - 1 < 0 ? node.items : item - 1;
}

void acknowledge_shown(panel_state& panel) {
    if (!message_slot_valid(panel.status_copy, panel.shown_slot) || !lock_get(status_memory, lock_attempts))
        return;
    // The mark goes into the shared area because the private copy is overwritten by the next copy.
    // The lock is released before copy_status_memory, which takes it itself.
    status_memory->message_ring[panel.shown_slot].acknowledged = 1;
    lock_release(status_memory);
    if (copy_status_memory(panel))
        refresh_after_copy(panel);
}

int idle_key(panel_state& panel, uint8_t key) {
    if (key == KEY_MENU) {
        open_node(panel, &root_menu, 1);
        return -1;
    }
    // Without unacknowledged messages the remaining keys do nothing. A newly chosen slot is not
    // drawn here; idle_step does that.
    if (panel.unacknowledged == 0)
        return -1;
    if (key == KEY_SELECT)
        acknowledge_shown(panel);
    else if (key == KEY_NEXT)
        panel.shown_slot = older_unacknowledged(panel.status_copy, panel.shown_slot);
    else if (key == KEY_PREVIOUS)
        panel.shown_slot = newer_unacknowledged(panel.status_copy, panel.shown_slot);
    return -1;
}

int menu_key(panel_state& panel, uint8_t key, time_t now) {
    if (panel.editing) {
        switch (key) {
        case KEY_SELECT:
            return mask_select(panel);
        case KEY_MENU:
            // The edit is ended first because leave_menu itself does not deal with editing.
            end_address_edit(panel);
            leave_menu(panel, now);
            return -1;
        case KEY_NEXT:
            mask_next(panel);
            return -1;
        default:
            mask_prev(panel);
            return -1;
        }
    }
    switch (key) {
    case KEY_SELECT:
        return select_item(panel, now);
    case KEY_MENU:
        leave_menu(panel, now);
        return -1;
    case KEY_NEXT:
        panel.item = next_item(*panel.node, panel.item);
        draw_item(panel);
        return -1;
    // handle_keys passes only four keys, so this is KEY_PREVIOUS.
    default:
        panel.item = previous_item(*panel.node, panel.item);
        draw_item(panel);
        return -1;
    }
}

void show_message(const panel_state& panel, time_t now) {
    char line[LINE_SIZE];
    message_line(panel.status_copy, panel.shown_slot, panel.unacknowledged, now, line);
    lcd_write_text(line);
}

}  // namespace

void show_line(const char* text) {
    char line[LINE_SIZE];
    // Padding to 16 columns overwrites what a longer earlier line left behind, and the precision
    // cuts longer text.
    snprintf(line, sizeof line, "%-16.16s", text);
    lcd_write_text(line);
}

void show_linef(const char* format, ...) {
    char text[LINE_SIZE];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    show_line(text);
}

int copy_status_memory(panel_state& panel) {
    if (!lock_get(status_memory, lock_attempts)) {
        print_out("Can't get sysstat. Someone else is editing\r\n");
        return 0;
    }
    // Copied under the lock so that the ring, its index and its count belong together.
    memcpy(&panel.status_copy, status_memory, sizeof panel.status_copy);
    lock_release(status_memory);
    return 1;
}

void refresh_after_copy(panel_state& panel) {
    panel.unacknowledged = count_unacknowledged(panel.status_copy);
    panel.shown_slot = refresh_shown_slot(panel.status_copy, panel.shown_slot);
}

void show_idle_line(int n) {
    switch (n) {
    case 0:
        return show_line(RACK_PANEL_MAKER_LINE);
    case 1:
        return show_linef("N: %.*s", (int)strnlen(config_memory->name, SYSTEM_TEXT_LEN), config_memory->name);
    case 2:
        return show_linef("L: %.*s", (int)strnlen(config_memory->location, SYSTEM_TEXT_LEN),
                          config_memory->location);
    case 3:
        return show_linef("C: %.*s", (int)strnlen(config_memory->contact, SYSTEM_TEXT_LEN),
                          config_memory->contact);
    case 4:
        return show_linef("I%s", format_address(config_memory->ip_address));
    case 5:
        return show_linef("N%s", format_address(config_memory->netmask));
    case 6:
        return show_linef("B%s", format_address(config_memory->broadcast_address));
    default:
        return show_linef("G%s", format_address(config_memory->gateway));
    }
}

void leave_menu(panel_state& panel, time_t now) {
    panel.node = nullptr;
    panel.item = 0;
    panel.idle_line = 0;
    panel.last_idle = now;
    panel.messages_on_show = false;
    show_idle_line(0);
}

void idle_step(panel_state& panel, time_t now) {
    if (panel.unacknowledged == 0) {
        panel.messages_on_show = false;
        // With last_idle at 100 nothing changes through 103, and the next line comes at 104.
        if (now - panel.last_idle <= idle_interval_s)
            return;
        if (panel.status_copy.update_transfer.state == update_running) {
            show_line(" Update running ");
            panel.last_idle = now;
            return;
        }
        // last_idle is left alone when the area is busy, so the next call tries again at once.
        if (!lock_try(config_memory))
            return;
        show_idle_line(panel.idle_line);
        lock_release(config_memory);
        panel.idle_line = (panel.idle_line + 1) % idle_lines;
        panel.last_idle = now;
        return;
    }
    // Searched again because a key or the last refresh may have fallen back to the ring index,
    // whose message can be acknowledged.
    panel.shown_slot = refresh_shown_slot(panel.status_copy, panel.shown_slot);
    if (!panel.messages_on_show) {
        lcd_write_text(blank_line);
        panel.messages_on_show = true;
    }
    show_message(panel, now);
}

int handle_keys(panel_state& panel, uint8_t keys, time_t now) {
    keys &= 0x0F;
    // A key counts once, on its change from 1 to 0: 0x0F before and 0x0E now give 0x01, and
    // holding the key gives 0.
    uint8_t pressed = (uint8_t)(panel.last_keys & ~keys);
    panel.last_keys = keys;
    for (uint8_t key : {KEY_SELECT, KEY_MENU, KEY_NEXT, KEY_PREVIOUS}) {
        if (!(pressed & key))
            continue;
        // The node is tested anew for each key, since an earlier key in the same pass may have
        // opened or left the menu. Only mask_select can give a status of 0 or more, which ends the
        // pass.
        int status = panel.node ? menu_key(panel, key, now) : idle_key(panel, key);
        if (status >= 0)
            return status;
    }
    return -1;
}

void refresh_shown_item(panel_state& panel) {
    // The types from MENU_FILTER to MENU_MAINS must stay one unbroken range for this test. During
    // an edit a redraw would overwrite the line being edited.
    if (!panel.node || panel.editing || panel.node->type < MENU_FILTER || panel.node->type > MENU_MAINS)
        return;
    int64_t value = menu_item_value(panel, *panel.node, panel.item);
    if (value != panel.shown_value)
        draw_item(panel);
}
