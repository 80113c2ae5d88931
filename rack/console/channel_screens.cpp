// The temperature, humidity and mains screens: one table row per screen.
#include <string.h>

#include "rack/console/help_screens.h"
#include "rack/console/io_menus.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/terminal.h"
#include "rack/lib/console_log.h"

namespace {

enum channel_kind { TEMPERATURE, HUMIDITY, MAINS };

// One row describes a whole screen: its three states, its channel count and its texts. The
// handlers look the row up by state and hold no screen-specific text themselves.
struct channel_screen {
    channel_kind kind;
    // The list, description prompt and help states all lead back to the same row through
    // screen_of.
    int state;
    int description_state;
    int help_state;
    int count;
    const char* title;
    const char* heading;
    // The ".*" in the three row formats takes DESCRIPTION_LEN as an argument, so at most that many
    // characters of the description are read. The argument order must stay number, length,
    // description, value.
    const char* row;           // number, description, value
    // Takes the same arguments as row and is used when the rows are written over in place.
    const char* refresh_row;
    const char* missing_row;   // number, description
    const char* row_end;
    const char* name;          // in the footer: " [-] Previous %s"
    const char* description_prompt;
    const char* refresh_end;   // after the rows of the refresh form; null: the footer
};

// screen_of falls back to the first row, so the order of the table matters there.
const channel_screen channel_screens[] = {
    {TEMPERATURE, STATE_TEMPERATURES, STATE_TEMPERATURE_DESCRIPTION, STATE_TEMPERATURES_HELP, TEMPERATURE_COUNT,
     "Temperature Inputs", "    No   Description                              Temperature\r\n",
     " %2d   %-32.*s         %4d deg. C", " %2d   %-32.*s         % 4d deg. C", " %2d   %-32.*s         *NO SENSOR*",
     "\r\n", "Temperature", "Description: ", nullptr},
    {HUMIDITY, STATE_HUMIDITIES, STATE_HUMIDITY_DESCRIPTION, STATE_HUMIDITIES_HELP, HUMIDITY_COUNT, "Humidity Inputs",
     "    No    Description                              rel. humidity\r\n",
     " %2d    %-32.*s              %3d %%       ", " %2d    %-32.*s              %d %%       ",
     " %2d    %-32.*s          *NO SENSOR*", "\r\n", "Humidity", "\r\n Description: ", "\n\n\n\n\n\n\n"},
    {MAINS, STATE_MAINS, STATE_MAINS_DESCRIPTION, STATE_MAINS_HELP, MAINS_CHANNELS, "Mains Monitoring",
     "    No   Description                              Voltage\r\n", " %2d   %-32.*s         %4d V",
     " %2d   %-32.*s         %4d V", " %2d   %-32.*s         *out of range*", "\r\n", "Mains", "\r\n Description: ",
     nullptr},
};

// Finds the row for any of its three states; STATE_MAINS_HELP, for example, gives the mains row. A
// state that no row names gives the temperature row, so the result is always a valid reference.
const channel_screen& screen_of(int state) {
    for (const channel_screen& screen : channel_screens)
        if (state == screen.state || state == screen.description_state || state == screen.help_state)
            return screen;
    return channel_screens[0];
}

// The channel's description and values (working copy and area).
struct channel_values {
    // Points into the working copy, so writing through it edits the channel's description. The two
    // values beside it are plain copies.
    char* description;
    int32_t work;
    int32_t live;
};

// Gives the three record types one shape, so the drawing and key code need no case for each kind.
// The index is not checked and must lie between 0 and the screen's count - 1.
channel_values channel(console_session& session, channel_kind kind, int i) {
    sysconfig& work = session.work;
    const sysconfig& live = *session.config;
    switch (kind) {
    case TEMPERATURE:
        return {work.temperatures[i].description, work.temperatures[i].value, live.temperatures[i].value};
    case HUMIDITY:
        return {work.humidities[i].description, work.humidities[i].value, live.humidities[i].value};
    case MAINS:
        // Mains leaves the switch for the return below it, so the function returns a value on
        // every path.
        break;
    }
    return {work.mains[i].description, work.mains[i].voltage, live.mains[i].voltage};
}

// Below -271 degrees, from 91 % and above 275 V there is no sensor value.
bool value_present(channel_kind kind, int32_t value) {
    switch (kind) {
    case TEMPERATURE:
        return value >= -271;
    case HUMIDITY:
        // Only an upper limit applies to humidity: 90 is shown as a value, 91 as a missing sensor.
        return value < 91;
    case MAINS:
        break;
    }
    // Mains has no lower limit, so 0 V still counts as a value, while 276 is shown as out of
    // range.
    return value <= 275;
}

void channel_footer(const console_session& session, const channel_screen& screen) {
    print_out("\r\n");
    print_out(" [D] Description\r\n");
    print_out(" [-] Previous %s\r\n", screen.name);
    print_out(" [+] Next %s\r\n", screen.name);
    if (screen.kind == MAINS && session.work.calibration_mode == 1)
        print_out(" [C] Mains Calibration\r\n");
    print_out("\r\n");
    print_out(" [?] Help\r\n");
    print_out(" [Q] Quit\r\n");
}

// Takes the row from the caller, as session.state is still the prompt or help state at this point.
void back_to_channels(console_session& session, const channel_screen& screen) {
    session.live = 1;
    session.state = screen.state;
    show_channels(session, screen.state, SCREEN_FULL);
}


// One handler serves all three lists; the row for the current state supplies the limits, texts and
// follow-up states. Return and "Q" both go back to the I/O menu, since edited descriptions are
// already in the working copy.
void channels_key(console_session& session, uint8_t key) {
    const channel_screen& screen = screen_of(session.state);
    if (is_return_key(key)) {
        back_to_io_menu(session);
        return;
    }
    switch (menu_key(key)) {
    case '+':
        // Wraps at both ends: from count - 1 the selection goes to 0, and "-" takes 0 to count -
        // 1.
        session.selected = session.selected >= screen.count - 1 ? 0 : session.selected + 1;
        show_channels(session, screen.state, SCREEN_FULL);
        return;
    case '-':
        session.selected = session.selected <= 0 ? screen.count - 1 : session.selected - 1;
        show_channels(session, screen.state, SCREEN_FULL);
        return;
    case 'd':
        // The prompt is printed under the list. session.selected stays as it is, because
        // channel_description_key uses it to find the description to change.
        print_out("%s", screen.description_prompt);
        prompt_begin(session, PROMPT_DESCRIPTION);
        session.state = screen.description_state;
        return;
    case '?':
        show_screen_help(screen.help_state);
        session.state = screen.help_state;
        return;
    case 'c':
        // Calibration belongs to the mains screen alone; on the other two the key does nothing.
        if (screen.kind == MAINS && session.work.calibration_mode != 0) {
            session.live = 1;
            session.state = STATE_CALIBRATION;
            show_calibration(session, SCREEN_FULL);
        }
        return;
    case 'q':
        back_to_io_menu(session);
        return;
    }
}

void channel_description_key(console_session& session, uint8_t key) {
    const channel_screen& screen = screen_of(session.state);
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    // Only a finished entry is copied. A prompt that ends in another way keeps the old
    // description.
    if (result == PROMPT_DONE) {
        char* description = channel(session, screen.kind, session.selected).description;
        copy_prompt(description, DESCRIPTION_LEN, session.prompt);
    }
    back_to_channels(session, screen);
}

void channel_help_key(console_session& session, uint8_t key) {
    const channel_screen& screen = screen_of(session.state);
    if (key == KEY_CTRL_L)
        show_screen_help(screen.help_state);
    else if (key == 'q')
        back_to_channels(session, screen);
}

// Registered for the list states only, so session.state names the screen to draw.
void redraw_channels(console_session& session) { show_channels(session, session.state, SCREEN_REFRESH); }

const menu_state_entry channel_states[] = {
    {STATE_TEMPERATURES, channels_key, redraw_channels},
    {STATE_TEMPERATURE_DESCRIPTION, channel_description_key, nullptr},
    {STATE_TEMPERATURES_HELP, channel_help_key, nullptr},
    {STATE_HUMIDITIES, channels_key, redraw_channels},
    {STATE_HUMIDITY_DESCRIPTION, channel_description_key, nullptr},
    {STATE_HUMIDITIES_HELP, channel_help_key, nullptr},
    {STATE_MAINS, channels_key, redraw_channels},
    {STATE_MAINS_DESCRIPTION, channel_description_key, nullptr},
    {STATE_MAINS_HELP, channel_help_key, nullptr},
};

}  // namespace

extern const menu_family channels_family = {channel_states, sizeof channel_states / sizeof channel_states[0], 0,
                                            nullptr};

// The state is a parameter of its own, so another screen can ask for a list directly, as the
// calibration screen does for mains.
void show_channels(console_session& session, int state, screen_form form) {
    const channel_screen& screen = screen_of(state);
    if (form == SCREEN_FULL) {
        screen_begin(screen.title);
        print_out("\r\n\r\n");
        print_out("%s", screen.heading);
    } else if (session.changed) {
        term_home();
        // Four line feeds step over the title and heading, which a refresh leaves standing.
        print_out("\n\n\n\n");
    }
    if (form == SCREEN_FULL || session.changed) {
        for (int i = 0; i < screen.count; i++) {
            channel_values values = channel(session, screen.kind, i);
            print_out("%s", i == session.selected ? "-->" : "   ");
            // The check and the printed value both use the working copy; the shared value serves
            // only the comparison at the end.
            if (!value_present(screen.kind, values.work))
                print_out(screen.missing_row, i + 1, DESCRIPTION_LEN, values.description);
            else
                print_out(form == SCREEN_FULL ? screen.row : screen.refresh_row, i + 1, DESCRIPTION_LEN,
                          values.description, values.work);
            print_out("%s", screen.row_end);
        }
        // Humidity ends its refresh with seven line feeds instead of the footer. Its footer has
        // seven lines, so the cursor stops at the same place without rewriting them.
        if (form == SCREEN_REFRESH && screen.refresh_end)
            print_out("%s", screen.refresh_end);
        else
            channel_footer(session, screen);
    }
    // Found after drawing, so a difference between the working copy and the shared values makes
    // the next refresh draw. A refresh with no difference before it prints nothing.
    session.changed = 0;
    for (int i = 0; i < screen.count; i++) {
        channel_values values = channel(session, screen.kind, i);
        if (values.work != values.live)
            session.changed = 1;
    }
}
