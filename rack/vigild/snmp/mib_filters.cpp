// Filters group .10.7: table 1, the filters' own settings, results and
// confirmation (.10.7.1.1.c.n); tables 2 to 8, their terms per channel
// (.10.7.t.1.c.n.m). Every setting is a word of the filter's record.
#include <limits.h>
#include <stddef.h>

#include "rack/lib/shared_areas.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/mib_object.h"

namespace {

constexpr uint32_t group = 7;
constexpr mib_column ro_int = {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER};
constexpr mib_column rw_int = {SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER};
constexpr mib_column rw_text = {SNMP_ACCESS_READ_WRITE, SNMP_TYPE_TEXT};

// One word of filter_entry: at `offset`, plus the channel for the term
// tables. SNMP shows stored + shift; a set accepts SNMP values low..high.
// An enumeration's get fails when the stored value is outside the range.
struct filter_word {
    size_t offset;
    int32_t low, high;
    int32_t shift;
    bool enumeration;
};

// Stored values count from 0 and SNMP values from 1. With three values, stored 0, 1 and 2 are
// shown as 1, 2 and 3, and a set of 3 stores 2.
constexpr filter_word enumeration(size_t offset, int32_t values) { return {offset, 1, values, 1, true}; }
// Shown and stored alike. The limits apply to sets only; a get returns whatever the record holds.
constexpr filter_word number(size_t offset, int32_t low, int32_t high) { return {offset, low, high, 0, false}; }

// ---- table 1 ----------------------------------------------------------------

enum { F_INDEX = 1, F_DESCRIPTION, F_RESULT, F_LAST_WORD = 10, F_WAITING = 11 };
const mib_column filter_columns[F_WAITING] = {ro_int, rw_text, rw_int, rw_int, rw_int, rw_int,
                                              rw_int, rw_int, rw_int, rw_int, rw_int};
// Columns 4 to 10.
const filter_word filter_words[] = {
    enumeration(offsetof(filter_entry, effect), 3),       enumeration(offsetof(filter_entry, trap), 3),
    enumeration(offsetof(filter_entry, led), 2),          enumeration(offsetof(filter_entry, buzzer), 2),
    enumeration(offsetof(filter_entry, priority), 3),     enumeration(offsetof(filter_entry, confirmation), 2),
    number(offsetof(filter_entry, reactivation), 0, INT32_MAX),
};
constexpr uint32_t first_word_column = 4;

// ---- tables 2 to 8 ----------------------------------------------------------

enum { T_FILTER = 1, T_CHANNEL, T_FIRST_WORD = 3, T_COLUMNS_MAX = 7 };
// Shared by all the term tables; a table with three columns registers only the first three
// entries.
const mib_column term_columns[T_COLUMNS_MAX] = {ro_int, ro_int, rw_int, rw_int, rw_int, rw_int, rw_int};

// Describes one term table completely, so locate and filters_register need no code per table. Each
// word names the start of a per-channel array in filter_entry.
struct term_table {
    int channels;
    int first_channel;   // index of channel 1 in the record's arrays
    int columns;
    filter_word words[T_COLUMNS_MAX - T_FIRST_WORD + 1];   // columns 3 to 7
};

#define EFFECT_ONLY(field) {enumeration(offsetof(filter_entry, field), 3)}
// Builds columns 3 to 7 from the common field prefix: effect, threshold A, mode A, threshold B,
// mode B. The limits apply to both thresholds.
#define THRESHOLDS(prefix, low, high)                                                         \
    {enumeration(offsetof(filter_entry, prefix##_effect), 3),                                  \
     number(offsetof(filter_entry, prefix##_thres_a), low, high),                              \
     enumeration(offsetof(filter_entry, prefix##_mode_a), 3),                                  \
     number(offsetof(filter_entry, prefix##_thres_b), low, high),                              \
     enumeration(offsetof(filter_entry, prefix##_mode_b), 3)}

// Entry 0 is table 2. The first three entries are windows on the same input_effect array,
// separated by first_channel: table 3, channel 2 is element 8 + 1 = 9.
const term_table term_tables[] = {
    {8, 0, 3, EFFECT_ONLY(input_effect)},    // 2: digital inputs, lines 0-7
    {4, 8, 3, EFFECT_ONLY(input_effect)},    // 3: alert inputs, lines 8-11
    {2, 12, 3, EFFECT_ONLY(input_effect)},   // 4: UPS inputs, lines 12-13
    {TEMPERATURE_COUNT, 0, 7, THRESHOLDS(temperature, 0, 65)},
    {HUMIDITY_COUNT, 0, 7, THRESHOLDS(humidity, 0, 96)},
    {MAINS_CHANNELS, 0, 7, THRESHOLDS(mains, 50, 250)},
    {FEEDBACK_CHANNELS, 0, 7,
     {{offsetof(filter_entry, feedback_filter), 0, FILTER_COUNT, 1, true},
      number(offsetof(filter_entry, feedback_delay), 0, INT32_MAX),
      enumeration(offsetof(filter_entry, feedback_condition), 2),
      number(offsetof(filter_entry, feedback_hold), 0, INT32_MAX),
      enumeration(offsetof(filter_entry, feedback_effect), 3)}},
};
constexpr uint32_t first_term_table = 2;
// Follows the array: seven entries starting at table 2 make table 8 the last.
constexpr uint32_t last_term_table = first_term_table + sizeof term_tables / sizeof term_tables[0] - 1;

// The object as the group sees it.
struct filter_cell {
    filter_entry* filter;
    int index;                  // filter n - 1
    uint32_t table, column;
    uint32_t channel;           // m, term tables only
    const filter_word* word;    // null for the columns that are no word
    int32_t* stored;
};

// Turns an OID into a pointer to the record's word, for get and set alike. The tail is group,
// table, 1, column, filter and, for tables 2 to 8 only, channel. When it returns false the cell
// may be partly filled and must not be used.
bool locate(const snmp_object* object, filter_cell* cell) {
    mib_tail tail;
    // The count is tested before any id is read, and the filter number before it becomes an index.
    if (!mib_read_tail(object, &tail) || tail.count < 5 || tail.id[0] != group || tail.id[2] != 1 ||
        tail.id[4] < 1 || tail.id[4] > FILTER_COUNT)
        return false;
    *cell = filter_cell{};
    cell->table = tail.id[1];
    cell->column = tail.id[3];
    cell->index = (int)tail.id[4] - 1;
    cell->filter = &config_memory->filters[cell->index];
    char* record = reinterpret_cast<char*>(cell->filter);
    if (cell->table == 1) {
        if (tail.count != 5 || cell->column < F_INDEX || cell->column > F_WAITING)
            return false;
        // Index, description, result and waiting leave word and stored null, which is how the
        // handlers recognise them.
        if (cell->column >= first_word_column && cell->column <= F_LAST_WORD) {
            cell->word = &filter_words[cell->column - first_word_column];
            cell->stored = reinterpret_cast<int32_t*>(record + cell->word->offset);
        }
        return true;
    }
    if (cell->table < first_term_table || cell->table > last_term_table || tail.count != 6)
        return false;
    const term_table& table = term_tables[cell->table - first_term_table];
    cell->channel = tail.id[5];
    // Column and channel are checked against this table's own sizes, since the tables differ in
    // both.
    if (cell->column < T_FILTER || cell->column > (uint32_t)table.columns || cell->channel < 1 ||
        cell->channel > (uint32_t)table.channels)
        return false;
    if (cell->column >= T_FIRST_WORD) {
        cell->word = &table.words[cell->column - T_FIRST_WORD];
        // The pointer arithmetic counts in int32_t, so every field named in term_tables must be an
        // array of 32-bit words.
        cell->stored = reinterpret_cast<int32_t*>(record + cell->word->offset) + table.first_channel +
                       (cell->channel - 1);
    }
    return true;
}

}  // namespace

// Stops at the first refusal, leaving the objects inserted until then registered.
int filters_register() {
    if (!mib_register_table(group, 1, filter_columns, F_WAITING, FILTER_COUNT, filters_get, filters_set))
        return 0;
    for (uint32_t t = first_term_table; t <= last_term_table; t++) {
        const term_table& table = term_tables[t - first_term_table];
        if (!mib_register_table2(group, t, term_columns, table.columns, FILTER_COUNT, table.channels, filters_get,
                                 filters_set))
            return 0;
    }
    return 1;
}

int filters_get(snmp_object* object, snmp_result* result) {
    filter_cell cell;
    if (!locate(object, &cell))
        return SNMP_NO_SUCH_NAME;
    if (cell.word != nullptr) {
        // The addition is done unsigned so that an extreme stored value wraps instead of
        // overflowing a signed integer.
        int32_t value = (int32_t)((uint32_t)*cell.stored + (uint32_t)cell.word->shift);
        // A corrupt or unset enumeration is reported as an error rather than shown as a value the
        // MIB doesn't define.
        if (cell.word->enumeration && (value < cell.word->low || value > cell.word->high))
            return SNMP_GEN_ERR;
        return mib_integer(result, value);
    }
    // Without a word, a term table's column can only be the filter or the channel number, both
    // taken from the OID.
    if (cell.table != 1)
        return mib_integer(result, cell.column == T_FILTER ? cell.index + 1 : (int32_t)cell.channel);
    switch (cell.column) {
    case F_INDEX: return mib_integer(result, cell.index + 1);
    case F_DESCRIPTION: return mib_text(result, cell.filter->description, sizeof cell.filter->description);
    case F_RESULT: return mib_enumeration(result, status_memory->filter_result[cell.index]);
    // Waiting is derived from the daemon's status: 2 while a saved effect is held for the filter,
    // else 1. It is not the confirm_request that a set of this column writes.
    default: return mib_integer(result, status_memory->saved_effect[cell.index] != 0 ? 2 : 1);
    }
}

int filters_set(snmp_object* object, const void* value, int length) {
    filter_cell cell;
    if (!locate(object, &cell))
        return SNMP_NO_SUCH_NAME;
    // Text has to be handled before mib_set_integer, which would read the bytes as a number.
    if (cell.table == 1 && cell.column == F_DESCRIPTION) {
        if (int error = mib_check_text(value, length, SNMP_GEN_ERR))
            return error;
        return mib_locked_set(config_memory, MIB_LOCK_TRY, false, [&] {
            mib_store_text(cell.filter->description, value, length);
            return SNMP_NO_ERROR;
        });
    }
    int32_t number = mib_set_integer(value);
    if (cell.table == 1 && cell.column == F_WAITING) {
        if (number != 1 && number != 2)
            return SNMP_GEN_ERR;
        return mib_locked_set(config_memory, MIB_LOCK_TRY, false, [&] {
            // SNMP 1 or 2 becomes 0 or 1. Only the request is left here; saved_effect, which the
            // get reads, isn't touched.
            cell.filter->confirm_request = number - 1;
            return SNMP_NO_ERROR;
        });
    }
    // The index, result and channel-number columns end here: they have no word to write.
    if (cell.word == nullptr)
        return SNMP_NO_SUCH_NAME;
    // Checked in SNMP terms, before the shift and before locking, so a refused value never takes
    // the lock.
    if (number < cell.word->low || number > cell.word->high)
        return SNMP_GEN_ERR;
    return mib_locked_set(config_memory, MIB_LOCK_TRY, false, [&] {
        *cell.stored = number - cell.word->shift;
        return SNMP_NO_ERROR;
    });
}
