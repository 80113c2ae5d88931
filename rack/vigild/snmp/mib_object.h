// What the daemon's MIB groups share: the enterprise subtree .10 (under
// 1.3.6.1.4.1.E, E a build setting), registration of one object instance,
// the sub-identifiers of a handler's object after the subtree, the value
// conventions of gets and sets, and the area lock around a set.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "rack/snmp/koral_snmp.h"

// The enterprise number; KORAL_ENTERPRISE_NUMBER of the build. Read when the
// prefix is first used, so a test may set it before any registration.
extern uint32_t enterprise_number;

// The encoded OID 1.3.6.1.4.1.E.10 and its length in bytes.
const uint8_t* enterprise_prefix(int* length);
// "1.3.6.1.4.1.E.10" followed by `tail` (".7.1.1.1.3" or ""); false when it
// does not fit.
bool enterprise_dotted(char* buffer, size_t size, const char* tail);

// The sub-identifiers of an object after the .10 prefix: .10.g.t.1.c.i is
// {g, t, 1, c, i}.
enum { MIB_TAIL_MAX = 8 };
struct mib_tail {
    int count;
    uint32_t id[MIB_TAIL_MAX];
};
// False when the object is not under the prefix or its tail is longer
// than MIB_TAIL_MAX or badly encoded.
bool mib_read_tail(const snmp_object* object, mib_tail* tail);

// The scalar number n of .10.g.n.0 (1..count); 0 when the group does not
// hold the object, -1 when it is outside the group.
int mib_scalar_of(const snmp_object* object, uint32_t group, uint32_t count);

// insert_oid for .10 followed by `ids`; 1 registered, 0 failed.
int mib_register(const uint32_t* ids, int count, int access, int type, snmp_get_handler get,
                 snmp_set_handler set);
// The instances .10.g.t.1.c.i, for every row i = 1..rows its columns
// c = 1..column_count; access and type per column (index c - 1).
struct mib_column {
    int access;
    int type;
};
int mib_register_table(uint32_t group, uint32_t table, const mib_column* columns, int column_count,
                       int rows, snmp_get_handler get, snmp_set_handler set);
// The same for a two-index table .10.g.t.1.c.i.j, i = 1..rows, j = 1..channels.
int mib_register_table2(uint32_t group, uint32_t table, const mib_column* columns, int column_count,
                        int rows, int channels, snmp_get_handler get, snmp_set_handler set);
// Scalars .10.g.n.0, n = 1..count.
int mib_register_scalars(uint32_t group, const mib_column* columns, int count, snmp_get_handler get,
                         snmp_set_handler set);

// Get results. Texts are copied out of the shared field, never read past
// `size` bytes (another program may leave a field unterminated).
int mib_integer(snmp_result* result, int32_t value);
// An enumeration as SNMP shows it: the stored word + 1 (wrapping, as
// another program may have written any value).
int mib_enumeration(snmp_result* result, int32_t stored);
int mib_counter(snmp_result* result, uint32_t value);
// Hundredths of a second since `stamp` (whole seconds) on the daemon's clock.
int mib_ticks_since(snmp_result* result, uint32_t stamp);
int mib_text(snmp_result* result, const char* field, size_t size);
// The text with every character replaced by an asterisk.
int mib_masked_text(snmp_result* result, const char* field, size_t size);

// Longest text a set may store in a 33-byte description field.
enum { MIB_TEXT_MAX = 32 };
// A text fit for a configuration line: no byte below 0x20, no 0x7F.
bool mib_printable(const void* value, int length);
// The text rule of a description set: `error` when longer than
// MIB_TEXT_MAX or not printable, else 0.
int mib_check_text(const void* value, int length, int error);
// Stores a checked text and its terminating zero.
void mib_store_text(char* field, const void* value, int length);

// The integer a set handler receives.
int32_t mib_set_integer(const void* value);

// How a set takes the area lock: lock_try up to 10 times in a row, or
// lock_get with 5 attempts.
enum mib_lock_mode { MIB_LOCK_TRY = 0, MIB_LOCK_GET = 1 };
bool mib_take_lock(void* area, mib_lock_mode mode);
// Releases the lock a set took and gives its answer: `status`, or genErr
// when the lock word no longer held our id (then "Can't release lock" on
// the console when `report`; the change stays written).
int mib_release_lock(void* area, bool report, int status);

// A set under the area's lock: genErr when the lock cannot be had, else
// change()'s status after the release.
template <typename Change>
int mib_locked_set(void* area, mib_lock_mode mode, bool report, Change change) {
    if (!mib_take_lock(area, mode))
        return SNMP_GEN_ERR;
    int status = change();
    return mib_release_lock(area, report, status);
}
