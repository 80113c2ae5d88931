/*
 * Lets the user choose the device on the AUX port from a numbered list. Keys move session.selected
 * through aux_device_table, and Return puts a supported choice into the working copy as
 * requested_id and goes back to the I/O menu. The list is drawn from the same session, so a key
 * that moves the selection redraws the whole screen. Help is a state of its own that leads back to
 * the list.
 */
#include <string.h>

#include "rack/console/aux_menus.h"
#include "rack/console/io_menus.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/lib/console_log.h"

namespace {

constexpr unsigned message_pause_ms = 1000;
constexpr int device_count = AUX_DEVICE_COUNT;
constexpr int chipcard_reader = AUX_CHIPCARD_READER;

// Shared way into the list: open_aux_screen comes here with the selection reset to 0, the help
// screen with the selection kept.
void back_to_aux(console_session& session) {
    session.live = 1;
    session.state = STATE_AUX;
    show_aux_screen(session);
}


void aux_key(console_session& session, uint8_t key) {
    int selected = session.selected;
    if (is_return_key(key)) {
        output_record& door = session.work.outputs[DOOR_OPENER_OUTPUT];
        // Zeroes the full array, because descriptions are compared and copied as whole byte
        // ranges, including what follows the end of the text.
        memset(door.description, 0, sizeof door.description);
        strncpy(door.description, selected == chipcard_reader ? "door opener (chipcard reader)" : "Digital Output 4",
                DESCRIPTION_LEN);
        if (selected >= 0 && selected < device_count && aux_device_table[selected].supported) {
            // Only the request is set here. The list marks the current device by aux.id, which is
            // a separate field.
            session.work.aux.requested_id = (uint32_t)selected;
            back_to_io_menu(session);
            return;
        }
        print_out(" Device not supported !\r\n");
        console_pause(message_pause_ms);
        show_aux_screen(session);
        return;
    }
    switch (menu_key(key)) {
    case '+':
        // The selection wraps: from device_count - 1 it goes to 0, and "-" takes 0 back to
        // device_count - 1.
        session.selected = selected >= device_count - 1 ? 0 : selected + 1;
        show_aux_screen(session);
        return;
    case '-':
        session.selected = selected <= 0 ? device_count - 1 : selected - 1;
        show_aux_screen(session);
        return;
    case '?':
        show_screen_help(STATE_AUX_HELP);
        session.state = STATE_AUX_HELP;
        return;
    case 'q':
        back_to_io_menu(session);
        return;
    }
}

void aux_help_key(console_session& session, uint8_t key) {
    if (menu_key(key) == 'q')
        back_to_aux(session);
}

void redraw_aux(console_session& session) { show_aux_screen(session); }

const menu_state_entry aux_states[] = {
    {STATE_AUX, aux_key, redraw_aux},
    {STATE_AUX_HELP, aux_help_key, nullptr},
};

}  // namespace

extern const menu_family aux_family = {aux_states, sizeof aux_states / sizeof aux_states[0], 0, nullptr};

const char* aux_device_name(const aux_device& record) {
    // An id at or past AUX_DEVICE_COUNT gives an empty text instead of a read beyond the table.
    return record.id < AUX_DEVICE_COUNT ? aux_device_table[record.id].name : "";
}

void open_aux_screen(console_session& session) {
    session.selected = 0;
    back_to_aux(session);
}

void show_aux_screen(const console_session& session) {
    screen_begin("AUX Configuration");
    print_out("\r\n            Devices\r\n\r\n");
    for (int i = 0; i < device_count; i++) {
        // The arrow follows session.selected and the current-device mark follows aux.id, so two
        // different rows can be marked at once.
        const aux_device& row = aux_device_table[i];
        print_out("%s", i == session.selected ? " --> " : "     ");
        print_out("%d. %25s %3s     %s\r\n", i, row.name, row.supported ? "(*)" : "   ",
                  session.work.aux.id == (uint32_t)i ? " <<< Current AUX device" : "");
    }
    print_out("\r\n");
    if (session.selected == 0)
        print_out(" NOTE: Select this option, if nothing connected to the AUX port.\r\n\n");
    else if (session.selected == chipcard_reader)
        print_out(" NOTE: If selecting Chipcard Reader as AUX device\r\n"
                  "       Digital Out %d will be reserved for door opener !!!\r\n",
                  DOOR_OPENER_OUTPUT + 1);
    else
        print_out("\r\n\n");
    print_out("\r\n [-] Previous Device\r\n");
    print_out(" [+] Next Device\r\n");
    footer_saving(session);
}
