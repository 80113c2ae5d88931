/*
 * Calibrates the mains channels from their raw readings, either with one measured voltage or with
 * two fixed points. The keys change the calibration block in the working copy, and Return hands
 * that block to the file, the shared configuration and the snapshot in one go. Single-point
 * recording passes through a number prompt with its own state, while two-point recording happens
 * directly on the key. Drawing and change detection share session.changed: each draw leaves the
 * flag for the next refresh.
 */
#include <stdlib.h>

#include "rack/console/io_menus.h"
#include "rack/console/mains_calibration.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/terminal.h"
#include "rack/lib/console_log.h"
#include "rack/lib/mains_cal.h"

namespace {

constexpr unsigned message_pause_ms = 1000;

// Used when the help or the voltage prompt ends. It asks for the full form because those have
// written over the screen that a refresh would only overwrite in part.
void back_to_calibration(console_session& session) {
    session.live = 1;
    session.state = STATE_CALIBRATION;
    show_calibration(session, SCREEN_FULL);
}


// Takes the readings from the working copy, the same source as the AD column, and puts them in the
// array form that the recording functions expect.
void raw_values(const console_session& session, uint32_t raw[MAINS_CHANNELS]) {
    for (int i = 0; i < MAINS_CHANNELS; i++)
        raw[i] = session.work.mains[i].raw;
}

// Return: the file and the area get the whole block, so that the area's
// slopes and breakpoints always belong together and match the file.
void store_calibration(console_session& session) {
    // Without the write right nothing is stored, but calibration_key still leaves for the mains
    // screen.
    if (!session.write_right)
        return;
    cal_file_create(calibration_file, &session.work.calibration, MAINS_CHANNELS);
    session.config->calibration = session.work.calibration;
    // The snapshot gets the same block, so comparing it with the working copy shows no calibration
    // change left to write.
    session.snapshot.calibration = session.work.calibration;
}

// The block's type decides what the digits do: type 0 is single point and type 1 is two point.
void calibration_key(console_session& session, uint8_t key) {
    mains_cal_block& block = session.work.calibration;
    uint32_t raw[MAINS_CHANNELS];
    // Read afresh on each key, so a recorded point uses the readings held at that moment.
    raw_values(session, raw);
    if (is_return_key(key)) {
        store_calibration(session);
        session.live = 1;
        session.state = STATE_MAINS;
        show_channels(session, STATE_MAINS, SCREEN_FULL);
        return;
    }
    switch (menu_key(key)) {
    case '1':
        // Single point needs a voltage from the user, so the key only opens the prompt;
        // measured_voltage_key does the recording. In two-point mode the voltage is fixed and the
        // point is taken at once.
        if (block.type == 0) {
            print_out("\r\n Enter measured voltage: ");
            prompt_begin(session, PROMPT_NUMBER);
            session.state = STATE_MEASURED_VOLTAGE;
            return;
        }
        print_out("\r\n Recording IP1");
        record_first_point(block, raw);
        console_pause(message_pause_ms);
        show_calibration(session, SCREEN_FULL);
        return;
    case '2':
        // The second point exists only in two-point mode; otherwise the key is ignored.
        if (block.type != 1)
            return;
        print_out("\r\n Recording IP2");
        record_second_point(block, raw);
        console_pause(message_pause_ms);
        show_calibration(session, SCREEN_FULL);
        return;
    case 'c':
        // Type 0 becomes 1, and any other value becomes 0. The recorded slopes and offsets are not
        // touched by the switch.
        block.type = block.type == 0 ? 1 : 0;
        show_calibration(session, SCREEN_FULL);
        return;
    case 'd':
        // The defaults depend on the mode, so they are set for the current type in each channel.
        for (mains_cal_record& record : block.channel)
            cal_defaults(&record, block.type);
        print_out("Default values restored");
        console_pause(message_pause_ms);
        show_calibration(session, SCREEN_FULL);
        return;
    case '?':
        show_screen_help(STATE_CALIBRATION_HELP);
        session.state = STATE_CALIBRATION_HELP;
        return;
    case 'q':
        session.live = 1;
        session.state = STATE_MAINS;
        show_channels(session, STATE_MAINS, SCREEN_FULL);
        return;
    }
}

void calibration_help_key(console_session& session, uint8_t key) {
    if (key == KEY_CTRL_L)
        show_screen_help(STATE_CALIBRATION_HELP);
    else if (key == 'q')
        back_to_calibration(session);
}

// The prompt keeps the state until it reports something other than PROMPT_MORE. Only PROMPT_DONE
// records a point; any other end returns to the screen with the block unchanged.
void measured_voltage_key(console_session& session, uint8_t key) {
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    if (result == PROMPT_DONE) {
        uint32_t raw[MAINS_CHANNELS];
        raw_values(session, raw);
        // atoi gives 0 for a text without leading digits, so such an entry reaches
        // record_single_point as 0 volts. A false result brings the message, and the pause keeps
        // it readable before the redraw.
        if (!record_single_point(session.work.calibration, raw, atoi(session.prompt))) {
            print_out("\r\n Wrong value\r\n");
            console_pause(message_pause_ms);
        }
    }
    back_to_calibration(session);
}

void redraw_calibration(console_session& session) { show_calibration(session, SCREEN_REFRESH); }

const menu_state_entry calibration_states[] = {
    {STATE_CALIBRATION, calibration_key, redraw_calibration},
    {STATE_CALIBRATION_HELP, calibration_help_key, nullptr},
    {STATE_MEASURED_VOLTAGE, measured_voltage_key, nullptr},
};

}  // namespace

// The pointer itself is not const, so store_calibration writes to whatever path it holds at the
// time.
const char* calibration_file = MAINS_CAL_FILE;

extern const menu_family calibration_family = {calibration_states,
                                               sizeof calibration_states / sizeof calibration_states[0], 0, nullptr};

// The full form clears and draws everything. The refresh form draws only if the previous call
// found a difference, and then writes over the rows in place.
void show_calibration(console_session& session, screen_form form) {
    const sysconfig& work = session.work;
    const mains_cal_block& block = work.calibration;
    if (form == SCREEN_FULL) {
        screen_begin("Mains Calibration");
        print_out("\r\n\r\n");
        print_out(" Calibration Mode : ");
        if (block.type == 0)
            print_out(" single point calibration (%dV)\r\n\n", (int)SINGLE_POINT_VOLTS);
        else
            print_out(" two point calibration (%dV and %dV)\r\n\n", (int)IP1_VOLTS, (int)IP2_VOLTS);
        print_out("  No     AD         m1         b1            m2        b2            Voltage\r\n");
    } else if (session.changed) {
        term_home();
        // Six line feeds step down over the title, mode and column headings, which stay on the
        // screen.
        print_out("\n\n\n\n\n\n");
    }
    if (form == SCREEN_FULL || session.changed) {
        for (int i = 0; i < MAINS_CHANNELS; i++) {
            const mains_cal_record& record = block.channel[i];
            print_out("  %2d    %3d      %6.4f    %6.4f       %6.4f    %7.4f         %4d V\r\n", i + 1,
                      (int)work.mains[i].raw, record.m1, record.b1, record.m2, record.b2, work.mains[i].voltage);
        }
        print_out("\r\n");
        if (block.type == 1) {
            print_out(" [1] Record IP1 (%3dV)\r\n", (int)IP1_VOLTS);
            print_out(" [2] Record IP2 (%3dV)\r\n\r\n", (int)IP2_VOLTS);
        } else {
            print_out(" [1] Record  (%3dV)\r\n\n", (int)SINGLE_POINT_VOLTS);
        }
        print_out(" [D] Restore Default\r\n");
        print_out(" [C] Change Calibration Mode\r\n\n");
        print_out(" [?]      Help\r\n");
        print_out(" [Q]      Quit Without Saving\r\n");
        print_out(" [Return] Quit With Saving\r\n");
    }
    // Worked out after the drawing: a voltage or raw reading that differs from the shared
    // configuration now makes the next refresh draw.
    session.changed = 0;
    for (int i = 0; i < MAINS_CHANNELS; i++)
        if (work.mains[i].voltage != session.config->mains[i].voltage ||
            work.mains[i].raw != session.config->mains[i].raw)
            session.changed = 1;
}
