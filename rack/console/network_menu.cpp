/*
 * Runs the network screen, its help and the four address prompts. Edits go into session.work,
 * while *session.config supplies the values in use shown beside them; Return hands the edits to
 * write_back. A table ties each prompt's key, state, field and texts together, so one handler
 * serves all four. Every finished or escaped prompt ends in back_to_network, which redraws the
 * screen and restores its state.
 */
#include "rack/console/network_menus.h"

#include <string.h>

#include "rack/console/address_entry.h"
#include "rack/console/main_menu.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/work_config.h"
#include "rack/console/write_back.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network.h"

namespace {

// One address prompt: its state, its field and its texts.
struct address_prompt {
    int state;
    char key;
    // A pointer to member, so the same code can read and write the chosen field of any sysconfig,
    // here session.work.
    ipv4_bytes sysconfig::*field;
    const char* question;
    // Used as a format string with the typed text as its argument, so it must hold exactly one %s.
    const char* invalid;
};

// Keys are lower-case because network_key looks them up after menu_key. A further address field
// needs a row here and its state in network_states.
const address_prompt address_prompts[] = {
    {STATE_IP_ADDRESS_ENTRY, 'i', &sysconfig::ip_address, "\r\n Enter new IP address: ",
     "\r\n Invalid IP address %s\r\n"},
    {STATE_NETMASK_ENTRY, 'n', &sysconfig::netmask, "\r\n Enter new netmask: ", "\r\n Invalid netmask %s\r\n"},
    {STATE_GATEWAY_ENTRY, 'g', &sysconfig::gateway, "\r\n Enter new gateway address: ",
     "\r\n Invalid GW address %s\r\n"},
    {STATE_BROADCAST_ENTRY, 'b', &sysconfig::broadcast_address, "\r\n Enter new broadcast address: ",
     "\r\n Invalid broadcast address %s\r\n"},
};

const address_prompt* prompt_of_state(int state) {
    for (const address_prompt& prompt : address_prompts)
        if (prompt.state == state)
            return &prompt;
    return nullptr;
}

const address_prompt* prompt_of_key(uint8_t key) {
    for (const address_prompt& prompt : address_prompts)
        if (prompt.key == (char)key)
            return &prompt;
    return nullptr;
}


void network_key(console_session& session, uint8_t key) {
    if (is_return_key(key)) {
        // When write_back answers WRITE_BACK_ENDED, neither screen nor state may be touched, so
        // the handler returns before drawing the main menu.
        if (write_back(session, WRITE_BACK_NETWORK) == WRITE_BACK_ENDED)
            return;
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    }
    uint8_t letter = menu_key(key);
    // The table is searched before the switch, so a letter used by a prompt never reaches the
    // cases below.
    if (const address_prompt* prompt = prompt_of_key(letter)) {
        print_out("%s", prompt->question);
        prompt_begin(session, PROMPT_ADDRESS);
        session.state = prompt->state;
        return;
    }
    switch (letter) {
    case KEY_CTRL_L:
        show_network_config(session);
        return;
    case '?':
        show_screen_help(STATE_NETWORK_HELP);
        session.state = STATE_NETWORK_HELP;
        return;
    case 'l':
        // The selection is one session field shared by several list screens; resetting it keeps a
        // row number from another screen from carrying over.
        session.selected = 0;
        show_log_service(session);
        session.state = STATE_LOG_SERVICE;
        return;
    case 's':
        session.selected = 0;
        show_snmp_config(session);
        session.state = STATE_SNMP;
        return;
    case 'r':
        // These reports are printed below the menu and the state stays, so the next key is still a
        // network key and Ctrl-L brings the screen back.
        show_route_table();
        show_interface("lo");
        show_interface("eth0");
        show_arp_table();
        show_dev_table();
        return;
    case 'q':
        // Leaves without calling write_back.
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    }
}

void network_help_key(console_session& session, uint8_t key) {
    if (key == KEY_CTRL_L)
        show_screen_help(STATE_NETWORK_HELP);
    else if (key == 'q')
        back_to_network(session);
}

void address_entry_key(console_session& session, uint8_t key) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    // The state is the only record of which address is being entered, so it must be looked up
    // before back_to_network overwrites it.
    const address_prompt* prompt = prompt_of_state(session.state);
    // Escape and an empty entry both leave the field as it was.
    if (result == PROMPT_DONE && prompt && session.prompt[0] != '\0') {
        uint8_t address[4];
        if (!parse_address_entry(session.prompt, address)) {
            print_out(prompt->invalid, session.prompt);
        } else if (memcmp(session.work.*prompt->field, address, sizeof address) != 0) {
            // Reached only for a value that differs from the working one, so typing the same IP
            // address again leaves the bootp flag alone too.
            memcpy(session.work.*prompt->field, address, sizeof address);
            if (prompt->state == STATE_IP_ADDRESS_ENTRY) {
                static const uint8_t bootp_marker[4] = {0, 0, 0, 0};
                session.work.bootp = memcmp(address, bootp_marker, sizeof address) == 0;
                if (session.work.bootp)
                    log_console("Bootp detected");
            }
        }
    }
    back_to_network(session);
}

void enter_network(console_session& session) {
    // On any other result nothing is drawn and the state stays, so keys keep going to the screen
    // the user came from.
    if (get_work_config(session) == 0)
        back_to_network(session);
}

// The states set by [L] and [S] are not in this table, so find_state has to meet them in another
// family's.
const menu_state_entry network_states[] = {
    {STATE_NETWORK, network_key, nullptr},
    {STATE_NETWORK_HELP, network_help_key, nullptr},
    {STATE_IP_ADDRESS_ENTRY, address_entry_key, nullptr},
    {STATE_GATEWAY_ENTRY, address_entry_key, nullptr},
    {STATE_BROADCAST_ENTRY, address_entry_key, nullptr},
    {STATE_NETMASK_ENTRY, address_entry_key, nullptr},
};

// One address row: the working value and, in brackets, the one in use.
void address_row(const char* label, const ipv4_bytes& work, int work_bootp, const ipv4_bytes& live,
                 int live_bootp, const char* end) {
    char work_text[16], live_text[16];
    print_out(" %s: %15s%c", label, dotted_quad(work, work_text), work_bootp ? '*' : ' ');
    print_out(" (%15s)%c%s", dotted_quad(live, live_text), live_bootp ? '*' : ' ', end);
}

}  // namespace

extern const menu_family network_menu_family = {network_states, sizeof network_states / sizeof network_states[0],
                                                'n', enter_network};

void back_to_network(console_session& session) {
    show_network_config(session);
    session.state = STATE_NETWORK;
}

void show_network_config(const console_session& session) {
    const sysconfig& work = session.work;
    const sysconfig& live = *session.config;
    screen_begin("Network Configuration");
    print_out("\r\n\r\n");
    address_row("[I] IP Address  ", work.ip_address, work.bootp, live.ip_address, live.bootp, "\r\n");
    address_row("[N] Netmask     ", work.netmask, work.bootp, live.netmask, live.bootp, "\r\n");
    address_row("[B] Broadcast   ", work.broadcast_address, work.bootp, live.broadcast_address, live.bootp, "\r\n");
    address_row("[G] Gateway     ", work.gateway, work.bootp, live.gateway, live.bootp, "\r\n\n");
    print_out(" [S] SNMP Configuration        >\r\n");
    print_out(" [L] Log Service               >\r\n");
    print_out("\r\n");
    footer_saving(session);
}
