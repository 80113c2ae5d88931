/*
 * Edits the log service settings in the session's working copy: the message log switch and the
 * list of destination addresses. Adding and deleting each open an address prompt in a state of its
 * own, whose keys go to the shared destination-list functions; log_destinations tells these which
 * fields to use and how to come back. Return writes the settings back and goes to the network
 * menu, while Q goes there without writing.
 */
#include "rack/console/address_entry.h"
#include "rack/console/destination_list.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/network_menus.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/write_back.h"
#include "rack/lib/console_log.h"

namespace {

constexpr unsigned message_pause_ms = 1000;

void back_to_log_service(console_session& session) {
    show_log_service(session);
    session.state = STATE_LOG_SERVICE;
}


void log_service_key(console_session& session, uint8_t key) {
    sysconfig& work = session.work;
    if (is_return_key(key)) {
        // On WRITE_BACK_ENDED no further screen is drawn and the state is left alone.
        if (write_back(session, WRITE_BACK_LOG_SERVICE) == WRITE_BACK_ENDED)
            return;
        back_to_network(session);
        return;
    }
    switch (menu_key(key)) {
    case KEY_CTRL_L:
        show_log_service(session);
        return;
    case '?':
        show_screen_help(STATE_LOG_SERVICE_HELP);
        session.state = STATE_LOG_SERVICE_HELP;
        return;
    case 'm':
        // Any nonzero value becomes 0 and 0 becomes 1, so after a toggle the field holds just
        // these two values.
        work.message_log = work.message_log == 0 ? 1 : 0;
        show_log_service(session);
        return;
    case 'a':
        // The limit is tested before the prompt opens, so nobody types an address for which there
        // is no room. The redraw after the pause removes the message.
        if (work.log_destination_count >= MAX_LOG_DESTINATIONS) {
            print_out("\r\n Sorry, no more destinations\r\n");
            console_pause(message_pause_ms);
            show_log_service(session);
            return;
        }
        print_out("\r\n Enter new destination: ");
        prompt_begin(session, PROMPT_ADDRESS);
        session.state = STATE_LOG_DESTINATION_ENTRY;
        return;
    case 'd':
        // The test also catches a negative count, which the screen likewise treats as an empty
        // list.
        if (work.log_destination_count <= 0) {
            print_out("\r\n Nothing to delete !\r\n");
            console_pause(message_pause_ms);
            return;
        }
        print_out("\r\n Delete which destination: ");
        // The prompt takes an address, as for adding, and not the row number shown in the list.
        prompt_begin(session, PROMPT_ADDRESS);
        session.state = STATE_LOG_DESTINATION_DELETE;
        return;
    case 'q':
        back_to_network(session);
        return;
    }
}

void log_service_help_key(console_session& session, uint8_t key) {
    if (key == KEY_CTRL_L)
        show_screen_help(STATE_LOG_SERVICE_HELP);
    else if (key == 'q')
        back_to_log_service(session);
}

// The member pointers let the shared functions reach the count and the array in a sysconfig
// without knowing this menu. The last entry redraws this screen and restores its state.
const destination_list log_destinations = {&sysconfig::log_destination_count, &sysconfig::log_destinations,
                                           "\r\n Invalid IP address %s\r\n", message_pause_ms, 0,
                                           back_to_log_service};

// The state table holds plain functions of session and key, so this wrapper and the next one
// supply the list description.
void new_destination_key(console_session& session, uint8_t key) {
    destination_entry_key(session, key, log_destinations);
}

void delete_destination_key(console_session& session, uint8_t key) {
    destination_delete_key(session, key, log_destinations);
}

const menu_state_entry log_service_states[] = {
    {STATE_LOG_SERVICE, log_service_key, nullptr},
    {STATE_LOG_SERVICE_HELP, log_service_help_key, nullptr},
    {STATE_LOG_DESTINATION_ENTRY, new_destination_key, nullptr},
    {STATE_LOG_DESTINATION_DELETE, delete_destination_key, nullptr},
};

}  // namespace

extern const menu_family log_service_family = {log_service_states,
                                               sizeof log_service_states / sizeof log_service_states[0], 0, nullptr};

void show_log_service(const console_session& session) {
    const sysconfig& work = session.work;
    screen_begin("Log Service");
    print_out("\r\n\r\n");
    // The blank after "no" makes both words three characters wide.
    print_out(" Message Log : %s", work.message_log ? "yes" : "no ");
    print_out("\r\n\r\n");
    int count = work.log_destination_count;
    if (count <= 0) {
        print_centered(SCREEN_WIDTH, "*no log destination specified*");
        print_out("\r\n\r\n\r\n");
    } else {
        print_out("   No              IP Address\r\n");
        // The second bound limits the rows even if the stored count is above the maximum.
        for (int i = 0; i < count && i < MAX_LOG_DESTINATIONS; i++) {
            char text[16];
            print_out("   %d            %s \r\n", i + 1, dotted_quad(work.log_destinations[i], text));
        }
    }
    print_out("\r\n [M] Message Log\r\n\r\n");
    print_out(" [A] Add A New Destination\r\n");
    print_out(" [D] Delete A Destination\r\n");
    footer_saving(session);
}
