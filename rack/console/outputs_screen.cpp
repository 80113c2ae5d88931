/*
 * Shows the digital outputs and edits the selected one's description, filters, logic and effect in
 * session.work. The selection in the session picks the record for both the keys and the two text
 * prompts, which share one handler and return through back_to_outputs. An output reserved for the
 * door opener refuses all four edits with a message. Nothing here writes the working copy back;
 * Return and [Q] both just go to the I/O menu.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "rack/console/io_menus.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/lib/console_log.h"

namespace {

constexpr unsigned reserved_pause_ms = 2000;

// Indexed by the output's effect, 0 to 3. The texts are padded to one width so that the state
// column lines up.
const char* const effect_texts[] = {"off   ", "on    ", "thru  ", "invert"};

void back_to_outputs(console_session& session) {
    session.live = 1;
    session.state = STATE_OUTPUTS;
    show_outputs(session);
}


// The row of one output: filter columns, logic, effect and state.
void output_row(const console_session& session, int i) {
    const output_record& output = session.work.outputs[i];
    // The precision stops reading after DESCRIPTION_LEN characters, even if the description has no
    // NUL. Outputs count from 0 inside and from 1 on the screen.
    print_out("%s %2d  %-32.*s  ", i == session.selected ? "-->" : "   ", i + 1, DESCRIPTION_LEN, output.description);
    char columns[FILTER_COUNT + 1];
    bool any = false;
    for (int f = 0; f < FILTER_COUNT; f++) {
        // Each filter has a fixed column under the heading's digits: filters 1 and 3 give "x x"
        // followed by blanks.
        columns[f] = output.filter[f] ? 'x' : ' ';
        any = any || output.filter[f];
    }
    columns[FILTER_COUNT] = '\0';
    if (any)
        print_out("%12s  ", columns);
    else
        print_out("    *none*    ");
    print_out(output.logic == 0 ? "  and   " : output.logic == 1 ? "  or    " : "  ???   ");
    // The range check comes before the array access, so an effect outside 0 to 3 prints question
    // marks instead of reading past the table.
    print_out("%s", output.effect >= 0 && output.effect <= 3 ? effect_texts[output.effect] : "??????");
    print_out("   %s\r\n", session.status->output_state[i] ? "short" : "open ");
}

void outputs_key(console_session& session, uint8_t key) {
    if (is_return_key(key)) {
        back_to_io_menu(session);
        return;
    }
    // The record is taken before the key is looked at, so the selection must already be between 0
    // and OUTPUT_COUNT - 1 whenever this state is entered.
    output_record& output = session.work.outputs[session.selected];
    bool reserved = door_opener_reserved(session, session.selected);
    switch (menu_key(key)) {
    case '+':
        // Wraps from the last output to the first; "-" does the reverse. Comparing with >= also
        // brings a too large selection back to 0.
        session.selected = session.selected >= OUTPUT_COUNT - 1 ? 0 : session.selected + 1;
        show_outputs(session);
        return;
    case '-':
        session.selected = session.selected <= 0 ? OUTPUT_COUNT - 1 : session.selected - 1;
        show_outputs(session);
        return;
    case 'f':
        if (reserved) {
            print_out(" This Digital Output is under exclusive control of Chipcard Reader");
            console_pause(reserved_pause_ms);
            session.selected = DOOR_OPENER_OUTPUT;
            show_outputs(session);
            return;
        }
        print_out("\r\n Example: 1 5 7 8 12\r\n");
        print_out("\r\n Filter: ");
        // The list borrows the description prompt for its 32 characters: all twelve numbers from
        // "1" to "12" with single blanks take 26.
        prompt_begin(session, PROMPT_DESCRIPTION);
        session.state = STATE_OUTPUT_FILTER_LIST;
        return;
    case 'l':
        if (reserved) {
            print_out(" Logic not available for Digital Out %d.", DOOR_OPENER_OUTPUT + 1);
            console_pause(reserved_pause_ms);
        } else if (output.logic == 0 || output.logic == 1) {
            output.logic = !output.logic;
        }
        show_outputs(session);
        return;
    case 'd':
        if (reserved) {
            print_out(" This value is read-only");
            console_pause(reserved_pause_ms);
            show_outputs(session);
            return;
        }
        print_out("\r\n Description: ");
        prompt_begin(session, PROMPT_DESCRIPTION);
        session.state = STATE_OUTPUT_DESCRIPTION;
        return;
    case 'e':
        if (reserved) {
            print_out(" Edit door opener logic in menu 'AUX Configuration'");
            console_pause(reserved_pause_ms);
        } else if (output.effect >= 0 && output.effect <= 3) {
            // Steps through off, on, thru and invert and back to off, as (3 + 1) % 4 is 0.
            output.effect = (output.effect + 1) % 4;
        }
        show_outputs(session);
        return;
    case '?':
        show_screen_help(STATE_OUTPUTS_HELP);
        session.state = STATE_OUTPUTS_HELP;
        return;
    case 'q':
        back_to_io_menu(session);
        return;
    }
}

void outputs_help_key(console_session& session, uint8_t key) {
    if (key == 'q')
        back_to_outputs(session);
}

void output_text_key(console_session& session, uint8_t key) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    output_record& output = session.work.outputs[session.selected];
    if (result == PROMPT_DONE) {
        // Both prompts end here and only the state tells them apart, so it is read before
        // back_to_outputs resets it. Return on an empty prompt clears the description or all
        // filters; Escape changes nothing.
        if (session.state == STATE_OUTPUT_DESCRIPTION) {
            copy_prompt(output.description, DESCRIPTION_LEN, session.prompt);
        } else {
            parse_filter_list(session.prompt, output);
        }
    }
    back_to_outputs(session);
}

const menu_state_entry output_states[] = {
    {STATE_OUTPUTS, outputs_key, nullptr},
    {STATE_OUTPUTS_HELP, outputs_help_key, nullptr},
    {STATE_OUTPUT_DESCRIPTION, output_text_key, nullptr},
    {STATE_OUTPUT_FILTER_LIST, output_text_key, nullptr},
};

}  // namespace

// With key 0 and no enter function, enter_family cannot open this screen; other code has to draw
// it and set STATE_OUTPUTS.
extern const menu_family outputs_family = {output_states, sizeof output_states / sizeof output_states[0], 0, nullptr};

// The typed list replaces the old one, so every filter is cleared first. Numbers outside 1 to
// FILTER_COUNT are ignored.
void parse_filter_list(const char* text, output_record& output) {
    for (int f = 0; f < FILTER_COUNT; f++)
        output.filter[f] = 0;
    const char* at = text;
    while (*at) {
        if (!isdigit((unsigned char)*at)) {
            at++;
            continue;
        }
        long number = strtol(at, nullptr, 10);
        if (number >= 1 && number <= FILTER_COUNT)
            output.filter[number - 1] = 1;
        // Jumps to the next blank, so only the first number of each blank-separated word counts:
        // "1 5,7 12" sets filters 1, 5 and 12. Without a further blank the list is finished.
        at = strchr(at, ' ');
        if (!at)
            break;
    }
}

void show_outputs(console_session& session) {
    screen_begin("Digital Outputs");
    print_out("\r\n\r\n");
    print_out("                                            Filter(s)\r\n");
    print_out("    No  Description                       123456789012  Logic  Effect   State\r\n");
    for (int i = 0; i < OUTPUT_COUNT; i++)
        output_row(session, i);
    // The notice follows the working copy's aux setting, not the configuration in use.
    if (session.work.aux.id == AUX_CHIPCARD_READER)
        print_out("\r\n NOTICE:  Digital Out %d is currently under control of the chipcard\r\n"
                  "          reader and can't be assigned to any filter(s).\r\n",
                  DOOR_OPENER_OUTPUT + 1);
    print_out("\r\n");
    print_out(" [D] Description\r\n");
    print_out(" [F] Filter\r\n");
    print_out(" [L] Logic                     [-] Previous Output\r\n");
    print_out(" [E] Effect                    [+] Next Output\r\n");
    print_out("\r\n");
    print_out(" [Q] Quit\r\n");
    session.changed = 1;
}
