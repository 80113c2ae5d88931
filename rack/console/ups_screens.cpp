// The UPS screens: each a table of rows over the variables of ups_status.
#include <stdio.h>
#include <string.h>

#include "rack/console/aux_menus.h"
#include "rack/console/screen.h"
#include "rack/lib/aux_device.h"
#include "rack/lib/console_log.h"

namespace {

// The kind decides which fields of ups_row are read and whether the label is a format or plain
// text; show_row has one case for each.
enum row_kind {
    ROW_TEXT,       // "label %s": a string variable
    ROW_VALUE,      // "label %4s ...": one value as a short text
    ROW_PER_LINE,   // label, one value per line, unit
    ROW_CHOICE,     // label, the text of the value
    ROW_LINES_IF,   // ROW_VALUE, shown only when `condition` is supported
};

// Applied when a value is printed; the stored words stay unscaled integers.
enum value_scale {
    WHOLE,
    TENTHS,            // divided by 10.0
    TENTHS_UNLESS_APC, // divided by 10.0, the APC model's value as stored
};

struct choice {
    int value;
    const char* text;
};

// One line or block of a screen. For text, value and condition rows the label is a printf format
// with one %s, so a literal percent sign is written %%. For per-line and choice rows, label and
// unit are printed as plain text, and a single % is right there.
struct ups_row {
    row_kind kind;
    int variable;
    const char* label;
    value_scale scale;
    const char* unit;             // per-line rows
    // Must fit the scale: a WHOLE row passes an int and needs %d, the other scales pass a double
    // and need %f. A mismatch would be undefined behaviour in the variadic call.
    const char* line_format;      // per-line rows: " [%d] %4d" and the like
    const choice* choices;        // choice rows, ended by a null text
    int condition;                // ROW_LINES_IF
};

struct ups_screen_layout {
    const char* title;
    const char* after_title;
    // Number of the variable that says how many lines the per-line rows print, for example 12 on
    // the input screen.
    int line_count_variable;   // -1: no per-line rows
    const ups_row* rows;
    int row_count;
};

// This and the next four helpers fill the fields a row kind does not use, so the tables below
// state only what matters to each row.
constexpr ups_row text_row(int variable, const char* label) {
    return {ROW_TEXT, variable, label, WHOLE, nullptr, nullptr, nullptr, 0};
}

constexpr ups_row value_row(int variable, const char* label, value_scale scale = WHOLE) {
    return {ROW_VALUE, variable, label, scale, nullptr, nullptr, nullptr, 0};
}

constexpr ups_row per_line_row(int variable, const char* label, value_scale scale, const char* unit,
                               const char* line_format) {
    return {ROW_PER_LINE, variable, label, scale, unit, line_format, nullptr, 0};
}

constexpr ups_row choice_row(int variable, const char* label, const choice* choices) {
    return {ROW_CHOICE, variable, label, WHOLE, nullptr, nullptr, choices, 0};
}

// The row depends on two variables: without `condition` it vanishes altogether, and without
// `variable` it appears with NA.
constexpr ups_row lines_if_row(int variable, const char* label, int condition) {
    return {ROW_LINES_IF, variable, label, WHOLE, nullptr, nullptr, nullptr, condition};
}

// For WHOLE rows, which pass an int. The two formats after it take a double and go with the scaled
// rows.
const char whole_lines[] = " [%d] %4d";
const char tenth_lines[] = " [%d] % 3.1f";
const char frequency_lines[] = " [%d]  %3.1f";

const ups_row identity_rows[] = {
    text_row(0, " Manufacturer        : %s\r\n"),
    text_row(1, " Model               : %s\r\n"),
    text_row(2, " Serial Number       : %s\r\n"),
    text_row(3, " Software Version    : %s\r\n"),
};

// Rows print in table order. Variable 12 is shown as a row and also sets how many lines the
// per-line rows below it print.
const ups_row input_rows[] = {
    value_row(11, " Bad Lines           : %4s\r\n"),
    value_row(12, " No. of lines        : %4s\r\n"),
    per_line_row(13, " Frequency           : ", TENTHS_UNLESS_APC, " Hz\r\n", frequency_lines),
    per_line_row(14, " Voltage             : ", WHOLE, " V\r\n", whole_lines),
    per_line_row(15, " Current             : ", TENTHS_UNLESS_APC, " A\r\n", tenth_lines),
    per_line_row(16, " True Power          : ", WHOLE, " W\r\n", whole_lines),
    per_line_row(17, " Min. Voltage        : ", WHOLE, " V\r\n", whole_lines),
    per_line_row(18, " Max. Voltage        : ", WHOLE, " V\r\n", whole_lines),
};

// The closing entry is recognised by its null text, not by its 0, so a reported 0 runs to the end
// of the list and prints as unknown.
const choice output_sources[] = {{1, "other\r\n"},   {2, "none\r\n"},    {3, "normal\r\n"},  {4, "bypass\r\n"},
                                 {5, "battery\r\n"}, {6, "booster\r\n"}, {7, "reducer\r\n"}, {0, nullptr}};

const ups_row output_rows[] = {
    choice_row(19, " Output Source       : ", output_sources),
    value_row(21, " No. of lines        : %4s\r\n"),
    value_row(20, " Frequency           : %4s Hz\r\n", TENTHS_UNLESS_APC),
    per_line_row(22, " Voltage             : ", WHOLE, " V\r\n", whole_lines),
    per_line_row(23, " Current             : ", TENTHS_UNLESS_APC, " A\r\n", tenth_lines),
    per_line_row(24, " Power               : ", WHOLE, " W\r\n", whole_lines),
    per_line_row(25, " Percent load        : ", WHOLE, " %\r\n", whole_lines),
};

// Values outside 2 to 4, such as 1, print as unknown.
const choice battery_states[] = {{2, "normal\r\n"}, {3, "low\r\n"}, {4, "depleted\r\n"}, {0, nullptr}};

const ups_row battery_rows[] = {
    choice_row(5, " Battery Status              : ", battery_states),
    value_row(6, " Estimated minutes remaining : %4s minutes\r\n"),
    value_row(7, " Estimated charge remaining  : %4s %% \r\n"),
    value_row(8, " Battery voltage             : %4s V\r\n", TENTHS_UNLESS_APC),
    value_row(9, " Battery current             : %4s A\r\n", TENTHS_UNLESS_APC),
    value_row(10, " Battery temperature         : %4s C\r\n"),
};

const ups_row bypass_rows[] = {
    lines_if_row(27, " No. of lines        : %4s\r\n", 21),
    value_row(26, " Frequency           : %4s Hz\r\n", TENTHS),
    per_line_row(28, " Voltage             : ", WHOLE, " V\r\n", whole_lines),
    per_line_row(29, " Current             : ", TENTHS, " A\r\n", tenth_lines),
    per_line_row(30, " Power               : ", WHOLE, " W\r\n", whole_lines),
};

const ups_row config_rows[] = {
    value_row(44, " Input Voltage               : %4s V\r\n"),
    value_row(45, " Input Frequency             : %4s Hz\r\n", TENTHS),
    value_row(46, " Output Voltage              : %4s V\r\n"),
    value_row(47, " Output Frequency            : %4s Hz\r\n", TENTHS),
    value_row(48, " Output VA                   : %4s VA\r\n"),
    value_row(49, " Output Power                : %4s W\r\n"),
    value_row(50, " Low Battery time            : %4s minutes\r\n"),
    value_row(51, " Audible Status              : %4s\r\n"),
    value_row(52, " Low Voltage Transfer        : %4s ZTK Volt\r\n"),
    value_row(53, " High Voltage Transfer       : %4s ZTK Volt\r\n"),
    value_row(54, " Battery  Capacity           : %4s %%\r\n", TENTHS),
};

// Expands to two initialisers, the table and its row count, so the count cannot drift from the
// table.
#define ROWS(table) table, (int)(sizeof table / sizeof table[0])

// Indexed directly by ups_screen, so the order must be that of the enum. The alarm entry has no
// rows because show_ups_screen prints the alarm texts itself.
const ups_screen_layout layouts[] = {
    {"UPS Identity", "\r\n\n\n", -1, ROWS(identity_rows)},
    {"UPS Input", "\r\n\n Inputs\r\n\n", 12, ROWS(input_rows)},
    {"UPS Output", "\r\n\n\n", 21, ROWS(output_rows)},
    {"UPS Battery", "\r\n\r\n", -1, ROWS(battery_rows)},
    {"UPS Bypass", "\r\n\r\n", 27, ROWS(bypass_rows)},
    {"UPS Alarm", "\r\n\r\nActive Alarms: \r\n", -1, nullptr, 0},
    {"UPS Config", "\r\n\r\n", -1, ROWS(config_rows)},
    {"UPS Test", "", -1, nullptr, 0},
};

#undef ROWS

// The position in this table is the bit number in alarm_bits, so entries must not be reordered.
// With alarm_bits 6, bits 1 and 2 are set and the screen lists On Battery and Low Battery.
const char* const alarm_texts[] = {
    "\tBattery Bad!\r\n",          "\tOn Battery!\r\n",           "\tLow Battery!\r\n",
    "\tDepleted Battery!\r\n",     "\tTemp Bad!\r\n",             "\tInput Bad!\r\n",
    "\tOutput Bad!\r\n",           "\tOutput Overload!\r\n",      "\tOn Bypass!\r\n",
    "\tBypass Bad!\r\n",           "\tOutput Off As Requested!\r\n", "\tUps Off As Requested!\r\n",
    "\tCharger Failed!\r\n",       "\tUps Output Off!\r\n",       "\tUps System Off!\r\n",
    "\tFan Failure!\r\n",          "\tFuse Failure!\r\n",         "\tGeneral Fault!\r\n",
    "\tDiagnostic Test Failed!\r\n", "\tCommunications Lost!\r\n", "\tAwaiting Power!\r\n",
    "\tShutdown Pending!\r\n",     "\tShutdown Imminent!\r\n",    "\tTest In Progress!\r\n",
    "\tReceptacle Off!\r\n",
};

// The words of a numeric variable: one, or one per line.
const int32_t* variable_words(const ups_status& s, int variable) {
    // The result points into `s` and lives as long as it does. Numbers without a case, the string
    // variables 0 to 3 among them, give null, and callers dereference without a check; a numeric
    // row or a line count variable must therefore have a case here.
    switch (variable) {
    case 5: return &s.battery_status;
    case 6: return &s.minutes_remaining;
    case 7: return &s.charge_remaining;
    case 8: return &s.battery_voltage;
    case 9: return &s.battery_current;
    case 10: return &s.battery_temperature;
    case 11: return &s.input_bad_lines;
    case 12: return &s.input_lines;
    case 13: return s.input_frequency;
    case 14: return s.input_voltage;
    case 15: return s.input_current;
    case 16: return s.input_power;
    case 17: return s.input_min_voltage;
    case 18: return s.input_max_voltage;
    case 19: return &s.output_source;
    case 20: return &s.output_frequency;
    case 21: return &s.output_lines;
    case 22: return s.output_voltage;
    case 23: return s.output_current;
    case 24: return s.output_power;
    case 25: return s.output_load;
    case 26: return &s.bypass_frequency;
    case 27: return &s.bypass_lines;
    case 28: return s.bypass_voltage;
    case 29: return s.bypass_current;
    case 30: return s.bypass_power;
    case 31: return &s.alarm_bits;
    case 44: return &s.config_input_voltage;
    case 45: return &s.config_input_frequency;
    case 46: return &s.config_output_voltage;
    case 47: return &s.config_output_frequency;
    case 48: return &s.config_output_va;
    case 49: return &s.config_output_power;
    case 50: return &s.low_battery_minutes;
    case 51: return &s.audible_status;
    case 52: return &s.low_transfer_voltage;
    case 53: return &s.high_transfer_voltage;
    case 54: return &s.battery_capacity;
    }
    return nullptr;
}

// A string variable, NUL-ended in `text` (80 bytes) even when the area's is not.
const char* variable_text(const ups_status& s, int variable, char* text) {
// The precision limits reading to the size of the field, and snprintf limits writing to 80 bytes
// with the closing NUL included, so a longer string is cut.
#define TEXT_OF(field) snprintf(text, 80, "%.*s", (int)sizeof s.field, s.field)
    switch (variable) {
    case 0: TEXT_OF(manufacturer); break;
    case 1: TEXT_OF(model_name); break;
    case 2: TEXT_OF(serial_number); break;
    case 3: TEXT_OF(software_version); break;
    default: text[0] = '\0';
    }
#undef TEXT_OF
    return text;
}

// TENTHS divides for every model. TENTHS_UNLESS_APC leaves the value alone when the model is
// AUX_APC_SMARTUPS.
bool divided(const ups_status& s, value_scale scale) {
    return scale == TENTHS || (scale == TENTHS_UNLESS_APC && s.model != AUX_APC_SMARTUPS);
}

// A stored 501 becomes 50.1 when divided and 501.0 when not. The result is a double either way, so
// one %f format serves both.
double scaled(const ups_status& s, value_scale scale, int32_t value) {
    return divided(s, scale) ? value / 10.0 : (double)value;
}

// The lines to show: the count the UPS reported, at most the lines stored.
int line_count(const ups_status& s, int variable) {
    // Screens without per-line rows pass -1, for which variable_words would return null.
    if (variable < 0)
        return 0;
    // The count comes from the device, so it is brought into the range 0 to UPS_LINES before it
    // bounds the loop over the stored words: -3 gives 0, and anything above UPS_LINES gives
    // UPS_LINES.
    int32_t count = *variable_words(s, variable);
    if (count < 0)
        return 0;
    return count > UPS_LINES ? UPS_LINES : count;
}

void show_row(const ups_status& s, const ups_row& row, int lines) {
    // An unsupported variable still keeps its row, with NA in place of the value.
    bool supported = ups_var_supported(s, row.variable);
    switch (row.kind) {
    case ROW_TEXT: {
        char text[80];
        print_out(row.label, supported ? variable_text(s, row.variable, text) : "NA");
        return;
    }
    // The condition decides whether the row exists; after that it is an ordinary value row.
    case ROW_LINES_IF:
        if (!ups_var_supported(s, row.condition))
            return;
        [[fallthrough]];
    case ROW_VALUE: {
        // The short text holds any 32-bit value.
        char text[16] = "NA";
        // Read before `supported` is consulted, so the variable must have a case in variable_words
        // even if the device does not offer it.
        int32_t value = *variable_words(s, row.variable);
        // The number becomes text first so that a value and NA fit the same %4s in the label. The
        // longest result, -2147483648.0, takes 13 characters and the NUL, within the 16 bytes.
        if (supported && row.scale == WHOLE)
            snprintf(text, sizeof text, "%d", value);
        else if (supported)
            snprintf(text, sizeof text, "%2.1f", scaled(s, row.scale, value));
        print_out(row.label, text);
        return;
    }
    case ROW_PER_LINE: {
        print_out("%s", row.label);
        // NA brings its own line end, because the unit that otherwise closes the line is skipped.
        if (!supported) {
            print_out("%s\r\n", "NA");
            return;
        }
        const int32_t* words = variable_words(s, row.variable);
        // All values go on one output line, counted from 0, and the unit follows once at the end:
        // voltages 230 and 231 give [0] 230 [1] 231 V. With no lines, just label and unit appear.
        for (int line = 0; line < lines; line++) {
            if (row.scale == WHOLE)
                print_out(row.line_format, line, words[line]);
            else
                print_out(row.line_format, line, scaled(s, row.scale, words[line]));
        }
        print_out("%s", row.unit);
        return;
    }
    case ROW_CHOICE: {
        print_out("%s", row.label);
        if (!supported) {
            print_out("NA\r\n");
            return;
        }
        int32_t value = *variable_words(s, row.variable);
        // The first match ends the row; each text carries its own line end.
        for (const choice* option = row.choices; option->text; option++) {
            if (option->value == value) {
                print_out("%s", option->text);
                return;
            }
        }
        print_out("unknown\r\n");
        return;
    }
    }
}

}  // namespace

// A variable counts as supported when its query_table entry has a command. The range is tested
// first, so a number outside the table is never used as an index.
bool ups_var_supported(const ups_status& status, int variable) {
    return variable >= 0 && variable < UPS_VARIABLE_COUNT && status.query_table[variable].command[0] != '\0';
}

void show_ups_screen(ups_status& status, ups_screen screen) {
    const ups_screen_layout& layout = layouts[screen];
    // Must come before line_count, which reads input_lines as variable 12: this model always shows
    // one input line, whatever count was stored. The change is made in the caller's struct and
    // remains there after the call.
    if (screen == UPS_INPUT && status.model == AUX_APC_SMARTUPS)
        status.input_lines = 1;
    screen_begin(layout.title);
    print_out("%s", layout.after_title);
    int lines = line_count(status, layout.line_count_variable);
    for (int i = 0; i < layout.row_count; i++)
        show_row(status, layout.rows[i], lines);
    if (screen == UPS_ALARM) {
        // Converted to unsigned so that the bit tests do not depend on the sign. Bits beyond the
        // last text are ignored, and with no bit set the heading stands alone.
        uint32_t mask = (uint32_t)status.alarm_bits;
        for (size_t bit = 0; bit < sizeof alarm_texts / sizeof alarm_texts[0]; bit++)
            if (mask & (1u << bit))
                print_out("%s", alarm_texts[bit]);
    }
    footer_quit();
}
