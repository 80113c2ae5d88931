// The daemon's enterprise traps (generic 6): the filter trap and the access
// trap, their varbinds encoded backwards from the end of a work buffer.
#include <stdio.h>
#include <string.h>

#include "rack/lib/shared_areas.h"
#include "rack/vigild/filter_trap.h"
#include "rack/vigild/snmp/mib_object.h"
#include "rack/vigild/snmp/snmp_agent.h"

namespace {

constexpr int enterprise_trap = 6;
constexpr int access_trap = 50;
constexpr int unknown_user_slot = MAX_USERS;
// The longest texts a trap carries: a description, a user name, a card key.
constexpr size_t description_max = DESCRIPTION_LEN;
constexpr size_t name_max = USER_NAME_LEN;
constexpr size_t key_max = sizeof(user_entry::key) - 1;
// One varbind: SEQUENCE and OID headers, an OID of up to 16 sub-identifiers
// of 5 bytes each, a value's header and at most key_max + 5 bytes of value.
constexpr size_t varbind_max = 2 * 4 + 16 * 5 + 4 + 40;
constexpr size_t work_size = 3 * varbind_max;
constexpr size_t oid_text_size = 80;

// One varbind (OID .10 + tail, value) in front of `end`, the value already
// encoded from `value_start` + 1 to `end`; null when it does not fit.
uint8_t* close_varbind(uint8_t* value_start, uint8_t* end, const char* tail) {
    char dotted[oid_text_size];
    if (value_start == nullptr || !enterprise_dotted(dotted, sizeof dotted, tail))
        return nullptr;
    uint8_t* start = snmp_oid(value_start, dotted);
    return start ? snmp_sequence(start, end) : nullptr;
}

uint8_t* text_varbind(uint8_t* end, const char* tail, const char* text) {
    return close_varbind(snmp_octet_string(end, text), end, tail);
}

uint8_t* integer_varbind(uint8_t* end, const char* tail, long value) {
    return close_varbind(snmp_integer(end, value, SNMP_TAG_INTEGER), end, tail);
}

void send_trap(int specific, const uint8_t* work_end, const uint8_t* first_byte_before) {
    if (first_byte_before == nullptr)
        return;
    snmp_trap_build(enterprise_trap, specific, first_byte_before + 1, (int)(work_end - first_byte_before));
}

void copy_cut(char* out, const char* text, size_t limit) {
    size_t length = strnlen(text, limit);
    memcpy(out, text, length);
    out[length] = '\0';
}

}  // namespace

void send_filter_trap(int number, const char* text) {
    uint8_t work[work_size];
    uint8_t* end = work + sizeof work - 1;
    char description[description_max + 1];
    char tail[32];
    copy_cut(description, text ? text : "", description_max);

    snprintf(tail, sizeof tail, ".7.1.1.2.%d", number);
    uint8_t* position = text_varbind(end, tail, description);
    snprintf(tail, sizeof tail, ".7.1.1.1.%d", number);
    if (position != nullptr)
        position = integer_varbind(position, tail, number);
    send_trap(number, end, position);
}

void send_access_trap(int slot) {
    if (slot < 0 || slot > unknown_user_slot || config_memory == nullptr)
        return;
    const user_entry& user = slot == unknown_user_slot ? config_memory->unknown_user : config_memory->users[slot];
    uint8_t work[work_size];
    uint8_t* end = work + sizeof work - 1;
    char tail[32];
    char name[name_max + 1];
    char masked_key[key_max + 1];
    copy_cut(name, user.name, name_max);
    size_t key_length = strnlen(user.key, key_max);
    memset(masked_key, '*', key_length);
    masked_key[key_length] = '\0';

    snprintf(tail, sizeof tail, ".9.1.1.5.%d", slot + 1);
    uint8_t* position = integer_varbind(end, tail, (long)config_memory->reader.access_mark[slot] + 1);
    snprintf(tail, sizeof tail, ".9.1.1.4.%d", slot + 1);
    if (position != nullptr)
        position = text_varbind(position, tail, masked_key);
    snprintf(tail, sizeof tail, ".9.1.1.2.%d", slot + 1);
    if (position != nullptr)
        position = text_varbind(position, tail, name);
    send_trap(access_trap, end, position);
}
