/*
 * Runs the filter list and one filter's configuration as a state machine: a transition draws the
 * next screen and sets session.state, and filter_states pairs that state with the function for its
 * keys. The list prints the live configuration and status, while the configuration screen edits
 * session.work, which Return hands to write_back. session.selected is shared: it is the marked row
 * in the list and the channel in the input sub-screens, so selected_filter keeps the filter while
 * those are open. The working copy is fetched with get_work_config on entry to the menu and again
 * on [F].
 */
#include "rack/console/filter_menu.h"

#include "rack/console/direct_writes.h"
#include "rack/console/filter_inputs.h"
#include "rack/console/main_menu.h"
#include "rack/console/menu_frame.h"
#include "rack/console/number_entry.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/terminal.h"
#include "rack/console/work_config.h"
#include "rack/console/write_back.h"
#include "rack/lib/console_log.h"

#include <string.h>

namespace {

// Bound handed to store_number with a typed reactivation time. The screens show that time in
// seconds, so 864000 is ten days (10 * 86400).
constexpr uint32_t reactivation_below = 864000;
constexpr unsigned lock_busy_pause_ms = 1000;

// The text brings its own line end, since the effect is the last item on its line. A value outside
// 0 to 2 shows as question marks until [E] takes it back to 0 through next_of_three.
const char* effect_text(int32_t effect) {
    switch (effect) {
    case 0:
        return "off   \r\n";
    case 1:
        return "thru  \r\n";
    case 2:
        return "invert\r\n";
    }
    return "??????\r\n";
}

// Has no line end, unlike effect_text, because the message priority follows on the same line; the
// equal width of six keeps that second column in place.
const char* trap_text(int32_t trap) {
    switch (trap) {
    case 0:
        return "no    ";
    case 1:
        return "once  ";
    case 2:
        return "repeat";
    }
    return "??????";
}

const char* priority_text(int32_t priority) {
    switch (priority) {
    case 0:
        return "none    ";
    case 1:
        return "warning ";
    case 2:
        return "critical";
    }
    return "";
}

// "(*)" when one of the effects is not off.
const char* acting_mark(const int32_t* effects, int count) {
    // The first non-zero effect decides: {0, 0, 2} gives the mark at index 2. The blank text below
    // is equally wide, so the '>' after it stays in its column.
    for (int i = 0; i < count; i++)
        if (effects[i] != 0)
            return "(*)";
    return "   ";
}

// Any non-zero value becomes 0, so after one press the field holds 0 or 1.
int32_t toggled(int32_t value) { return value == 0 ? 1 : 0; }

// The effect is compared with the working copy, the other three values with session.shadows.
// Nothing is copied here, so the answer stays true for as long as a difference lasts.
bool selection_changed(const console_session& session) {
    for (int i = 0; i < FILTER_COUNT; i++) {
        if (session.config->filters[i].effect != session.work.filters[i].effect ||
            session.status->filter_result[i] != session.shadows.filter_result[i] ||
            session.status->saved_effect[i] != session.shadows.filter_confirmed[i] ||
            session.status->filter_disabled[i] != session.shadows.filter_disabled[i])
            return true;
    }
    return false;
}

void print_filter_rows(const console_session& session) {
    for (int i = 0; i < FILTER_COUNT; i++) {
        // Description, effect and reactivation time come from the live configuration, so unsaved
        // edits in session.work do not appear in the list.
        const filter_entry& filter = session.config->filters[i];
        print_out("%s", i == session.selected ? "-->" : "   ");
        // Names are padded and cut to 22 characters, so that in refresh mode a shorter name covers
        // a longer one printed before it.
        print_out(" %2d   %-22.22s  %s    %s      %4d s       %c          %c\r\n", i + 1, filter.description,
                  filter.effect != 0 ? "act" : "off", session.status->filter_result[i] != 0 ? " on" : "off",
                  filter.reactivation, session.status->saved_effect[i] != 0 ? '*' : ' ',
                  session.status->filter_disabled[i] == 1 ? 'X' : ' ');
    }
}

void show_selection_help() {
    screen_begin("Filter Selection Help");
    print_out("\r\n\r\n"
              " The list shows each filter's state: 'act' when its effect is set, 'off'\r\n"
              " otherwise; its result ('on' while the filter's event lasts); its\r\n"
              " reactivation time; '*' while it is confirmed and 'X' while it is disabled.\r\n\r\n"
              " During a filter event the filter can be confirmed with [C]: it is then\r\n"
              " silenced for the time shown as reactivation time and marked with '*'.\r\n"
              " [D] disables the filter or enables it again.\r\n\r\n"
              " The details of a filter are set in the filter configuration [F].\r\n");
    footer_quit();
}

void show_config_help() {
    screen_begin("Filter Configuration Help");
    print_out("\r\n\r\n"
              " The upper part sets what an active filter does: its effect (off, thru or\r\n"
              " invert), SNMP traps, the message priority, the LED and buzzer warnings,\r\n"
              " whether it can be confirmed and its reactivation time after a confirmation.\r\n\r\n"
              " The inputs that act on the filter are set in the submenus below.\r\n"
              " '(*)' marks a submenu with at least one input set to act on the filter.\r\n");
    footer_quit();
}

// session.selected must hold a filter index before the call, because the drawing places the arrow
// by it.
void open_selection(console_session& session) {
    show_filter_selection(session, true);
    session.live = 1;
    session.state = STATE_FILTER_SELECTION;
}

void back_to_selection(console_session& session) {
    // The sub-screens leave their channel in session.selected. With filter index 6 configured and
    // channel index 2 chosen last, this line puts the arrow on row 7 instead of row 3.
    session.selected = session.selected_filter;
    // -1 stands for no filter being configured, since 0 is a valid filter index.
    session.configured_filter = -1;
    open_selection(session);
}

void enter_filters(console_session& session) {
    // On failure no list is drawn and the state is not changed here.
    if (get_work_config(session) != 0)
        return;
    session.selected = 0;
    session.configured_filter = -1;
    open_selection(session);
}

void selection_key(console_session& session, uint8_t key) {
    switch (menu_key(key)) {
    case '+':
    case '-':
        // Adding FILTER_COUNT - 1 steps back without going negative: with 12 filters, '-' on index
        // 0 gives (0 + 11) % 12 = 11, and '+' on index 11 gives 12 % 12 = 0.
        session.selected = (session.selected + (key == '+' ? 1 : FILTER_COUNT - 1)) % FILTER_COUNT;
        show_filter_selection(session, true);
        return;
    case 'c':
        if (request_filter_confirm(session, session.selected))
            show_filter_selection(session, true);
        return;
    case 'd':
        if (toggle_filter_disabled(session, session.selected))
            show_filter_selection(session, true);
        return;
    case 'f':
        get_work_config(session);   // the configuration opens also when the copy-in fails
        // Must be set before a sub-screen reuses session.selected: the configuration, its prompts
        // and the way back to the list take the filter from here.
        session.selected_filter = session.selected;
        session.configured_filter = session.selected;
        back_to_filter_config(session);
        return;
    case '?':
        show_selection_help();
        session.state = STATE_FILTER_SELECTION_HELP;
        return;
    case 'q':
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    }
}

void selection_help_key(console_session& session, uint8_t key) {
    if (menu_key(key) == 'q')
        open_selection(session);
}

void config_key(console_session& session, uint8_t key) {
    // Refers to the working copy, so the edits below do not touch the live configuration until
    // Return calls write_back.
    filter_entry& filter = session.work.filters[session.selected_filter];
    if (is_return_key(key)) {
        write_back_result result = write_back(session, WRITE_BACK_FILTER, session.selected_filter);
        // Unlike the other results, this one returns without drawing a screen or setting a state.
        if (result == WRITE_BACK_ENDED)
            return;
        if (result == WRITE_BACK_LOCK_BUSY) {
            // The message stays readable, and the edits can be saved again.
            console_pause(lock_busy_pause_ms);
            back_to_filter_config(session);
            return;
        }
        back_to_selection(session);
        return;
    }
    switch (menu_key(key)) {
    // Leaves without write_back, so the edits do not reach the live configuration; [F] asks for a
    // new working copy the next time.
    case 'q':
        back_to_selection(session);
        return;
    case '?':
        show_config_help();
        session.state = STATE_FILTER_CONFIG_HELP;
        return;
    case 'd':
        print_out(" \r\n Description: ");
        // The entry is spread over many calls: prompt_begin starts it, and the new state sends the
        // following keys to description_key until the prompt ends.
        prompt_begin(session, PROMPT_DESCRIPTION);
        session.state = STATE_FILTER_DESCRIPTION;
        return;
    case 'r':
        print_out("\r\n Enter 0 for no reactivation. \r\n");
        print_out("\r\n Time to reactivate confirmed filter: ");
        prompt_begin(session, PROMPT_NUMBER);
        session.state = STATE_REACTIVATION_ENTRY;
        return;
    case 'e':
        // Field edits use break to reach the redraw at the end. Cases that open another screen
        // return, because that redraw would cover it.
        filter.effect = next_of_three(filter.effect);
        break;
    case 's':
        filter.trap = next_of_three(filter.trap);
        break;
    case 'p':
        filter.priority = next_of_three(filter.priority);
        break;
    case 'l':
        filter.led = toggled(filter.led);
        break;
    case 'b':
        filter.buzzer = toggled(filter.buzzer);
        break;
    case 'c':
        filter.confirmation = toggled(filter.confirmation);
        break;
    case 'i':
        open_filter_inputs(session, STATE_FILTER_INPUTS);
        return;
    case 't':
        open_filter_inputs(session, STATE_FILTER_TEMPERATURES);
        return;
    case 'h':
        open_filter_inputs(session, STATE_FILTER_HUMIDITIES);
        return;
    case 'm':
        open_filter_inputs(session, STATE_FILTER_MAINS);
        return;
    case 'f':
        open_filter_inputs(session, STATE_FILTER_FEEDBACK);
        return;
    default:
        return;
    }
    show_filter_config(session, session.selected_filter);
}

void config_help_key(console_session& session, uint8_t key) {
    if (menu_key(key) == 'q')
        back_to_filter_config(session);
}

void description_key(console_session& session, uint8_t key) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    // A prompt that ends with another result leaves the description as it was; the configuration
    // is redrawn either way.
    if (result == PROMPT_DONE) {
        char* description = session.work.filters[session.selected_filter].description;
        copy_prompt(description, DESCRIPTION_LEN, session.prompt);
    }
    back_to_filter_config(session);
}

void reactivation_key(console_session& session, uint8_t key) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    if (result == PROMPT_DONE)
        store_number(session, &session.work.filters[session.selected_filter].reactivation, reactivation_below);
    back_to_filter_config(session);
}

// Fits the one-argument form the table needs and asks for the rows alone.
void refresh_selection(console_session& session) { show_filter_selection(session, false); }

// The list alone has a refresh function. The help, configuration and prompt states have none, so
// no list rows are printed over them.
const menu_state_entry filter_states[] = {
    {STATE_FILTER_SELECTION, selection_key, refresh_selection},
    {STATE_FILTER_SELECTION_HELP, selection_help_key, nullptr},
    {STATE_FILTER_CONFIG, config_key, nullptr},
    {STATE_FILTER_CONFIG_HELP, config_help_key, nullptr},
    {STATE_FILTER_DESCRIPTION, description_key, nullptr},
    {STATE_REACTIVATION_ENTRY, reactivation_key, nullptr},
};

}  // namespace

// extern gives the constant external linkage, which a const at namespace scope lacks by default.
// The count follows the table, so a new state needs just its row there.
extern const menu_family filter_menu_family = {filter_states, (int)(sizeof filter_states / sizeof filter_states[0]), 'f',
                                               enter_filters};

void show_filter_selection(console_session& session, bool full) {
    if (full) {
        screen_begin("Filter Selection");
        print_out("\r\n\r\n");
        print_out("    No   Description            State  Result  ReactTime  Confirmed  Disabled\r\n");
        print_filter_rows(session);
        print_out("\r\n");
        print_out(" [D] Disable                           [-] Previous Filter\r\n");
        print_out(" [C] Confirm Filter                    [+] Next Filter\r\n");
        print_out(" [F] Filter Configuration   >\r\n");
        print_out("\r\n");
        print_out(" [?] Help\r\n");
        print_out(" [Q] Quit\r\n");
    } else if (session.changed) {
        term_home();
        // These line feeds must end on the first filter row of the full drawing; a heading of
        // another height needs another number here.
        print_out("\r\n\r\n\r\n\r\n");
        print_filter_rows(session);
    }
    // Runs after the drawing, so a refresh acts on the flag left by the call before. If a result
    // turns from 0 to 1 while the flag is clear, one refresh prints nothing and sets the flag, and
    // the next prints the rows.
    session.changed = selection_changed(session);
}

void show_filter_config(const console_session& session, int filter) {
    const filter_entry& f = session.work.filters[filter];
    screen_begin("Filter Configuration");
    print_out("\r\n");
    print_centered(SCREEN_WIDTH, "Filter %d", filter + 1);
    print_out("\r\n\r\n");
    print_out(" [D] Description     : %-32.32s\r\n", f.description);
    // No line end in this format, as effect_text supplies it.
    print_out(" [E] Effect          : %s", effect_text(f.effect));
    print_out(" [S] SNMP Trap       : %s", trap_text(f.trap));
    print_out("          [P] Message Priority  : %s\r\n", priority_text(f.priority));
    print_out(" [L] LED   Warning   : %s            ", f.led == 1 ? "yes" : "no ");
    print_out(" [C] Confirmation      : %s\r\n", f.confirmation == 1 ? "enabled " : "disabled");
    print_out(" [B] Buzzer Warning  : %s            ", f.buzzer == 1 ? "yes" : "no ");
    print_out(" [R] Reactivation Time : %d s \r\n", f.reactivation);
    print_out("\r\n\r\n");
    print_out(" [I] Digital/Alert/UPS Inputs  %s >\r\n", acting_mark(f.input_effect, INPUT_COUNT));
    print_out(" [T] Temperature Inputs        %s >\r\n", acting_mark(f.temperature_effect, TEMPERATURE_COUNT));
    print_out(" [H] Humidity Inputs           %s >\r\n", acting_mark(f.humidity_effect, HUMIDITY_COUNT));
    print_out(" [M] Mains Inputs              %s >\r\n", acting_mark(f.mains_effect, MAINS_CHANNELS));
    print_out(" [F] Feedback Inputs           %s >\r\n", acting_mark(f.feedback_effect, FEEDBACK_CHANNELS));
    footer_saving(session);
}

// The fall to 0 for other values also brings a stray one back into range: 7 becomes 0, then 1 and
// 2 on the next presses.
int32_t next_of_three(int32_t value) { return value == 0 ? 1 : value == 1 ? 2 : 0; }

// Takes the filter from selected_filter, because session.selected may hold a channel when a
// sub-screen returns here.
void back_to_filter_config(console_session& session) {
    show_filter_config(session, session.selected_filter);
    session.state = STATE_FILTER_CONFIG;
}
