// Users .10.9: the 12 user records, read-only, card keys masked.
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/mib_object.h"

namespace {

constexpr uint32_t group = 9;
// ACCESS_MARK comes last and is passed as the column count when the table is registered.
enum { ROW = 1, NAME, WRITE_RIGHT, KEY, ACCESS_MARK };
const mib_column columns[] = {
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER}, {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TEXT},
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER}, {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_TEXT},
    {SNMP_ACCESS_READ_ONLY, SNMP_TYPE_INTEGER},
};

}  // namespace

// No set handler is given, in keeping with the read-only access of every column.
int users_register() { return mib_register_table(group, 1, columns, ACCESS_MARK, MAX_USERS, users_get, nullptr); }

int users_get(snmp_object* object, snmp_result* result) {
    mib_tail tail;
    // Wrong groups are logged; bad rows or tables within group 9 are not.
    if (!mib_read_tail(object, &tail) || tail.count < 1 || tail.id[0] != group) {
        log_console("No user table");
        return SNMP_NO_SUCH_NAME;
    }
    // The column is not tested here; the switch below refuses unknown ones through its default.
    if (tail.count != 5 || tail.id[1] != 1 || tail.id[2] != 1 || tail.id[4] < 1 || tail.id[4] > MAX_USERS)
        return SNMP_NO_SUCH_NAME;
    // Kept from 1 as SNMP shows it, so both array accesses below subtract one.
    int row = (int)tail.id[4];
    const user_entry& user = config_memory->users[row - 1];
    switch (tail.id[3]) {
    case ROW: return mib_integer(result, row);
    case NAME: return mib_text(result, user.name, sizeof user.name);
    case WRITE_RIGHT: return mib_enumeration(result, user.write_right);
    case KEY: return mib_masked_text(result, user.key, sizeof user.key);
    // The mark is held in the reader record, not in the user's own, in an array that runs parallel
    // to the users.
    case ACCESS_MARK: return mib_enumeration(result, (int32_t)config_memory->reader.access_mark[row - 1]);
    default: return SNMP_NO_SUCH_NAME;
    }
}
