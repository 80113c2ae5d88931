// Variable specs of a page, the values' display texts and their descriptions.
#include "rack/webcgi/page_vars.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#ifndef KORAL_ENTERPRISE_NUMBER
// Turns the variable specs in a page into records, and SNMP answers into the text shown for them.
// parse_var_spec comes first: it clears the record and sets the OID to request, the type, three
// numbers and any value names. format_snmp_value then lets that type decide how a binding is read,
// and fills result_oid and value_text. print_var_description writes the OID of the answer with the
// type and numbers from the spec, so it needs both earlier steps. Texts too long for their fields
// are cut.
#define KORAL_ENTERPRISE_NUMBER 32473
#endif
#define STRINGIFY_TEXT(x) #x
// The extra level expands the argument first; applying # directly would give the macro's name
// instead of its number. By default the prefix becomes ".1.3.6.1.4.1.32473.10".
#define STRINGIFY(x) STRINGIFY_TEXT(x)

namespace {

const char enterprise_prefix[] = ".1.3.6.1.4.1." STRINGIFY(KORAL_ENTERPRISE_NUMBER) ".10";
const char mib2_prefix[] = ".1.3.6.1.2.1";

// Appends up to `length` bytes to a text of capacity `size`; false when cut.
bool append_text(char* text, size_t size, const char* bytes, size_t length)
{
    size_t used = strlen(text);
    // One byte is kept for the terminator. The text must already be terminated within `size`, or
    // this subtraction wraps around.
    size_t room = size - 1 - used;
    size_t taken = length < room ? length : room;
    memcpy(text + used, bytes, taken);
    text[used + taken] = 0;
    return taken == length;
}

int type_of_letter(char letter)
{
    switch (tolower(static_cast<unsigned char>(letter))) {
    case 'a': return VAR_TYPE_ADDRESS;
    case 'c': return VAR_TYPE_COUNTER;
    case 'i': return VAR_TYPE_INTEGER;
    case 'o': return VAR_TYPE_OID;
    case 'r': return VAR_TYPE_HEX;
    case 's': return VAR_TYPE_STRING;
    case 't': return VAR_TYPE_TICKS;
    default: return VAR_TYPE_NONE;
    }
}

// The next run of digits from *p (stopping at `stop`), as a number; 0 when none.
int32_t next_number(const char** p, char stop)
{
    while (**p && **p != stop && !isdigit(static_cast<unsigned char>(**p)))
        ++*p;
    int64_t value = 0;
    while (isdigit(static_cast<unsigned char>(**p))) {
        // Once the value reaches INT32_MAX it stops growing, but the remaining digits are still
        // consumed so that they don't count as the next number. "99999999999" stops at 9999999999
        // and returns 2147483647.
        if (value < INT32_MAX)
            value = value * 10 + (**p - '0');
        ++*p;
    }
    return static_cast<int32_t>(value > INT32_MAX ? INT32_MAX : value);
}

// Reads a list such as "{1=up|2=down}" into names[0] = 1, "up" and names[1] = 2, "down". Entries
// beyond VAR_NAME_COUNT are ignored, and unused ones keep the empty text left by the memset.
void parse_value_names(const char* p, var_record* record)
{
    p = strchr(p, '{');
    if (p == nullptr)
        return;
    ++p;
    for (int i = 0; i < VAR_NAME_COUNT && *p && *p != '}'; ++i) {
        record->names[i].value = next_number(&p, '}');
        if (*p == '=')
            ++p;
        size_t length = strcspn(p, "|}");
        // An overlong name is cut, but p still moves by its full length, so the rest is not read
        // as another entry.
        size_t kept = length < VAR_NAME_LEN - 1 ? length : VAR_NAME_LEN - 1;
        memcpy(record->names[i].text, p, kept);
        record->names[i].text[kept] = 0;
        p += length;
        if (*p == '|')
            ++p;
    }
}

// A 32-bit number of the binding (integer, counter, gauge, ticks).
bool number_of(const snmp_varbind* binding, uint32_t* number)
{
    if (binding->value == nullptr)
        return false;
    switch (binding->type) {
    case SNMP_VALUE_INTEGER:
    case SNMP_VALUE_COUNTER:
    case SNMP_VALUE_GAUGE:
    case SNMP_VALUE_TICKS: *number = *static_cast<const uint32_t*>(binding->value); return true;
    default: return false;
    }
}

} // namespace

// For example, "/.2.2.1.8.1,I,3,0,0{1=up|2=down}" requests ".1.3.6.1.2.1.2.2.1.8.1" as an integer
// with the numbers 3, 0, 0 and two value names. The prefixes end without a dot, so the spec
// supplies it after '/' or '~'.
void parse_var_spec(const char* spec, var_record* record, int row_group)
{
    // append_text adds at the end of the existing text, so request_oid must start out empty.
    memset(record, 0, sizeof *record);
    record->row_group = row_group;
    record->describe = strchr(spec, '*') != nullptr;
    record->exact = strchr(spec, '!') != nullptr;
    while (*spec == ' ' || *spec == '\t')
        ++spec;
    const char* prefix = "";
    if (*spec == '~')
        prefix = enterprise_prefix;
    else if (*spec == '/')
        prefix = mib2_prefix;
    if (*prefix)
        ++spec;
    size_t oid_length = strcspn(spec, ",<");
    // If the prefix is already cut, the spec's own part is not tried. Parsing goes on with the
    // shortened OID after the report.
    bool whole = append_text(record->request_oid, VAR_OID_LEN, prefix, strlen(prefix)) &&
                 append_text(record->request_oid, VAR_OID_LEN, spec, oid_length);
    if (!whole)
        report_limit(VAR_OID_LEN - 1, "characters of an OID");
    const char* p = spec + oid_length;
    while (*p && !isalpha(static_cast<unsigned char>(*p)))
        ++p;
    if (*p) {
        record->type = type_of_letter(*p);
        ++p;
    }
    // Stopping at '{' keeps the value names out: "I,3{1=up}" gives 3, 0, 0 and not 3, 1, 0.
    for (int i = 0; i < 3; ++i)
        record->number[i] = next_number(&p, '{');
    if (record->type == VAR_TYPE_INTEGER)
        parse_value_names(p, record);
}

// Returns 1 when the binding's type suits the type in the spec. Otherwise it returns 0, with
// result_oid already set and value_text empty, or "unknown type" if the spec has no known type.
int format_snmp_value(const snmp_varbind* binding, var_record* record)
{
    char* text = record->value_text;
    text[0] = 0;
    if (snmp_oid2ascii(record->result_oid, VAR_OID_LEN, binding->oid) < 0)
        report_limit(VAR_OID_LEN - 1, "characters of an OID");
    const void* value = binding->value;
    uint32_t number;
    switch (record->type) {
    case VAR_TYPE_INTEGER: {
        if (!number_of(binding, &number))
            return 0;
        record->integer_value = static_cast<int32_t>(number);
        snprintf(text, VAR_VALUE_LEN + 1, "%d", record->integer_value);
        for (const var_value_name& name : record->names) {
            // Unused entries have value 0 and no text; without the second test a value of 0 would
            // match one and show as blank.
            if (name.value == record->integer_value && name.text[0]) {
                snprintf(text, VAR_VALUE_LEN + 1, "%s", name.text);
                break;
            }
        }
        return 1;
    }
    case VAR_TYPE_COUNTER: {
        if (!number_of(binding, &number))
            return 0;
        // The text keeps the unsigned value, while this field wraps: 3000000000 is stored as
        // -1294967296.
        record->integer_value = static_cast<int32_t>(number);
        snprintf(text, VAR_VALUE_LEN + 1, "%u", number);
        return 1;
    }
    case VAR_TYPE_STRING: {
        if (value == nullptr || (binding->type != SNMP_VALUE_STRING && binding->type != SNMP_VALUE_HEX))
            return 0;
        const auto* string = static_cast<const snmp_string*>(value);
        if (string->length == 0)
            strcpy(text, "-");
        else if (!append_text(text, VAR_VALUE_LEN + 1, reinterpret_cast<const char*>(string->data), string->length))
            report_limit(VAR_VALUE_LEN, "characters of a value");
        return 1;
    }
    case VAR_TYPE_HEX: {
        if (value == nullptr || (binding->type != SNMP_VALUE_STRING && binding->type != SNMP_VALUE_HEX))
            return 0;
        const auto* string = static_cast<const snmp_string*>(value);
        for (int i = 0; i < string->length; ++i) {
            // Room for a space, two hex digits and the terminator. The first octet has no space,
            // so 0a and ff give "0a ff".
            char octet[4];
            snprintf(octet, sizeof octet, i ? " %02x" : "%02x", string->data[i]);
            if (!append_text(text, VAR_VALUE_LEN + 1, octet, strlen(octet))) {
                report_limit(VAR_VALUE_LEN, "characters of a value");
                break;
            }
        }
        return 1;
    }
    case VAR_TYPE_TICKS: {
        if (!number_of(binding, &number))
            return 0;
        // Ticks are hundredths of a second: 9000000 make 90000 seconds, shown as 1 day and
        // 01:00:00.
        uint32_t seconds = number / 100;
        snprintf(text, VAR_VALUE_LEN + 1, "  %4u days %02u:%02u:%02u\r\n", seconds / 86400, seconds / 3600 % 24,
                 seconds / 60 % 60, seconds % 60);
        return 1;
    }
    case VAR_TYPE_OID:
        if (value == nullptr || binding->type != SNMP_VALUE_OID)
            return 0;
        if (snmp_oid2ascii(text, VAR_VALUE_LEN + 1, static_cast<const snmp_objid*>(value)) < 0)
            report_limit(VAR_VALUE_LEN, "characters of a value");
        return 1;
    case VAR_TYPE_ADDRESS:
        if (value == nullptr || binding->type != SNMP_VALUE_IPADDRESS)
            return 0;
        inet_ntop(AF_INET, value, text, VAR_VALUE_LEN + 1);
        return 1;
    default:
        strcpy(text, "unknown type");
        return 0;
    }
}

void print_var_description(const var_record* record)
{
    // Stays blank for the types without a case below, such as counters and OIDs.
    char letter = ' ';
    switch (record->type) {
    case VAR_TYPE_INTEGER: letter = 'I'; break;
    case VAR_TYPE_STRING: letter = 'S'; break;
    case VAR_TYPE_HEX: letter = 'R'; break;
    case VAR_TYPE_TICKS: letter = 'T'; break;
    case VAR_TYPE_ADDRESS: letter = 'A'; break;
    }
    write_html_escaped(record->result_oid);
    printf(",%c,%d,%d,%d", letter, record->number[0], record->number[1], record->number[2]);
}
