// The form's variable fields (names beginning with ".1") as SNMP set requests.
#include "rack/webcgi/cgi_form.h"
#include "rack/webcgi/page_vars.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Bytes a request takes besides its bindings (a community of up to 32 characters
// included), and each binding besides its OID text and value (the OID's encoding is
// never longer than its dotted text).
constexpr int request_overhead = 72;
constexpr int binding_overhead = 12;

struct pending_binding {
    snmp_varbind* binding;
    int size;
};

// The binding for one form entry, or null when the entry is skipped.
snmp_varbind* binding_for(const cgi_entry& entry, int* size)
{
    char* name = strdup(entry.name);
    if (name == nullptr)
        return nullptr;
    url_unescape(name);
    var_record spec;
    parse_var_spec(name, &spec, 0);
    free(name);
    const char* value = entry.value;
    snmp_varbind* binding = nullptr;
    int value_size = 0;
    bool skipped = false;
    switch (spec.type) {
    case VAR_TYPE_INTEGER: {
        if (!isdigit(static_cast<unsigned char>(value[0])))
            return nullptr;
        errno = 0;
        long number = strtol(value, nullptr, 10);
        if (errno || number < spec.number[0] || number > spec.number[1])
            return nullptr;
        int32_t integer = static_cast<int32_t>(number);
        binding = snmp_varbind_make(spec.request_oid, &integer, SNMP_VALUE_INTEGER);
        value_size = 6;
        break;
    }
    case VAR_TYPE_STRING: {
        size_t length = strlen(value);
        size_t kept = length > static_cast<size_t>(VAR_VALUE_LEN) ? static_cast<size_t>(VAR_VALUE_LEN) : length;
        snmp_string text{static_cast<int32_t>(kept),
                         reinterpret_cast<uint8_t*>(const_cast<char*>(value))};
        binding = snmp_varbind_make(spec.request_oid, &text, SNMP_VALUE_STRING);
        value_size = text.length + 4;
        break;
    }
    case VAR_TYPE_ADDRESS: {
        uint8_t address[4];
        if (inet_pton(AF_INET, value, address) != 1)
            return nullptr;
        binding = snmp_varbind_make(spec.request_oid, address, SNMP_VALUE_IPADDRESS);
        value_size = 6;
        break;
    }
    default:
        skipped = true;
    }
    if (skipped)
        return nullptr;
    if (binding == nullptr) {
        write_html_escaped(spec.request_oid);
        printf("snmpvars_set () : snmp_varbind_make failed - skipping\n\n");
    }
    *size = binding_overhead + static_cast<int>(strlen(spec.request_oid)) + value_size;
    return binding;
}

// Sends bindings [first, end) in one request; false when it was refused.
bool send_request(pending_binding* bindings, int first, int end)
{
    for (int i = first; i < end; ++i)
        bindings[i].binding->next = i + 1 < end ? bindings[i + 1].binding : nullptr;
    snmp_answer* answer = snmp_request(snmp_session, bindings[first].binding, SNMP_PDU_SET);
    for (int i = first; i < end; ++i)
        bindings[i].binding = nullptr; // the request freed them
    if (answer == nullptr) {
        printf("snmpvars_set () : snmp_request failed - skipping ...\n\n");
        return false;
    }
    bool refused = answer->error_status != 0;
    if (refused)
        printf("snmpvars_set () : snmp_setrequest returned error %d Error, index %d\n\n", answer->error_status,
               answer->error_index ? first + answer->error_index : 0);
    if (!snmp_pdu_free(answer))
        fputs("snmpvars_set () : snmp_pdu_free failed.\n", stderr);
    return !refused;
}

// Frees bindings that no request took over (an answer owns and frees its bindings).
void discard_binding(snmp_varbind* binding)
{
    auto* holder = static_cast<snmp_answer*>(calloc(1, sizeof(snmp_answer)));
    if (holder == nullptr)
        return;
    binding->next = nullptr;
    holder->bindings = binding;
    snmp_pdu_free(holder);
}

void free_pending(pending_binding* bindings, int count)
{
    for (int i = 0; i < count; ++i)
        if (bindings[i].binding)
            discard_binding(bindings[i].binding);
}

} // namespace

int next_set_field(int* index)
{
    for (int i = *index + 1; i < cgi_entry_count(); ++i) {
        const cgi_entry* entry = cgi_entry_at(i);
        if (strncmp(entry->name, ".1", 2) == 0 && entry->value[0]) {
            *index = i;
            return 1;
        }
    }
    return 0;
}

void snmpvars_set()
{
    pending_binding bindings[SNMP_BATCH_MAX];
    int count = 0;
    for (int index = -1; next_set_field(&index);) {
        int size = 0;
        snmp_varbind* binding = binding_for(*cgi_entry_at(index), &size);
        if (binding == nullptr)
            continue;
        if (count == SNMP_BATCH_MAX) {
            printf("snmpvars_set () : more than 64 vars: snmp_varbind_make - skipping");
            discard_binding(binding);
            break;
        }
        bindings[count++] = pending_binding{binding, size};
    }
    // Requests the agent reads whole: bindings in form order, each request under the budget.
    int first = 0;
    while (first < count) {
        int end = first;
        int size = request_overhead;
        while (end < count && (end == first || size + bindings[end].size < SET_REQUEST_BUDGET))
            size += bindings[end++].size;
        if (!send_request(bindings, first, end)) {
            free_pending(bindings, count);
            return;
        }
        first = end;
    }
}
