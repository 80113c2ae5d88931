/*
 * Shows the chipcard reader's state beside the door opener's settings and lets the user change
 * logic and open time or request the door to open. Reader data comes from *session.config and the
 * settings from session.work, so edits show at once while Return passes them to
 * write_door_settings. The open time is typed in a prompt state of its own. Both that prompt and
 * the help screen return through back_to_reader.
 */
#include <stdio.h>
#include <stdlib.h>

#include "rack/console/aux_menus.h"
#include "rack/console/direct_writes.h"
#include "rack/console/io_menus.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/lib/console_log.h"

namespace {

constexpr unsigned entry_pause_ms = 2000;
constexpr unsigned message_pause_ms = 1000;
constexpr int shortest_open_time = 1;
constexpr int longest_open_time = 30;

void back_to_reader(console_session& session) {
    show_chipcard_reader(session);
    session.state = STATE_CHIPCARD_READER;
}


// The order of the tests matters: without a reader the LED fields are not looked at, and the
// colour counts only while the LED is on.
const char* led_text(const reader_block& reader) {
    if (!reader.connected)
        return "?";
    if (reader.led_on == 0)
        return "off";
    switch (reader.led_colour) {
    case 1:
        return "red    ";
    case 2:
        return "green  ";
    case 3:
        return "yellow ";
    }
    return "unknown";
}

void reader_key(console_session& session, uint8_t key) {
    if (is_return_key(key)) {
        // Only Return takes this step; [Q] goes to the same menu without it.
        write_door_settings(session);
        back_to_io_menu(session);
        return;
    }
    reader_block& work = session.work.reader;
    switch (menu_key(key)) {
    case 'u':
        // The screen has no redraw at the timeout, so this key is how a user sees new reader data.
        show_chipcard_reader(session);
        return;
    case 'l':
        // Any value other than 1 becomes 1, in line with the screen, which shows "Make" for 1 and
        // "Break" for everything else.
        work.opener_logic = work.opener_logic == 1 ? 0 : 1;
        show_chipcard_reader(session);
        return;
    case 't':
        print_out("\r\n Enter door open time: ");
        prompt_begin(session, PROMPT_NUMBER);
        session.state = STATE_DOOR_OPEN_TIME;
        return;
    case 'o':
        // Neither screen nor state changes here, so "Current State" keeps its old text until the
        // next redraw.
        request_door_open(session);
        return;
    case '?':
        show_screen_help(STATE_CHIPCARD_READER_HELP);
        session.state = STATE_CHIPCARD_READER_HELP;
        return;
    case 'q':
        back_to_io_menu(session);
        return;
    }
}

void open_time_key(console_session& session, uint8_t key) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    if (result == PROMPT_DONE) {
        // atoi gives 0 for an empty or non-numeric text, which the range check then refuses; "12a"
        // counts as 12. The prompt takes 4 characters, so the number cannot overflow an int.
        int seconds = atoi(session.prompt);
        console_pause(entry_pause_ms);
        if (seconds >= shortest_open_time && seconds <= longest_open_time) {
            // The range check above limits the value to 30, so the cast to one byte loses nothing.
            session.work.reader.opener_time = (uint8_t)seconds;
        } else {
            print_out("  Wrong value (1-30)");
            console_pause(message_pause_ms);
        }
    }
    // Also reached after Escape and after a refused value, both of which keep the old open time.
    back_to_reader(session);
}

void reader_help_key(console_session& session, uint8_t key) {
    if (menu_key(key) == 'q')
        back_to_reader(session);
}

const menu_state_entry reader_states[] = {
    {STATE_CHIPCARD_READER, reader_key, nullptr},
    {STATE_DOOR_OPEN_TIME, open_time_key, nullptr},
    {STATE_CHIPCARD_READER_HELP, reader_help_key, nullptr},
};

}  // namespace

// Key 0 and the null enter keep this family out of enter_family's reach, so the code that opens
// the screen must set STATE_CHIPCARD_READER itself.
extern const menu_family reader_family = {reader_states, sizeof reader_states / sizeof reader_states[0], 0, nullptr};

void show_chipcard_reader(const console_session& session) {
    const reader_block& live = session.config->reader;
    const reader_block& work = session.work.reader;
    screen_begin("Chipcard Reader\r\n");
    print_out("\r\n\n      Chipcard                                      Door Opener\r\n\r\n");
    print_out(" Connected    : %s                            Logic         : %s", live.connected ? "yes" : "no ",
              work.opener_logic == 1 ? "Make " : "Break");
    // Without a connected reader the card state is unknown, so "?" is shown whatever card_inside
    // holds.
    print_out("\r\n Card inside  : %s", !live.connected ? "?  " : live.card_inside ? "yes" : "no ");
    print_out("                            Open Time     : %d s", work.opener_time);
    // The "?" stays unless a reader is connected and a card is inside. The copy below reads at
    // most CARD_KEY_LEN characters, so card_key needs no NUL, and the extra byte here holds the
    // one snprintf adds.
    char key[CARD_KEY_LEN + 1] = "?";
    if (live.connected && live.card_inside)
        snprintf(key, sizeof key, "%.*s", CARD_KEY_LEN, live.card_key);
    print_out("\r\n Chipcard Key : %-8s", key);
    print_out("                       Current State : %s", live.access_granted == 1 ? "Open" : "Closed");
    print_out("\r\n LED color    : %s", led_text(live));
    print_out("\r\n\n\n\n");
    print_out(" [U] Update                                    [L] Logic\r\n");
    print_out("                                               [T] Open Time\r\n");
    print_out("                                               [O] Open Door Manually\r\n");
    footer_saving(session);
}
