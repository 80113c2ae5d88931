// The UPS data block that aux polls into sysconfig (1724 bytes).
#pragma once
#include "rack/lib/shared_layout.h"

#pragma pack(push, 4)
// One query per UPS variable: the variable number and its command text.
struct ups_query_entry {
    // Should match the entry's index in its table, since the tables are indexed by variable
    // number.
    uint32_t variable;
    // Room for 11 characters and the closing zero. An empty text marks a variable the model lacks,
    // and for NetPro the "?\r" is added when the command is sent, so it doesn't belong here.
    char command[12];
};

// Variable numbers run from 0 to 58, so the table has 59 entries, although ups_query_var takes
// numbers only up to 57. Changing either constant changes the size of ups_status.
enum { UPS_VARIABLE_COUNT = 59, UPS_LINES = 3 };

// Holds the polled values first, in order of variable number, and from offset 668 on the working
// state of the poll itself. Fixed-width members and explicit filler bytes pin the layout, so a
// member can't be moved, widened or inserted without breaking the offset list below.
struct ups_status {
    // The five text fields take 33 + 65 + 66 + 33 + 35 = 232 bytes. That is a multiple of 4, so
    // battery_status follows directly, without hidden padding.
    char manufacturer[33];          // variable 0
    char model_name[65];            // 1
    char serial_number[66];         // 2
    char software_version[33];      // 3
    char identity[35];              // 4
    int32_t battery_status;         // 5
    int32_t minutes_remaining;      // 6
    int32_t charge_remaining;       // 7
    int32_t battery_voltage;        // 8
    int32_t battery_current;        // 9
    int32_t battery_temperature;    // 10
    int32_t input_bad_lines;        // 11
    int32_t input_lines;            // 12
    // Variables with one value per line use an array, indexed by the line number 0 to 2 that
    // ups_parse_reply takes. Three values of 4 bytes make each such array 12 bytes long.
    int32_t input_frequency[UPS_LINES];        // 13
    int32_t input_voltage[UPS_LINES];          // 14
    int32_t input_current[UPS_LINES];          // 15
    int32_t input_power[UPS_LINES];            // 16
    int32_t input_min_voltage[UPS_LINES];      // 17
    int32_t input_max_voltage[UPS_LINES];      // 18
    int32_t output_source;                     // 19
    int32_t output_frequency;                  // 20
    int32_t output_lines;                      // 21
    int32_t output_voltage[UPS_LINES];         // 22
    int32_t output_current[UPS_LINES];         // 23
    int32_t output_power[UPS_LINES];           // 24
    int32_t output_load[UPS_LINES];            // 25
    int32_t bypass_frequency;                  // 26
    int32_t bypass_lines;                      // 27
    int32_t bypass_voltage[UPS_LINES];         // 28
    int32_t bypass_current[UPS_LINES];         // 29
    int32_t bypass_power[UPS_LINES];           // 30
    int32_t alarm_bits;                        // 31
    int32_t alarm_value_b;                     // 32
    // Keeps alarm_value_c at 504: alarm_value_b ends at 448, and 448 + 56 = 504. A field added
    // here must shorten the filler by its own size, so one int32_t would leave 52 bytes.
    uint8_t unused_448[56];
    int32_t alarm_value_c;                     // 33
    // Fills 508 to 563, so that test_values starts at 564.
    uint8_t unused_508[56];
    // One variable per element here, unlike the per-line arrays: variable 34 is element 0 and 36
    // is element 2. control_values works the same way, with 37 as element 0.
    int32_t test_values[3];                    // 34 to 36
    int32_t control_values[6];                 // 37 to 42
    int32_t control_per_line[UPS_LINES];       // 43
    int32_t config_input_voltage;              // 44
    int32_t config_input_frequency;            // 45
    int32_t config_output_voltage;             // 46
    int32_t config_output_frequency;           // 47
    int32_t config_output_va;                  // 48
    int32_t config_output_power;               // 49
    int32_t low_battery_minutes;               // 50
    int32_t audible_status;                    // 51
    int32_t low_transfer_voltage;              // 52
    int32_t high_transfer_voltage;             // 53
    int32_t battery_capacity;                  // 54
    // Fills 656 to 667, between the last stored variable and the poll's own state.
    uint8_t unused_656[12];
    uint32_t model;                  // device id: 2 APC, 3 NetPro
    uint32_t data_flag;              // 1 once an answer arrived
    char query[10];                  // the query being sent
    char answer[80];                 // the answer being received
    // Two bytes that bring the offset from 766 to 768, a multiple of 4, for link_state.
    uint8_t unused_766[2];
    // Takes the ups_link_state values, 0 or 4, kept as a plain uint32_t.
    uint32_t link_state;
    // The variable whose answer is awaited; ups_parse_reply is given only a line number and relies
    // on this for the rest.
    int32_t polled_variable;
    // Takes the ups_answer_state values, 0 to 2.
    uint32_t answer_state;
    // The block's own copy of the model's table, filled by ups_reset_status. It must be in place
    // before ups_query_var can look up a command.
    ups_query_entry query_table[UPS_VARIABLE_COUNT];
};
#pragma pack(pop)

static_assert(sizeof(ups_query_entry) == 16, "ups_query_entry size");
// The table starts at 780 and takes 59 * 16 = 944 bytes, which gives 1724.
static_assert(sizeof(ups_status) == 1724, "ups_status size");
// Each number is the previous offset plus the previous field's size, fillers included:
// input_voltage at 276 plus 3 * 4 bytes puts input_current at 288.
SHARED_OFFSET(ups_status, manufacturer, 0);
SHARED_OFFSET(ups_status, model_name, 33);
SHARED_OFFSET(ups_status, serial_number, 98);
SHARED_OFFSET(ups_status, software_version, 164);
SHARED_OFFSET(ups_status, identity, 197);
SHARED_OFFSET(ups_status, battery_status, 232);
SHARED_OFFSET(ups_status, minutes_remaining, 236);
SHARED_OFFSET(ups_status, charge_remaining, 240);
SHARED_OFFSET(ups_status, battery_voltage, 244);
SHARED_OFFSET(ups_status, battery_current, 248);
SHARED_OFFSET(ups_status, battery_temperature, 252);
SHARED_OFFSET(ups_status, input_bad_lines, 256);
SHARED_OFFSET(ups_status, input_lines, 260);
SHARED_OFFSET(ups_status, input_frequency, 264);
SHARED_OFFSET(ups_status, input_voltage, 276);
SHARED_OFFSET(ups_status, input_current, 288);
SHARED_OFFSET(ups_status, input_power, 300);
SHARED_OFFSET(ups_status, input_min_voltage, 312);
SHARED_OFFSET(ups_status, input_max_voltage, 324);
SHARED_OFFSET(ups_status, output_source, 336);
SHARED_OFFSET(ups_status, output_frequency, 340);
SHARED_OFFSET(ups_status, output_lines, 344);
SHARED_OFFSET(ups_status, output_voltage, 348);
SHARED_OFFSET(ups_status, output_current, 360);
SHARED_OFFSET(ups_status, output_power, 372);
SHARED_OFFSET(ups_status, output_load, 384);
SHARED_OFFSET(ups_status, bypass_frequency, 396);
SHARED_OFFSET(ups_status, bypass_lines, 400);
SHARED_OFFSET(ups_status, bypass_voltage, 404);
SHARED_OFFSET(ups_status, bypass_current, 416);
SHARED_OFFSET(ups_status, bypass_power, 428);
SHARED_OFFSET(ups_status, alarm_bits, 440);
SHARED_OFFSET(ups_status, alarm_value_b, 444);
SHARED_OFFSET(ups_status, alarm_value_c, 504);
SHARED_OFFSET(ups_status, test_values, 564);
SHARED_OFFSET(ups_status, control_values, 576);
SHARED_OFFSET(ups_status, control_per_line, 600);
SHARED_OFFSET(ups_status, config_input_voltage, 612);
SHARED_OFFSET(ups_status, config_input_frequency, 616);
SHARED_OFFSET(ups_status, config_output_voltage, 620);
SHARED_OFFSET(ups_status, config_output_frequency, 624);
SHARED_OFFSET(ups_status, config_output_va, 628);
SHARED_OFFSET(ups_status, config_output_power, 632);
SHARED_OFFSET(ups_status, low_battery_minutes, 636);
SHARED_OFFSET(ups_status, audible_status, 640);
SHARED_OFFSET(ups_status, low_transfer_voltage, 644);
SHARED_OFFSET(ups_status, high_transfer_voltage, 648);
SHARED_OFFSET(ups_status, battery_capacity, 652);
SHARED_OFFSET(ups_status, model, 668);
SHARED_OFFSET(ups_status, data_flag, 672);
SHARED_OFFSET(ups_status, query, 676);
SHARED_OFFSET(ups_status, answer, 686);
SHARED_OFFSET(ups_status, link_state, 768);
SHARED_OFFSET(ups_status, polled_variable, 772);
SHARED_OFFSET(ups_status, answer_state, 776);
SHARED_OFFSET(ups_status, query_table, 780);
