// Message log .10.8: the 15 slots of the message ring in storage order.
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/mib_object.h"

namespace {

constexpr uint32_t group = 8;
// The column numbers, in the order of the columns array; the last one also serves as the column
// count.
enum { ROW = 1, CODE, TEXT, AGE, PRIORITY, ACKNOWLEDGED };
const mib_column columns[] = {
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER}, {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER},
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TEXT},    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TICKS},
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER}, {SNMP_ACCESS_READ_WRITE, SNMP_TYPE_INTEGER},
};

// The slot of .10.8.1.1.c.i, or null.
message_entry* message_cell(const snmp_object* object, const char* message, uint32_t* column, uint32_t* row) {
    mib_tail tail;
    if (!mib_read_tail(object, &tail) || tail.count < 1 || tail.id[0] != group) {
        log_console("%s", message);
        return nullptr;
    }
    if (tail.count != 5 || tail.id[1] != 1 || tail.id[2] != 1 || tail.id[3] < ROW || tail.id[3] > ACKNOWLEDGED ||
        tail.id[4] < 1 || tail.id[4] > MESSAGE_SLOTS)
        return nullptr;
    *column = tail.id[3];
    *row = tail.id[4];
    // Row 1 is slot 0 of the ring. Rows are fixed storage places, so a row's number says nothing
    // about the age of its message.
    return &status_memory->message_ring[*row - 1];
}

}  // namespace

int messages_register() {
    return mib_register_table(group, 1, columns, ACKNOWLEDGED, MESSAGE_SLOTS, messages_get, messages_set);
}

int messages_get(snmp_object* object, snmp_result* result) {
    uint32_t column = 0, row = 0;
    const message_entry* entry = message_cell(object, "No message table", &column, &row);
    if (entry == nullptr)
        return SNMP_NO_SUCH_NAME;
    switch (column) {
    case ROW: return mib_integer(result, (int32_t)row);
    case CODE: return mib_integer(result, entry->code);
    case TEXT: return mib_text(result, entry->text, sizeof entry->text);
    // The stored time stamp is turned into elapsed ticks at each request, so the age grows between
    // two gets of the same message.
    case AGE: return mib_ticks_since(result, entry->time);
    case PRIORITY: return mib_enumeration(result, entry->priority);
    default: return mib_enumeration(result, entry->acknowledged);
    }
}

int messages_set(snmp_object* object, const void* value, int) {
    uint32_t column = 0, row = 0;
    message_entry* entry = message_cell(object, "not messageTable", &column, &row);
    // All other columns are read-only, and a null entry has to be caught before the write below
    // uses it.
    if (entry == nullptr || column != ACKNOWLEDGED)
        return SNMP_NO_SUCH_NAME;
    int32_t number = mib_set_integer(value);
    return mib_locked_set(status_memory, MIB_LOCK_TRY, true, [&] {
        // A set can acknowledge a message but not take that back: 1 and any other number succeed
        // and change nothing.
        if (number == 2)
            entry->acknowledged = 1;
        return SNMP_NO_ERROR;
    });
}
