/*
 * Gives the MIB groups their common tools: building and registering OIDs, splitting a requested
 * OID back into numbers, filling results and checking or storing set values. Registration appends
 * BER-coded numbers to the enterprise prefix, and mib_read_tail reverses exactly that for the get
 * and set handlers. Text and tick results point to static buffers here, so each one lasts only
 * until the next result of its kind. The lock functions bracket writes to the shared areas.
 */
#include "rack/vigild/snmp/mib_object.h"

#include <stdio.h>
#include <string.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"
#include "rack/lib/rack_clock.h"

#ifndef KORAL_ENTERPRISE_NUMBER
#define KORAL_ENTERPRISE_NUMBER 32473
#endif

uint32_t enterprise_number = KORAL_ENTERPRISE_NUMBER;

namespace {

constexpr int try_attempts = 10;
constexpr int get_attempts = 5;
// The longest text a get returns: the version line of the general group.
constexpr size_t text_result_max = 80;
// Bytes of one sub-identifier in BER: 32 bits in 7-bit groups.
constexpr int subid_bytes_max = 5;

struct prefix {
    uint8_t bytes[SNMP_OID_MAX_BYTES];
    int length;
};

// Encoded once, at first use, and kept: enterprise_number must have its final value before then.
// If the encoding fails the length isn't positive, and registration and tail reading then refuse
// everything.
const prefix& the_prefix() {
    static prefix encoded = [] {
        prefix p{};
        char dotted[64];
        if (enterprise_dotted(dotted, sizeof dotted, ""))
            p.length = snmp_str2oid(p.bytes, dotted);
        return p;
    }();
    return encoded;
}

// Appends one sub-identifier in BER form; false when it does not fit.
bool encode_subid(uint8_t* bytes, int& length, uint32_t id) {
    uint8_t groups[subid_bytes_max];
    int count = 0;
    // A do loop, so that an id of 0 still yields one byte.
    do {
        groups[count++] = (uint8_t)(id & 0x7F);
        id >>= 7;
    } while (id != 0);
    // Tested before the first byte is written, so a refused id leaves length unchanged.
    if (length + count > SNMP_OID_MAX_BYTES)
        return false;
    while (count > 0) {
        uint8_t group = groups[--count];
        bytes[length++] = count > 0 ? (uint8_t)(group | 0x80) : group;
    }
    return true;
}

}  // namespace

const uint8_t* enterprise_prefix(int* length) {
    *length = the_prefix().length;
    return the_prefix().bytes;
}

bool enterprise_dotted(char* buffer, size_t size, const char* tail) {
    int written = snprintf(buffer, size, "1.3.6.1.4.1.%u.10%s", enterprise_number, tail);
    // A negative result is an error and one of size or more means the text was cut; both count as
    // failure.
    return written > 0 && (size_t)written < size;
}

// Decodes what follows the enterprise prefix: 07 01 01 04 82 2C gives 7, 1, 1, 4, 300. An OID that
// is just the prefix succeeds with a count of 0, so callers must check the count before using an
// id. After a failure the ids read so far must not be used.
bool mib_read_tail(const snmp_object* object, mib_tail* tail) {
    int prefix_length = 0;
    const uint8_t* prefix_bytes = enterprise_prefix(&prefix_length);
    tail->count = 0;
    // The length test has to come before memcmp, which reads prefix_length bytes of the OID.
    if (object == nullptr || object->oid == nullptr || prefix_length <= 0 || object->length < prefix_length ||
        object->length > SNMP_OID_MAX_BYTES || memcmp(object->oid, prefix_bytes, (size_t)prefix_length) != 0)
        return false;
    uint64_t id = 0;
    int id_bytes = 0;
    for (intptr_t at = prefix_length; at < object->length; at++) {
        uint8_t byte = object->oid[at];
        if (++id_bytes > subid_bytes_max)
            return false;
        id = (id << 7) | (byte & 0x7F);
        if (byte & 0x80)
            continue;
        // Five bytes carry up to 35 bits, which is why the id is gathered in 64 bits and tested
        // here.
        if (id > UINT32_MAX || tail->count == MIB_TAIL_MAX)
            return false;
        tail->id[tail->count++] = (uint32_t)id;
        id = 0;
        id_bytes = 0;
    }
    // A remaining byte count means the last byte announced another one, so the OID is cut short.
    return id_bytes == 0;
}

// Returns -1 for an object outside the group, 0 for one inside it that is no valid scalar, else
// the scalar's number. The form is group, number, 0: with group 20 and two scalars, 20.2.0 gives 2
// and 20.3.0 gives 0.
int mib_scalar_of(const snmp_object* object, uint32_t group, uint32_t count) {
    mib_tail tail;
    if (!mib_read_tail(object, &tail) || tail.count < 1 || tail.id[0] != group)
        return -1;
    if (tail.count != 3 || tail.id[2] != 0 || tail.id[1] < 1 || tail.id[1] > count)
        return 0;
    return (int)tail.id[1];
}

int mib_register(const uint32_t* ids, int count, int access, int type, snmp_get_handler get,
                 snmp_set_handler set) {
    int length = 0;
    const uint8_t* prefix_bytes = enterprise_prefix(&length);
    if (length <= 0)
        return 0;
    uint8_t bytes[SNMP_OID_MAX_BYTES];
    memcpy(bytes, prefix_bytes, (size_t)length);
    for (int i = 0; i < count; i++)
        if (!encode_subid(bytes, length, ids[i]))
            return 0;
    // A set handler is passed on only for writable objects, so callers can hand over the same pair
    // for a whole table.
    return insert_oid(length, bytes, access, type, get, access == SNMP_ACCESS_READ_WRITE ? set : nullptr) ? 1 : 0;
}

// Registers every cell as its own object. The column stands before the row in the OID, so handlers
// find them in tail ids 3 and 4. Cells inserted before a failure stay registered.
int mib_register_table(uint32_t group, uint32_t table, const mib_column* columns, int column_count, int rows,
                       snmp_get_handler get, snmp_set_handler set) {
    for (int row = 1; row <= rows; row++)
        for (int c = 1; c <= column_count; c++) {
            const uint32_t ids[] = {group, table, 1, (uint32_t)c, (uint32_t)row};
            if (!mib_register(ids, 5, columns[c - 1].access, columns[c - 1].type, get, set))
                return 0;
        }
    return 1;
}

// Same as mib_register_table with the channel as a sixth number, giving rows times channels times
// columns objects.
int mib_register_table2(uint32_t group, uint32_t table, const mib_column* columns, int column_count, int rows,
                        int channels, snmp_get_handler get, snmp_set_handler set) {
    for (int row = 1; row <= rows; row++)
        for (int channel = 1; channel <= channels; channel++)
            for (int c = 1; c <= column_count; c++) {
                const uint32_t ids[] = {group, table, 1, (uint32_t)c, (uint32_t)row, (uint32_t)channel};
                if (!mib_register(ids, 6, columns[c - 1].access, columns[c - 1].type, get, set))
                    return 0;
            }
    return 1;
}

int mib_register_scalars(uint32_t group, const mib_column* columns, int count, snmp_get_handler get,
                         snmp_set_handler set) {
    for (int n = 1; n <= count; n++) {
        const uint32_t ids[] = {group, (uint32_t)n, 0};
        if (!mib_register(ids, 3, columns[n - 1].access, columns[n - 1].type, get, set))
            return 0;
    }
    return 1;
}

int mib_integer(snmp_result* result, int32_t value) {
    result->integer = value;
    return 0;
}

int mib_enumeration(snmp_result* result, int32_t stored) {
    // Stored choices start at 0, SNMP ones at 1. Unsigned arithmetic keeps the extreme value from
    // overflowing.
    result->integer = (int32_t)((uint32_t)stored + 1u);
    return 0;
}

int mib_counter(snmp_result* result, uint32_t value) {
    result->counter = value;
    return 0;
}

int mib_ticks_since(snmp_result* result, uint32_t stamp) {
    // Static because the result carries a pointer to it, not the number.
    static uint32_t ticks;
    int64_t elapsed = (int64_t)rack_now() - (int64_t)stamp;
    // A stamp ahead of the clock (the clock was set back) reads as no time.
    ticks = elapsed <= 0 ? 0 : (uint32_t)((uint64_t)elapsed * 100);
    result->ticks = &ticks;
    return 0;
}

// The one buffer behind both text functions; a second text result overwrites the first.
static char* text_result() {
    static char text[text_result_max];
    return text;
}

int mib_text(snmp_result* result, const char* field, size_t size) {
    char* text = text_result();
    // The field needs no terminator. The length is capped at size or, for fields of 80 bytes or
    // more, at 79, leaving room for the terminator written below.
    size_t length = strnlen(field, size < text_result_max ? size : text_result_max - 1);
    memcpy(text, field, length);
    text[length] = '\0';
    result->text = text;
    return 0;
}

int mib_masked_text(snmp_result* result, const char* field, size_t size) {
    char* text = text_result();
    size_t length = strnlen(field, size < text_result_max ? size : text_result_max - 1);
    memset(text, '*', length);
    text[length] = '\0';
    result->text = text;
    return 0;
}

// Refuses control characters and DEL; bytes from 0x80 up pass, and so does an empty text.
bool mib_printable(const void* value, int length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    for (int i = 0; i < length; i++)
        if (bytes[i] < 0x20 || bytes[i] == 0x7F)
            return false;
    return true;
}

// The caller chooses the error code. Must succeed before mib_store_text, which tests neither
// pointer nor length.
int mib_check_text(const void* value, int length, int error) {
    if (value == nullptr || length < 0 || length > MIB_TEXT_MAX || !mib_printable(value, length))
        return error;
    return 0;
}

// The field must have room for length + 1 bytes.
void mib_store_text(char* field, const void* value, int length) {
    memcpy(field, value, (size_t)length);
    field[length] = '\0';
}

int32_t mib_set_integer(const void* value) {
    int32_t integer = 0;
    // Copied bytewise, so the value needn't be aligned. A null value reads as 0 and is left to the
    // caller's range check.
    if (value != nullptr)
        memcpy(&integer, value, sizeof integer);
    return integer;
}

// Get mode leaves the retries to lock_get and accepts only a result of 1; otherwise lock_try is
// called up to ten times, with no pause added between attempts.
bool mib_take_lock(void* area, mib_lock_mode mode) {
    if (mode == MIB_LOCK_GET)
        return lock_get(area, get_attempts) == 1;
    for (int attempt = 0; attempt < try_attempts; attempt++)
        if (lock_try(area))
            return true;
    return false;
}

// Passes the write's own status through. If the release fails, the caller gets an error even
// though the write has already been made.
int mib_release_lock(void* area, bool report, int status) {
    if (lock_release(area))
        return status;
    if (report)
        log_console("Can't release lock");
    return SNMP_GEN_ERR;
}
