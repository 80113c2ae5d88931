// Temperature .10.4, humidity .10.5 and mains .10.6: one table each of
// row number, description and value.
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/mib_object.h"

namespace {

// The values are the column sub-identifiers; VALUE, the last, also serves as column count and
// upper limit.
enum { ROW = 1, DESCRIPTION, VALUE };
const mib_column columns[] = {
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER},
    {SNMP_ACCESS_READ_WRITE, SNMP_TYPE_TEXT},
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER},
};

// What differs between the three groups, so that one register, get and set routine serves them
// all. The two accessors take a row index from 0 and look up config_memory at each call, so the
// area need not be attached when these constants are initialised.
struct sensor_group {
    uint32_t group;
    int rows;
    const char* get_message;   // console text for an object outside the group
    const char* set_message;
    int text_error;            // answer to a description that breaks the text rule
    char* (*description)(int row);
    int32_t (*value)(int row);
};

const sensor_group temperature = {
    4, TEMPERATURE_COUNT, "Not temperature tree", "Not temp group", SNMP_GEN_ERR,
    [](int i) { return config_memory->temperatures[i].description; },
    [](int i) { return config_memory->temperatures[i].value; },
};
// The one group of the three that answers a bad description with badValue instead of genErr.
const sensor_group humidity = {
    5, HUMIDITY_COUNT, "No humidity table", "Not humid group", SNMP_BAD_VALUE,
    [](int i) { return config_memory->humidities[i].description; },
    [](int i) { return config_memory->humidities[i].value; },
};
// The value column of a mains row is its voltage.
const sensor_group mains = {
    6, MAINS_CHANNELS, "No part of mains tree", "not part of mains tree", SNMP_GEN_ERR,
    [](int i) { return config_memory->mains[i].description; },
    [](int i) { return config_memory->mains[i].voltage; },
};

// The row index (0 up) and column of .10.g.1.1.c.i, or -1.
int sensor_cell(const sensor_group& g, const snmp_object* object, const char* message, uint32_t* column) {
    mib_tail tail;
    // Only an object outside the group is logged; an unknown instance inside it fails silently
    // below.
    if (!mib_read_tail(object, &tail) || tail.count < 1 || tail.id[0] != g.group) {
        log_console("%s", message);
        return -1;
    }
    // The count comes first to protect the reads of the later sub-identifiers. For humidity,
    // .10.5.1.1.3.1 passes as column 3 and gives row index 0.
    if (tail.count != 5 || tail.id[1] != 1 || tail.id[2] != 1 || tail.id[3] < ROW || tail.id[3] > VALUE ||
        tail.id[4] < 1 || tail.id[4] > (uint32_t)g.rows)
        return -1;
    *column = tail.id[3];
    return (int)tail.id[4] - 1;
}

int sensor_register(const sensor_group& g, snmp_get_handler get, snmp_set_handler set) {
    return mib_register_table(g.group, 1, columns, VALUE, g.rows, get, set);
}

// A negative row covers both kinds of refusal from sensor_cell, and `column` is set only when the
// row is valid.
int sensor_get(const sensor_group& g, snmp_object* object, snmp_result* result) {
    uint32_t column = 0;
    int row = sensor_cell(g, object, g.get_message, &column);
    if (row < 0)
        return SNMP_NO_SUCH_NAME;
    switch (column) {
    case ROW: return mib_integer(result, row + 1);
    // The size is spelled out because the accessor returns a plain pointer, whose sizeof would not
    // be the field's length.
    case DESCRIPTION: return mib_text(result, g.description(row), DESCRIPTION_LEN + 1);
    default: return mib_integer(result, g.value(row));
    }
}

int sensor_set(const sensor_group& g, snmp_object* object, const void* value, int length) {
    uint32_t column = 0;
    int row = sensor_cell(g, object, g.set_message, &column);
    // Row number and value are read-only and get the same answer as an object that does not exist.
    if (row < 0 || column != DESCRIPTION)
        return SNMP_NO_SUCH_NAME;
    // Checked before locking; the error code is the group's own.
    if (int error = mib_check_text(value, length, g.text_error))
        return error;
    // Passing true makes a lost lock show on the console, which the input and output sets do not
    // ask for.
    return mib_locked_set(config_memory, MIB_LOCK_TRY, true, [&] {
        mib_store_text(g.description(row), value, length);
        return SNMP_NO_ERROR;
    });
}

}  // namespace

// The handler types have no parameter for a sensor_group, so each group needs its own named get
// and set that supply the constant.
int temperature_register() { return sensor_register(temperature, temperature_get, temperature_set); }
int humidity_register() { return sensor_register(humidity, humidity_get, humidity_set); }
int mains_register() { return sensor_register(mains, mains_get, mains_set); }

int temperature_get(snmp_object* object, snmp_result* result) { return sensor_get(temperature, object, result); }
int humidity_get(snmp_object* object, snmp_result* result) { return sensor_get(humidity, object, result); }
int mains_get(snmp_object* object, snmp_result* result) { return sensor_get(mains, object, result); }

// The same binding for sets; the group constant also picks the console message and the text error.
int temperature_set(snmp_object* object, const void* value, int length) {
    return sensor_set(temperature, object, value, length);
}
int humidity_set(snmp_object* object, const void* value, int length) {
    return sensor_set(humidity, object, value, length);
}
int mains_set(snmp_object* object, const void* value, int length) {
    return sensor_set(mains, object, value, length);
}
