// Inputs group .10.2 (digital, alert and UPS inputs) and outputs group
// .10.3 (the relays and their filter selection).
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/mib_object.h"

namespace {

// Access and type pairs shared by the input and output column lists below.
constexpr mib_column ro_int = {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER};
constexpr mib_column rw_int = {SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER};
constexpr mib_column rw_text = {SNMP_ACCESS_READ_WRITE, SNMP_TYPE_TEXT};
constexpr mib_column ro_ticks = {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TICKS};
constexpr mib_column ro_counter = {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_COUNTER};

// ---- inputs -----------------------------------------------------------------

constexpr uint32_t inputs_group = 2;
// Numbering from 1 makes each enumerator equal to the sub-identifier c of its column. IN_RESET has
// to stay last, because tables without a reset request simply end one column earlier.
enum { IN_ROW = 1, IN_DESCRIPTION, IN_STATE, IN_CHANGED, IN_CHANGES, IN_RESET };
// One list serves all three input tables: each registers its first `columns` entries, so a count
// of 5 drops the reset column.
const mib_column input_columns[] = {ro_int, rw_text, ro_int, ro_ticks, ro_counter, rw_int};

// Maps one SNMP table onto a run of config_memory->inputs: row i is the record first_line + i - 1,
// and `columns` is the highest column the table has.
struct input_table {
    int first_line;
    int rows;
    int columns;
};
// Tables 1 to 3: digital inputs (lines 0-7), alert inputs (8-11, with
// their reset request), UPS inputs (12-13).
const input_table input_tables[] = {{0, 8, 5}, {8, 4, 6}, {12, 2, 5}};
constexpr uint32_t input_table_count = sizeof input_tables / sizeof input_tables[0];

// The input record and column of .10.2.t.1.c.i, or null (after `message`,
// when given, for an object outside the group).
input_record* input_cell(const snmp_object* object, const char* message, uint32_t* column, uint32_t* row) {
    mib_tail tail;
    // The message belongs to a wrong group alone; a bad table, column or row inside group 2 gives
    // null without console output.
    if (!mib_read_tail(object, &tail) || tail.count < 1 || tail.id[0] != inputs_group) {
        if (message)
            log_console("%s", message);
        return nullptr;
    }
    // The count is tested first, so the later sub-identifiers are read only when all five are
    // present.
    if (tail.count != 5 || tail.id[1] < 1 || tail.id[1] > input_table_count || tail.id[2] != 1)
        return nullptr;
    const input_table& table = input_tables[tail.id[1] - 1];
    *column = tail.id[3];
    *row = tail.id[4];
    // The limits are those of the chosen table, which is why IN_RESET gets through for table 2 and
    // nowhere else. Both outputs are already written when this fails, so callers must test the
    // pointer before using them.
    if (*column < 1 || *column > (uint32_t)table.columns || *row < 1 || *row > (uint32_t)table.rows)
        return nullptr;
    // For .10.2.2.1.3.4 the table entry is {8, 4, 6}, so row 4 gives index 8 + 4 - 1 = 11, the
    // last alert input.
    return &config_memory->inputs[table.first_line + *row - 1];
}

// ---- outputs ----------------------------------------------------------------

constexpr uint32_t outputs_group = 3;
// OUT_RELAY is also the column count for registration and the upper limit in output_cell, so a new
// column goes after it and both uses must follow.
enum { OUT_ROW = 1, OUT_DESCRIPTION, OUT_EFFECT, OUT_STAMP, OUT_SWITCHES, OUT_LOGIC, OUT_RELAY };
const mib_column output_columns[] = {ro_int, rw_text, rw_int, ro_ticks, ro_counter, rw_int, ro_int};
enum { SEL_OUTPUT = 1, SEL_FILTER, SEL_SELECTED };
const mib_column selection_columns[] = {ro_int, ro_int, rw_int};
// Sets carry 1 to 4 and the record stores 0 to 3; the same shift by one applies to the logic
// values.
constexpr int effect_values = 4;   // OFF, ON, THRU, INVERT
constexpr int logic_values = 2;    // AND, OR

// .10.3.1.1.c.k (filter 0) or .10.3.2.1.c.k.f: the output index k - 1 and
// the column; false when the group does not hold the object.
bool output_cell(const snmp_object* object, uint32_t* table, uint32_t* column, int* output, int* filter) {
    mib_tail tail;
    if (!mib_read_tail(object, &tail) || tail.count < 5 || tail.id[0] != outputs_group || tail.id[2] != 1)
        return false;
    *table = tail.id[1];
    *column = tail.id[3];
    // Compared while still unsigned, so a huge sub-identifier is refused before the cast to int.
    uint32_t k = tail.id[4];
    if (k < 1 || k > OUTPUT_COUNT)
        return false;
    *output = (int)k - 1;
    // `filter` is left untouched for table 1; the callers start it at 0.
    if (*table == 1)
        return tail.count == 5 && *column >= 1 && *column <= OUT_RELAY;
    // The test for six sub-identifiers stands before the read of id[5], which a five-part object
    // would not have filled.
    if (*table != 2 || tail.count != 6 || *column < 1 || *column > SEL_SELECTED || tail.id[5] < 1 ||
        tail.id[5] > FILTER_COUNT)
        return false;
    *filter = (int)tail.id[5] - 1;
    return true;
}

}  // namespace

// Stops at the first table that fails; tables registered before it are not taken back here.
int inputs_register() {
    for (uint32_t t = 1; t <= input_table_count; t++) {
        const input_table& table = input_tables[t - 1];
        if (!mib_register_table(inputs_group, t, input_columns, table.columns, table.rows, inputs_get, inputs_set))
            return 0;
    }
    return 1;
}

int inputs_get(snmp_object* object, snmp_result* result) {
    uint32_t column = 0, row = 0;
    const input_record* input = input_cell(object, "No input group", &column, &row);
    if (input == nullptr)
        return SNMP_NO_SUCH_NAME;
    switch (column) {
    case IN_ROW: return mib_integer(result, (int32_t)row);
    case IN_DESCRIPTION: return mib_text(result, input->description, sizeof input->description);
    case IN_STATE: return mib_enumeration(result, input->state);
    case IN_CHANGED: return mib_ticks_since(result, input->change_time);
    case IN_CHANGES: return mib_counter(result, (uint32_t)input->change_count);
    // input_cell has bounded the column, so this case is the reset request of an alert input.
    default: return mib_enumeration(result, input->alert_reset_request);
    }
}

// Passes no message to input_cell, so a set outside the group is refused without the console line
// a get would write.
int inputs_set(snmp_object* object, const void* value, int length) {
    uint32_t column = 0, row = 0;
    input_record* input = input_cell(object, nullptr, &column, &row);
    if (input == nullptr || (column != IN_DESCRIPTION && column != IN_RESET))
        return SNMP_NO_SUCH_NAME;
    if (column == IN_DESCRIPTION) {
        // The text is checked before the lock is taken, so a refused one neither waits for the
        // area nor changes it.
        if (int error = mib_check_text(value, length, SNMP_GEN_ERR))
            return error;
    }
    return mib_locked_set(config_memory, MIB_LOCK_TRY, false, [&] {
        // An integer other than 1 is answered with no error and changes nothing, so a set can
        // raise the request but not withdraw it. The stored 1 reads back as 2, since gets add one.
        if (column == IN_DESCRIPTION)
            mib_store_text(input->description, value, length);
        else if (mib_set_integer(value) == 1)
            input->alert_reset_request = 1;
        return SNMP_NO_ERROR;
    });
}

int outputs_register() {
    if (!mib_register_table(outputs_group, 1, output_columns, OUT_RELAY, OUTPUT_COUNT, outputs_get, outputs_set))
        return 0;
    // Every output gets FILTER_COUNT instances per column, with the filter number as the second
    // index. Table 1 stays registered when this call fails.
    return mib_register_table2(outputs_group, 2, selection_columns, SEL_SELECTED, OUTPUT_COUNT, FILTER_COUNT,
                               outputs_get, outputs_set);
}

int outputs_get(snmp_object* object, snmp_result* result) {
    uint32_t table = 0, column = 0;
    int k = 0, f = 0;
    if (!output_cell(object, &table, &column, &k, &f))
        return SNMP_NO_SUCH_NAME;
    // output_cell has already turned k and f into indexes from 0; the number columns add the one
    // back.
    const output_record& output = config_memory->outputs[k];
    if (table == 2) {
        switch (column) {
        case SEL_OUTPUT: return mib_integer(result, k + 1);
        case SEL_FILTER: return mib_integer(result, f + 1);
        default: return mib_enumeration(result, output.filter[f]);
        }
    }
    switch (column) {
    case OUT_ROW: return mib_integer(result, k + 1);
    case OUT_DESCRIPTION: return mib_text(result, output.description, sizeof output.description);
    case OUT_EFFECT: return mib_enumeration(result, output.effect);
    case OUT_STAMP: return mib_ticks_since(result, output.time_stamp);
    case OUT_SWITCHES: return mib_counter(result, output.switch_count);
    case OUT_LOGIC: return mib_enumeration(result, output.logic);
    // The relay's actual state comes from the status area, unlike the other columns, which are
    // read from the configuration record.
    default: return mib_enumeration(result, status_memory->output_state[k]);
    }
}

int outputs_set(snmp_object* object, const void* value, int length) {
    uint32_t table = 0, column = 0;
    int k = 0, f = 0;
    if (!output_cell(object, &table, &column, &k, &f))
        return SNMP_NO_SUCH_NAME;
    output_record& output = config_memory->outputs[k];
    int32_t number = mib_set_integer(value);
    if (table == 2) {
        // The output and filter number columns are read-only, so a set on them is answered as if
        // the object did not exist.
        if (column != SEL_SELECTED)
            return SNMP_NO_SUCH_NAME;
        // Unlike effect and logic below, a selection outside 1 and 2 is refused with badValue.
        // Accepted values are stored as 0 and 1.
        if (number != 1 && number != 2)
            return SNMP_BAD_VALUE;
        return mib_locked_set(config_memory, MIB_LOCK_GET, false, [&] {
            output.filter[f] = number - 1;
            return SNMP_NO_ERROR;
        });
    }
    switch (column) {
    case OUT_DESCRIPTION:
        if (int error = mib_check_text(value, length, SNMP_GEN_ERR))
            return error;
        // Descriptions and filter selections take the lock with lock_get, effect and logic with
        // lock_try.
        return mib_locked_set(config_memory, MIB_LOCK_GET, false, [&] {
            mib_store_text(output.description, value, length);
            return SNMP_NO_ERROR;
        });
    case OUT_EFFECT:
    case OUT_LOGIC:
        // Values outside the enumeration are accepted and change nothing.
        return mib_locked_set(config_memory, MIB_LOCK_TRY, false, [&] {
            // A set of 3 stores 2, THRU; a set of 5 fails the range test and leaves the old
            // effect. The test comes before the subtraction, so no other number reaches the
            // record.
            if (column == OUT_EFFECT && number >= 1 && number <= effect_values)
                output.effect = number - 1;
            if (column == OUT_LOGIC && number >= 1 && number <= logic_values)
                output.logic = number - 1;
            return SNMP_NO_ERROR;
        });
    // Row, time stamp, switch count and relay state end here, as they cannot be set.
    default: return SNMP_NO_SUCH_NAME;
    }
}
