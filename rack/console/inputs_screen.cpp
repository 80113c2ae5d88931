/*
 * Shows the digital inputs as a table with one selected row and handles the keys that move the
 * selection, edit a description or request an alert reset. State and change time come from the
 * live configuration, description and change count from the session's working copy. After each
 * draw show_inputs compares the two and sets session.changed if they differ, which makes the input
 * loop refresh the copy and the next redraw repaint the rows.
 */
#include <string.h>
#include <time.h>

#include "rack/console/io_menus.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/terminal.h"
#include "rack/console/write_back.h"
#include "rack/lib/console_log.h"

namespace {

constexpr unsigned no_reset_pause_ms = 2000;
// Indexes 8 to 11 are the four rows marked 'A' in input_types; the reset key works on these alone.
constexpr int first_alert_input = 8;
constexpr int alert_input_count = 4;

// Both strings are indexed by input number, so index 9 prints as "A 2". They need a character for
// every index below INPUT_COUNT.
const char input_types[] = "DDDDDDDDAAAAUU";
const char input_digits[] = "12345678123412";

bool is_alert_input(int input) { return input >= first_alert_input && input < first_alert_input + alert_input_count; }

void back_to_inputs(console_session& session) {
    // The live flag gives the input loop its short timeout, so the table is checked for changes
    // about once a second.
    session.live = 1;
    session.state = STATE_INPUTS;
    show_inputs(session, SCREEN_FULL);
}


void input_row(const console_session& session, int i, time_t now) {
    const input_record& live = session.config->inputs[i];
    const input_record& work = session.work.inputs[i];
    // The precision ends the text at DESCRIPTION_LEN characters even if the field holds no
    // terminator.
    print_out("%s %c %c %-32.*s ", i == session.selected ? "-->" : "   ", input_types[i], input_digits[i],
              DESCRIPTION_LEN, work.description);
    print_out("%4s", live.state ? "  on" : " off");
    print_out("      %6d ", work.change_count);
    // A change time ahead of the clock gives a negative age, which is shown as zero.
    long since = (long)(now - (time_t)live.change_time);
    if (since < 0)
        since = 0;
    // An age of 93784 seconds prints as 1 days 02:03:04.
    print_out("  %4ld days %02ld:%02ld:%02ld\r\n", since / 86400, since / 3600 % 24, since / 60 % 60, since % 60);
}

void inputs_footer() {
    print_out("\r\n");
    print_out(" [D] Description                [-] Previous Input\r\n");
    print_out(" [R] Reset Alert In             [+] Next Input\r\n");
    print_out("\r\n");
    print_out(" [Q] Quit\r\n");
}

void inputs_key(console_session& session, uint8_t key) {
    if (is_return_key(key)) {
        back_to_io_menu(session);
        return;
    }
    int input = session.selected;
    switch (menu_key(key)) {
    case '+':
        // The selection wraps at both ends: next after the last input is 0, previous before 0 is
        // the last.
        session.selected = input >= INPUT_COUNT - 1 ? 0 : input + 1;
        show_inputs(session, SCREEN_FULL);
        return;
    case '-':
        session.selected = input <= 0 ? INPUT_COUNT - 1 : input - 1;
        show_inputs(session, SCREEN_FULL);
        return;
    case 'd':
        print_out(" Description: ");
        prompt_begin(session, PROMPT_DESCRIPTION);
        session.state = STATE_INPUT_DESCRIPTION;
        return;
    case 'r':
        if (!is_alert_input(input)) {
            print_out(" No Reset possible !");
            console_pause(no_reset_pause_ms);
            show_inputs(session, SCREEN_FULL);
            return;
        }
        if (!session.write_right)
            return;
        // The request is set in the working copy just for this write-back and cleared afterwards,
        // so that it does not linger there. After WRITE_BACK_ENDED nothing more is drawn.
        session.work.inputs[input].alert_reset_request = 1;
        if (write_back(session, WRITE_BACK_ALERT_RESET, input) == WRITE_BACK_ENDED)
            return;
        show_inputs(session, SCREEN_REFRESH);
        session.work.inputs[input].alert_reset_request = 0;
        return;
    case '?':
        show_screen_help(STATE_INPUTS_HELP);
        session.state = STATE_INPUTS_HELP;
        return;
    case 'q':
        back_to_io_menu(session);
        return;
    }
}

void inputs_help_key(console_session& session, uint8_t key) {
    if (key == 'q')
        back_to_inputs(session);
}

// Feeds the prompt until it finishes. The text is copied to the working copy only on PROMPT_DONE;
// another final result returns to the table with the description unchanged.
void input_description_key(console_session& session, uint8_t key) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    if (result == PROMPT_DONE) {
        input_record& input = session.work.inputs[session.selected];
        copy_prompt(input.description, DESCRIPTION_LEN, session.prompt);
    }
    back_to_inputs(session);
}

void redraw_inputs(console_session& session) { show_inputs(session, SCREEN_REFRESH); }

const menu_state_entry input_states[] = {
    {STATE_INPUTS, inputs_key, redraw_inputs},
    {STATE_INPUTS_HELP, inputs_help_key, nullptr},
    {STATE_INPUT_DESCRIPTION, input_description_key, nullptr},
};

}  // namespace

extern const menu_family inputs_family = {input_states, sizeof input_states / sizeof input_states[0], 0, nullptr};

void show_inputs(console_session& session, screen_form form) {
    time_t now = time(nullptr);
    if (form == SCREEN_FULL) {
        screen_begin("Digital Inputs");
        print_out("\r\n\r\n");
        print_out("    No  Description                     State     Changes        Last Change\r\n");
    } else if (session.changed) {
        // A refresh does not clear the screen: it skips the title and heading lines and writes
        // over the rows in place.
        term_home();
        print_out("\r\n\r\n\r\n");
    }
    if (form == SCREEN_FULL || session.changed) {
        for (int i = 0; i < INPUT_COUNT; i++)
            input_row(session, i, now);
        inputs_footer();
    }
    // The flag may be cleared only here, because it decides above whether a refresh repaints. A
    // live count of 6 against 5 in the copy sets it again, for the next redraw.
    session.changed = 0;
    for (int i = 0; i < INPUT_COUNT; i++) {
        const input_record& live = session.config->inputs[i];
        const input_record& work = session.work.inputs[i];
        if (live.change_count != work.change_count || live.state != work.state)
            session.changed = 1;
    }
}
