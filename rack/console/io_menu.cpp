/*
 * Runs the I/O menu, which leads to the port screens, the AUX menu and, depending on the AUX
 * device, the chip-card or UPS menu. Entering from the main menu first fetches the working copy,
 * and the menu opens only if that returns 0. Return writes the copy back before going to the main
 * menu, while Q goes there without writing.
 */
#include "rack/console/io_menus.h"

#include "rack/console/aux_menus.h"
#include "rack/console/main_menu.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/work_config.h"
#include "rack/console/write_back.h"
#include "rack/lib/console_log.h"

namespace {


// Opens a port screen with its first item selected and the live flag set.
void open_port_screen(console_session& session, int state) {
    session.selected = 0;
    session.live = 1;
    session.state = state;
    switch (state) {
    case STATE_OUTPUTS:
        show_outputs(session);
        return;
    case STATE_INPUTS:
        show_inputs(session, SCREEN_FULL);
        return;
    // Temperatures, humidities and mains share one channel screen, told apart by the state passed
    // on.
    default:
        show_channels(session, state, SCREEN_FULL);
        return;
    }
}

void io_menu_key(console_session& session, uint8_t key) {
    if (is_return_key(key)) {
        // On WRITE_BACK_ENDED the handler leaves at once, so it neither draws the main menu nor
        // changes the state afterwards.
        if (write_back(session, WRITE_BACK_IO) == WRITE_BACK_ENDED)
            return;
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    }
    // The id comes from the working copy, so a device change that is not saved yet already decides
    // which keys work.
    uint32_t device = session.work.aux.id;
    switch (menu_key(key)) {
    case 'o':
        open_port_screen(session, STATE_OUTPUTS);
        return;
    case 'i':
        open_port_screen(session, STATE_INPUTS);
        return;
    case 't':
        open_port_screen(session, STATE_TEMPERATURES);
        return;
    case 'h':
        open_port_screen(session, STATE_HUMIDITIES);
        return;
    case 'm':
        open_port_screen(session, STATE_MAINS);
        return;
    case 'a':
        open_aux_screen(session);
        return;
    case 'c':
        // This condition and the one for the UPS key mirror the [C] and [U] lines of show_io_menu
        // and must change with them. Without the matching device the key is ignored.
        if (device == AUX_CHIPCARD_READER) {
            show_chipcard_reader(session);
            session.state = STATE_CHIPCARD_READER;
        }
        return;
    case 'u':
        if (device == AUX_APC_SMARTUPS || device == AUX_NETPRO_UPS) {
            show_ups_menu();
            session.state = STATE_UPS_MENU;
        }
        return;
    case '?':
        show_screen_help(STATE_IO_HELP);
        session.state = STATE_IO_HELP;
        return;
    case 'q':
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    }
}

void io_help_key(console_session& session, uint8_t key) {
    if (key == KEY_CTRL_L)
        show_screen_help(STATE_IO_HELP);
    else if (key == 'q')
        back_to_io_menu(session);
}

void enter_io_menu(console_session& session) {
    // With a nonzero result the menu is not drawn and its state is not set here.
    if (get_work_config(session) == 0)
        back_to_io_menu(session);
}

const menu_state_entry io_states[] = {
    {STATE_IO_MENU, io_menu_key, nullptr},
    {STATE_IO_HELP, io_help_key, nullptr},
};

}  // namespace

// The 'i' is the letter main_menu_key hands to enter_family. Families reached from inside another
// menu, such as the inputs, have 0 and no entry function.
extern const menu_family io_menu_family = {io_states, sizeof io_states / sizeof io_states[0], 'i', enter_io_menu};

void back_to_io_menu(console_session& session) {
    show_io_menu(session);
    session.state = STATE_IO_MENU;
}

void show_io_menu(const console_session& session) {
    screen_begin("I/O Configuration");
    print_out("\r\n\r\n\r\n");
    print_out(" [O] Digital Outputs        >\r\n");
    print_out(" [I] Digital Inputs         >\r\n");
    print_out(" [T] Temperature Inputs     >\r\n");
    print_out(" [H] Humidity Inputs        >\r\n");
    print_out(" [M] Mains Monitoring       >\r\n");
    uint32_t device = session.work.aux.id;
    // A device other than the reader and the two UPS types is listed by name without a key, as no
    // menu opens for it here.
    if (device != AUX_NONE) {
        if (device == AUX_CHIPCARD_READER)
            print_out(" [C]");
        else if (device == AUX_APC_SMARTUPS || device == AUX_NETPRO_UPS)
            print_out(" [U]");
        print_out(" %-22.22s >\r\n", aux_device_name(session.work.aux));
    }
    print_out(" [A] AUX                    >\r\n");
    footer_saving(session);
}

bool door_opener_reserved(const console_session& session, int output) {
    // The constant is an index counted from 0, so 3 means the fourth output.
    return session.work.aux.id == AUX_CHIPCARD_READER && output == DOOR_OPENER_OUTPUT;
}
