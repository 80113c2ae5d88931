/*
 * Runs the SNMP configuration screen as a set of states: snmp_states pairs each state with a key
 * handler, which edits session.work, prints and picks the next state. Text fields share one table
 * and one handler, while trap destinations go through the destination list code. Edits stay in the
 * working copy until Return hands them to write_back; Q goes back to the network menu without that
 * call. Prompts that end return through back_to_snmp, which redraws the screen from the working
 * copy.
 */
#include <string.h>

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
constexpr unsigned delete_pause_ms = 3000;

// One text prompt of the SNMP screen and the field it fills.
struct text_prompt {
    int state;
    char key;
    // Byte offset within sysconfig, not within the session. With the size it lets one handler fill
    // fields of different lengths.
    size_t offset;
    size_t size;
    prompt_kind kind;
    const char* question;
};

// Expands to two initialisers, the offset and size of a text_prompt row, so both come from the
// same member. sizeof gives the full length only for array members, not for pointers.
#define TEXT_FIELD(member) offsetof(sysconfig, member), sizeof(sysconfig::member)

// snmp_key finds a row by key and text_entry_key finds it again by state, so both must be unique
// here. A new row also needs its state in snmp_states.
const text_prompt text_prompts[] = {
    {STATE_SYSTEM_NAME_ENTRY, 'n', TEXT_FIELD(name), PROMPT_SYSTEM_TEXT, "\r\n Enter system name: "},
    {STATE_LOCATION_ENTRY, 'l', TEXT_FIELD(location), PROMPT_SYSTEM_TEXT, "\r\n Enter system location: "},
    {STATE_CONTACT_ENTRY, 'c', TEXT_FIELD(contact), PROMPT_SYSTEM_TEXT, "Enter contact: "},
    {STATE_READ_COMMUNITY_ENTRY, 'r', TEXT_FIELD(read_community), PROMPT_COMMUNITY, "\r\n Enter read community: "},
    {STATE_WRITE_COMMUNITY_ENTRY, 'w', TEXT_FIELD(write_community), PROMPT_COMMUNITY,
     "\r\n Enter write community: "},
    {STATE_TRAP_COMMUNITY_ENTRY, 't', TEXT_FIELD(trap_community), PROMPT_COMMUNITY, "\r\n Enter trap community: "},
};

#undef TEXT_FIELD

void back_to_snmp(console_session& session) {
    show_snmp_config(session);
    session.state = STATE_SNMP;
}


// Any value other than 1 becomes 1, and 1 becomes 0: a stored 7 turns into 1, then 0. This agrees
// with the screen, which shows "yes" or "write" for exactly 1.
void toggle(int32_t& word) { word = word != 1 ? 1 : 0; }

void snmp_key(console_session& session, uint8_t key) {
    sysconfig& work = session.work;
    if (is_return_key(key)) {
        // After WRITE_BACK_ENDED nothing more is drawn and the state is left alone; other results
        // go on to the network menu.
        if (write_back(session, WRITE_BACK_SNMP) == WRITE_BACK_ENDED)
            return;
        back_to_network(session);
        return;
    }
    uint8_t letter = menu_key(key);
    // The table is searched before the switch, so a row whose key is also a case below would hide
    // that case.
    for (const text_prompt& prompt : text_prompts) {
        if (prompt.key != (char)letter)
            continue;
        print_out("%s", prompt.question);
        prompt_begin(session, prompt.kind);
        session.state = prompt.state;
        return;
    }
    switch (letter) {
    case KEY_CTRL_L:
        show_snmp_config(session);
        return;
    case '?':
        show_screen_help(STATE_SNMP_HELP);
        session.state = STATE_SNMP_HELP;
        return;
    case 's':
        toggle(work.auth_traps);
        show_snmp_config(session);
        return;
    case 'm':
        toggle(work.snmp_access);
        show_snmp_config(session);
        return;
    case 'a':
        // The limit is checked before the prompt opens, so a full list never reaches the address
        // entry.
        if (work.trap_destination_count >= MAX_TRAP_DESTINATIONS) {
            print_out("\r\n Sorry, no more destinations\r\n");
            // The redraw clears the screen, so without the pause the message would vanish at once.
            console_pause(message_pause_ms);
            show_snmp_config(session);
            return;
        }
        print_out("\r\n Enter trap destination: ");
        prompt_begin(session, PROMPT_ADDRESS);
        session.state = STATE_TRAP_DESTINATION_ENTRY;
        return;
    case 'd':
        // A single destination is removed without asking which one. With more, the address is
        // prompted for, and with none the key does nothing.
        if (work.trap_destination_count == 1) {
            remove_list_entry(work.trap_destinations, work.trap_destination_count, 1);
            show_snmp_config(session);
        } else if (work.trap_destination_count > 1) {
            print_out("Delete destination: ");
            prompt_begin(session, PROMPT_ADDRESS);
            session.state = STATE_TRAP_DESTINATION_DELETE;
        }
        return;
    case 'q':
        back_to_network(session);
        return;
    }
}

void snmp_help_key(console_session& session, uint8_t key) {
    if (key == KEY_CTRL_L)
        show_screen_help(STATE_SNMP_HELP);
    else if (key == 'q')
        back_to_snmp(session);
}

// Serves the six text states. The field is written only on PROMPT_DONE; any other result that ends
// the entry keeps the old text, and both ways return to the SNMP screen.
void text_entry_key(console_session& session, uint8_t key) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    if (result == PROMPT_DONE) {
        for (const text_prompt& prompt : text_prompts) {
            if (prompt.state != session.state)
                continue;
            char* field = reinterpret_cast<char*>(&session.work) + prompt.offset;
            // Clearing the whole field first leaves no tail of a longer old text. Copying at most
            // size - 1 bytes then keeps the last byte zero, so a 17 byte field would take up to 16
            // characters.
            memset(field, 0, prompt.size);
            strncpy(field, session.prompt, prompt.size - 1);
        }
    }
    back_to_snmp(session);
}

// Holds pointers to members rather than addresses, so the list is not tied to one session. Adding
// and deleting share it, and so the same way back to this screen.
const destination_list trap_destinations = {&sysconfig::trap_destination_count, &sysconfig::trap_destinations,
                                            "\r\n IP address %s is not valid\r\n", 0, delete_pause_ms,
                                            back_to_snmp};

void trap_destination_key(console_session& session, uint8_t key) {
    destination_entry_key(session, key, trap_destinations);
}

void delete_trap_destination_key(console_session& session, uint8_t key) {
    destination_delete_key(session, key, trap_destinations);
}

const menu_state_entry snmp_states[] = {
    {STATE_SNMP, snmp_key, nullptr},
    {STATE_SNMP_HELP, snmp_help_key, nullptr},
    {STATE_CONTACT_ENTRY, text_entry_key, nullptr},
    {STATE_SYSTEM_NAME_ENTRY, text_entry_key, nullptr},
    {STATE_LOCATION_ENTRY, text_entry_key, nullptr},
    {STATE_READ_COMMUNITY_ENTRY, text_entry_key, nullptr},
    {STATE_WRITE_COMMUNITY_ENTRY, text_entry_key, nullptr},
    {STATE_TRAP_COMMUNITY_ENTRY, text_entry_key, nullptr},
    {STATE_TRAP_DESTINATION_ENTRY, trap_destination_key, nullptr},
    {STATE_TRAP_DESTINATION_DELETE, delete_trap_destination_key, nullptr},
};

}  // namespace

// A const object at namespace scope is local to its file by default; extern makes this one visible
// to others.
extern const menu_family snmp_menu_family = {snmp_states, sizeof snmp_states / sizeof snmp_states[0], 0, nullptr};

void show_snmp_config(const console_session& session) {
    const sysconfig& work = session.work;
    screen_begin("SNMP Configuration");
    print_out("\r\n\r\n");
    print_out(" [N] Name            : %.*s\r\n", SYSTEM_TEXT_LEN, work.name);
    print_out(" [L] Location        : %.*s\r\n", SYSTEM_TEXT_LEN, work.location);
    print_out(" [C] Contact         : %.*s\r\n", SYSTEM_TEXT_LEN, work.contact);
    print_out(" [R] Read Community  : %-16.*s\r\n", COMMUNITY_LEN, work.read_community);
    // Without the write right the value is left blank, so a read-only login does not see the write
    // community.
    print_out(" [W] Write Community : %-16.*s\r\n", COMMUNITY_LEN, session.write_right ? work.write_community : "");
    print_out(" [T] Trap Community  : %-16.*s\r\n", COMMUNITY_LEN, work.trap_community);
    print_out(" [S] Send Authtraps  : %s\r\n", work.auth_traps == 1 ? "yes" : "no");
    print_out(" [M] SNMP/WWW Access : %s\r\n", work.snmp_access == 1 ? "write" : "read-only");
    print_centered(SCREEN_WIDTH, "- Trap Destinations -\r\n");
    int count = work.trap_destination_count;
    // The stored count may exceed the array, and the loop below indexes by it, so it is clamped
    // first.
    if (count > MAX_TRAP_DESTINATIONS)
        count = MAX_TRAP_DESTINATIONS;
    if (count <= 0) {
        print_centered(SCREEN_WIDTH, "*no trap destinations configured*\r\n");
    } else {
        // Prints up to four rows in two columns, 1 to 4 on the left and 5 to 8 on the right. A
        // count of 6 gives the rows 1 and 5, 2 and 6, 3, and 4; the last two have no right half
        // and just end the line.
        for (int i = 0; i < 4 && i < count; i++) {
            char text[16];
            print_out("                %d) %-15s", i + 1, dotted_quad(work.trap_destinations[i], text));
            if (i + 4 < count)
                print_out("              %d) %-15s\r\n", i + 5, dotted_quad(work.trap_destinations[i + 4], text));
            else
                print_out("\r\n");
        }
    }
    print_out("\r\n");
    print_out(" [A] Add New Trap Destination\r\n");
    if (count > 0)
        print_out(" [D] Delete Trap Destination\r\n");
    footer_saving(session);
}
