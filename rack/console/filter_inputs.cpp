/*
 * Edits how a filter treats its inputs, sensors and feedback from other filters. Every sub-screen
 * works on the filter chosen by session.selected_filter in the working copy, with session.selected
 * as the row. The three sensor screens share their handlers through a table, while the inputs and
 * feedback screens have their own. A key changes the value and redraws, or opens a number prompt
 * whose state tells the prompt handler where the number belongs; after the prompt, redraw restores
 * the screen's state.
 */
#include "rack/console/filter_inputs.h"

#include "rack/console/filter_menu.h"
#include "rack/console/menu_frame.h"
#include "rack/console/number_entry.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/lib/console_log.h"

namespace {

// The limit given for delay and hold entries, in seconds: 864000 s are ten days.
constexpr uint32_t time_below = 864000;
// One more than the highest filter number that the feedback prompt takes, which is 12.
constexpr uint32_t feedback_source_below = 13;

// Both texts are three characters wide, so the columns stay in line when the selection moves.
const char* marker(const console_session& session, int row) { return row == session.selected ? "-->" : "   "; }

// Effect texts for 1 (thru), 2 (invert) and any other value (off).
struct effect_texts {
    const char* thru;
    const char* invert;
    const char* off;
    const char* of(int32_t effect) const { return effect == 1 ? thru : effect == 2 ? invert : off; }
};

// All three texts have the same width, which keeps the threshold columns aligned.
const char* mode_text(int32_t mode) { return mode == 1 ? " > " : mode == 2 ? " < " : "off"; }

void begin_sub_screen(const console_session& session, const char* title) {
    screen_begin(title);
    print_centered(SCREEN_WIDTH, "Filter %d", session.selected_filter + 1);
    print_out("\r\n\r\n");
}

// Temperature, humidity and mains: the same screen over different fields.
struct channel_fields {
    // The pointers lead into the filter_entry they were taken from, one array element per channel,
    // and are valid only as long as that entry exists.
    int32_t* effect;
    int32_t* thres_a;
    int32_t* thres_b;
    int32_t* mode_a;
    int32_t* mode_b;
};

// Holds all that differs between the temperature, humidity and mains screens, so their drawing and
// key handling exist once.
struct sensor_screen {
    int state;
    // The two threshold prompts have separate states, so that threshold_key can tell which array
    // to fill.
    int threshold_a_state;
    int threshold_b_state;
    int count;
    const char* title;
    const char* threshold_a_format;
    const char* threshold_b_format;
    effect_texts effects;
    const char* mode_keys;
    const char* steps;
    const char* threshold_prompt_a;
    const char* threshold_prompt_b;
    // Picks this sensor's arrays out of a filter.
    channel_fields (*fields)(filter_entry& filter);
    const char* (*description)(const sysconfig& config, int channel);
};

const effect_texts sensor_effects = {"  thru", "invert", "   off"};
const char threshold_keys[] = " [1] Thres-A                [2] Thres-B\r\n\r\n";

// Supporting another sensor kind takes a row here and entries for its three states in
// filter_input_states.
const sensor_screen sensor_screens[] = {
    {STATE_FILTER_TEMPERATURES, STATE_FILTER_TEMPERATURE_THRESHOLD_A, STATE_FILTER_TEMPERATURE_THRESHOLD_B,
     TEMPERATURE_COUNT, "Temperature Inputs\r\n", "      %3d C          ", "      %3d C            ",
     sensor_effects, " [A] Mode-A                 [B] Mode-B                    [E] Effect\r\n",
     " [-] Previous Temperature Input\r\n [+] Next Temperature Input\r\n", "Threshold 1: ", "Threshold 2: ",
     [](filter_entry& f) {
         // The filter is taken by reference; with a copy, these pointers would be left dangling
         // after the return.
         return channel_fields{f.temperature_effect, f.temperature_thres_a, f.temperature_thres_b,
                               f.temperature_mode_a, f.temperature_mode_b};
     },
     [](const sysconfig& c, int j) -> const char* { return c.temperatures[j].description; }},
    {STATE_FILTER_HUMIDITIES, STATE_FILTER_HUMIDITY_THRESHOLD_A, STATE_FILTER_HUMIDITY_THRESHOLD_B,
     HUMIDITY_COUNT, "Humidity Inputs\r\n", "      %3d %%          ", "      %3d %%           ", sensor_effects,
     " [A] Mode-A                 [B] Mode-B                [E] Effect\r\n",
     " [-] Previous Humidity Input\r\n [+] Next Humidity Input\r\n", "Threshold 1: ", "Threshold 2: ",
     [](filter_entry& f) {
         return channel_fields{f.humidity_effect, f.humidity_thres_a, f.humidity_thres_b, f.humidity_mode_a,
                               f.humidity_mode_b};
     },
     [](const sysconfig& c, int j) -> const char* { return c.humidities[j].description; }},
    {STATE_FILTER_MAINS, STATE_FILTER_MAINS_THRESHOLD_A, STATE_FILTER_MAINS_THRESHOLD_B, MAINS_CHANNELS,
     "Mains Inputs\r\n", "      %3d V          ", "      %3d V            ", {" thru ", "invert", "  off "},
     " [A] Mode-A                 [B] Mode-B                    [E] Effect\r\n",
     " [-] Previous Mains Input\r\n [+] Next Mains Input\r\n", "\r\n Threshold 1: ", "\r\n Threshold 2: ",
     [](filter_entry& f) {
         return channel_fields{f.mains_effect, f.mains_thres_a, f.mains_thres_b, f.mains_mode_a, f.mains_mode_b};
     },
     [](const sysconfig& c, int j) -> const char* { return c.mains[j].description; }},
};

// The sensor screen that handles `state` (its screen or one of its prompts), or null.
const sensor_screen* sensor_screen_of(int state) {
    for (const sensor_screen& screen : sensor_screens)
        if (state == screen.state || state == screen.threshold_a_state || state == screen.threshold_b_state)
            return &screen;
    // Null means that no sensor row has this state. channel_count and show_filter_inputs test for
    // it, while the key handlers do not, as they are registered only for states in the table.
    return nullptr;
}

// Two overloads, so that drawing code with a const session gets read-only access and the key
// handlers can write to the same entry.
filter_entry& configured(console_session& session) { return session.work.filters[session.selected_filter]; }
const filter_entry& configured(const console_session& session) {
    return session.work.filters[session.selected_filter];
}

void show_sensor_screen(const console_session& session, const sensor_screen& screen) {
    // Works on a copy, because fields needs a filter that may be written and the session is const
    // here. The pointers lead into this local copy, which lasts until the function returns.
    filter_entry filter = configured(session);
    channel_fields fields = screen.fields(filter);
    begin_sub_screen(session, screen.title);
    print_out("    No  Mode-A    Thres-A       Mode-B    Thres-B           Effect\r\n");
    for (int j = 0; j < screen.count; j++) {
        print_out("%s %2d    %s", marker(session, j), j + 1, mode_text(fields.mode_a[j]));
        print_out(screen.threshold_a_format, fields.thres_a[j]);
        print_out("%s", mode_text(fields.mode_b[j]));
        print_out(screen.threshold_b_format, fields.thres_b[j]);
        print_out("%s\r\n", screen.effects.of(fields.effect[j]));
    }
    print_out("\r\n");
    // The description comes from the shared configuration, while modes, thresholds and effects
    // come from the working copy. Only the selected channel's text is shown, at most 32
    // characters.
    print_out(" Description of No %2d : %-32.32s", session.selected + 1,
              screen.description(*session.config, session.selected));
    print_out("\r\n\r\n");
    print_out("%s", screen.mode_keys);
    print_out("%s", threshold_keys);
    print_out("%s", screen.steps);
    footer_help_quit();
}

// One digit per input, in three runs: 1 to 8, 1 to 4 and 1 to 2. Index 9 is labelled as an alert
// input and has the digit 2. The limits in input_label must match these runs, and INPUT_COUNT must
// not exceed the 14 digits.
const char input_digits[] = "12345678123412";

const char* input_label(int n) { return n < 8 ? "Digital In" : n < 12 ? "  Alert In" : "    UPS In"; }

void show_inputs_screen(const console_session& session) {
    const filter_entry& filter = configured(session);
    begin_sub_screen(session, "Digital/Alert/UPS Inputs\r\n");
    print_out("              No  Description                              Effect\r\n");
    for (int n = 0; n < INPUT_COUNT; n++) {
        print_out("%s%10s ", marker(session, n), input_label(n));
        print_out(" %c  %-32.32s         ", input_digits[n], session.config->inputs[n].description);
        print_out("%s\r\n", sensor_effects.of(filter.input_effect[n]));
    }
    print_out("\r\n");
    print_out(" [-] Previous Digital/Alert/UPS Input               [E] Effect\r\n");
    print_out(" [+] Next Digital/Alert/UPS Input\r\n");
    footer_help_quit();
}

void show_feedback_screen(const console_session& session) {
    const filter_entry& filter = configured(session);
    // This table needs other column widths than sensor_effects, so it has its own texts, each nine
    // characters wide.
    const effect_texts effects = {"   thru  ", "  invert ", "    off  "};
    begin_sub_screen(session, "Feedback Inputs\r\n");
    print_out("    No      From Filter   Delay Time   Pass Condition   Hold Time   Effect\r\n");
    for (int c = 0; c < FEEDBACK_CHANNELS; c++) {
        print_out("%s %2d    ", marker(session, c), c + 1);
        // Sources are stored from 0, with -1 for none, and shown from 1: a stored 3 appears as 4.
        if (filter.feedback_filter[c] == -1)
            print_out("  *no filter*");
        else
            print_out("      %2d     ", filter.feedback_filter[c] + 1);
        // Zero is shown in words, here and for the hold time; the replacement text is as wide as
        // the number's column.
        if (filter.feedback_delay[c] == 0)
            print_out("   *no delay*  ");
        else
            print_out("      %4d s   ", filter.feedback_delay[c]);
        print_out("%s", filter.feedback_condition[c] == 1 ? "  conditional " : "     thru     ");
        if (filter.feedback_hold[c] == 0)
            print_out("    *no hold* ");
        else
            print_out("      %4d s  ", filter.feedback_hold[c]);
        print_out("%s\r\n", effects.of(filter.feedback_effect[c]));
    }
    print_out("\r\n\r\n\r\n\r\n");
    print_out(" [F] Filter                   [P] Pass Condition            [E] Effect\r\n");
    print_out(" [D] Delay Time               [H] Hold Time\r\n\r\n");
    print_out(" [-] Previous Feedback Input\r\n");
    print_out(" [+] Next Feedback Input\r\n");
    print_out("\r\n\r\n");
    footer_help_quit();
}

// Gives the number of rows that the selection wraps around. The fallback of 1 keeps the remainder
// in common_key from dividing by zero.
int channel_count(int screen_state) {
    switch (screen_state) {
    case STATE_FILTER_INPUTS:
        return INPUT_COUNT;
    case STATE_FILTER_FEEDBACK:
        return FEEDBACK_CHANNELS;
    }
    const sensor_screen* screen = sensor_screen_of(screen_state);
    return screen ? screen->count : 1;
}

// Sets the state as well as drawing, which is how a finished prompt hands the keys back to its
// screen.
void redraw(console_session& session, int screen_state) {
    show_filter_inputs(session, screen_state);
    session.state = screen_state;
}

// The keys every sub-screen shares: "Q", "+" and "-". True when handled.
bool common_key(console_session& session, uint8_t key) {
    switch (menu_key(key)) {
    case 'q':
        back_to_filter_config(session);
        return true;
    case '+':
    case '-': {
        int count = channel_count(session.state);
        // Stepping back adds count - 1 instead of subtracting 1, so the remainder cannot become
        // negative. With 14 rows, "-" from 0 gives 13 % 14 = 13, and "+" from 13 gives 14 % 14 =
        // 0.
        session.selected = (session.selected + (key == '+' ? 1 : count - 1)) % count;
        redraw(session, session.state);
        return true;
    }
    }
    return false;
}

void inputs_key(console_session& session, uint8_t key) {
    // The shared keys come first; a true result means the key is used up and the screen already
    // redrawn or left.
    if (common_key(session, key))
        return;
    if (menu_key(key) == 'e') {
        int32_t& effect = configured(session).input_effect[session.selected];
        effect = next_of_three(effect);
        redraw(session, session.state);
    }
}

void sensor_key(console_session& session, uint8_t key) {
    if (common_key(session, key))
        return;
    const sensor_screen& screen = *sensor_screen_of(session.state);
    // Unlike in the drawing code, these pointers lead into the working copy itself, so the
    // assignments below change the filter.
    channel_fields fields = screen.fields(configured(session));
    int j = session.selected;
    switch (menu_key(key)) {
    case 'a':
        fields.mode_a[j] = next_of_three(fields.mode_a[j]);
        break;
    case 'b':
        fields.mode_b[j] = next_of_three(fields.mode_b[j]);
        break;
    case 'e':
        fields.effect[j] = next_of_three(fields.effect[j]);
        break;
    case '1':
    case '2':
        // The prompt is opened without a redraw, which would wipe its text. The new state sends
        // the following keys to threshold_key.
        print_out("%s", key == '1' ? screen.threshold_prompt_a : screen.threshold_prompt_b);
        prompt_begin(session, PROMPT_NUMBER);
        session.state = key == '1' ? screen.threshold_a_state : screen.threshold_b_state;
        return;
    default:
        // An unknown key leaves the screen as it is.
        return;
    }
    redraw(session, screen.state);
}

void threshold_key(console_session& session, uint8_t key) {
    const sensor_screen& screen = *sensor_screen_of(session.state);
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    if (result == PROMPT_DONE) {
        channel_fields fields = screen.fields(configured(session));
        // session.state still holds the prompt's state and so tells threshold A from B. It has to
        // be read before redraw puts the screen's state back.
        int32_t* target = session.state == screen.threshold_a_state ? fields.thres_a : fields.thres_b;
        store_number(session, &target[session.selected], 0);
    }
    // Also reached when the prompt ends without an entry; the threshold is then unchanged.
    redraw(session, screen.state);
}

// The pass condition and the effect change at once and redraw. "F", "D" and "H" only print their
// question and leave the switch for the shared prompt start below it.
void feedback_key(console_session& session, uint8_t key) {
    if (common_key(session, key))
        return;
    filter_entry& filter = configured(session);
    int c = session.selected;
    switch (menu_key(key)) {
    case 'f':
        print_out(" Feedback Input %d (0 for none): ", c + 1);
        break;
    case 'd':
        print_out(" Delay for Feedback Input %d: ", c + 1);
        break;
    case 'h':
        print_out(" Hold for Feedback Input %d: ", c + 1);
        break;
    case 'p':
        // 0 becomes 1, and any other value becomes 0.
        filter.feedback_condition[c] = filter.feedback_condition[c] == 0 ? 1 : 0;
        redraw(session, STATE_FILTER_FEEDBACK);
        return;
    case 'e':
        filter.feedback_effect[c] = next_of_three(filter.feedback_effect[c]);
        redraw(session, STATE_FILTER_FEEDBACK);
        return;
    case KEY_CTRL_L:
        redraw(session, STATE_FILTER_FEEDBACK);
        return;
    default:
        return;
    }
    prompt_begin(session, PROMPT_NUMBER);
    // The three number prompts differ only in this state, by which feedback_prompt_key chooses the
    // field and its limit.
    session.state = menu_key(key) == 'f'   ? STATE_FEEDBACK_FILTER_ENTRY
                    : menu_key(key) == 'd' ? STATE_FEEDBACK_DELAY_ENTRY
                                           : STATE_FEEDBACK_HOLD_ENTRY;
}

void feedback_prompt_key(console_session& session, uint8_t key) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    if (result == PROMPT_DONE) {
        filter_entry& filter = configured(session);
        // The row cannot have moved since the prompt opened, as keys go to the prompt and not to
        // common_key in the meantime.
        int c = session.selected;
        switch (session.state) {
        case STATE_FEEDBACK_FILTER_ENTRY:
            // 1 to 12 name a filter, 0 none (-1).
            store_number(session, &filter.feedback_filter[c], feedback_source_below, -1);
            break;
        case STATE_FEEDBACK_DELAY_ENTRY:
            store_number(session, &filter.feedback_delay[c], time_below);
            break;
        case STATE_FEEDBACK_HOLD_ENTRY:
            store_number(session, &filter.feedback_hold[c], time_below);
            break;
        }
    }
    redraw(session, STATE_FILTER_FEEDBACK);
}

// No row has a redraw function; these screens are drawn again only by their key handlers. Each
// prompt state needs its own row, or its keys would not reach the prompt handler.
const menu_state_entry filter_input_states[] = {
    {STATE_FILTER_INPUTS, inputs_key, nullptr},
    {STATE_FILTER_TEMPERATURES, sensor_key, nullptr},
    {STATE_FILTER_TEMPERATURE_THRESHOLD_A, threshold_key, nullptr},
    {STATE_FILTER_TEMPERATURE_THRESHOLD_B, threshold_key, nullptr},
    {STATE_FILTER_HUMIDITIES, sensor_key, nullptr},
    {STATE_FILTER_HUMIDITY_THRESHOLD_A, threshold_key, nullptr},
    {STATE_FILTER_HUMIDITY_THRESHOLD_B, threshold_key, nullptr},
    {STATE_FILTER_MAINS, sensor_key, nullptr},
    {STATE_FILTER_MAINS_THRESHOLD_A, threshold_key, nullptr},
    {STATE_FILTER_MAINS_THRESHOLD_B, threshold_key, nullptr},
    {STATE_FILTER_FEEDBACK, feedback_key, nullptr},
    {STATE_FEEDBACK_FILTER_ENTRY, feedback_prompt_key, nullptr},
    {STATE_FEEDBACK_DELAY_ENTRY, feedback_prompt_key, nullptr},
    {STATE_FEEDBACK_HOLD_ENTRY, feedback_prompt_key, nullptr},
};

}  // namespace

extern const menu_family filter_inputs_family = {
    filter_input_states, (int)(sizeof filter_input_states / sizeof filter_input_states[0]), 0, nullptr};

void open_filter_inputs(console_session& session, int screen_state) {
    // The selection is shared by the console's screens, so it starts at 0 here; a row kept from a
    // longer list could lie past the end of this one.
    session.selected = 0;
    redraw(session, screen_state);
}

// Only draws and leaves session.state alone, so it can work on a const session; redraw adds the
// state change.
void show_filter_inputs(const console_session& session, int screen_state) {
    switch (screen_state) {
    case STATE_FILTER_INPUTS:
        show_inputs_screen(session);
        return;
    case STATE_FILTER_FEEDBACK:
        show_feedback_screen(session);
        return;
    }
    const sensor_screen* screen = sensor_screen_of(screen_state);
    // A state that belongs to none of these screens draws nothing.
    if (screen)
        show_sensor_screen(session, *screen);
}
