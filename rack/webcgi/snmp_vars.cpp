// The page's variables fetched by get or getnext in batches, and the form's
// variable fields sent as set requests.
#include "rack/webcgi/cgi_form.h"
#include "rack/webcgi/page_vars.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

snmp_client* snmp_session;

namespace {

void free_answer(snmp_answer* answer, const char* failure)
{
    if (!snmp_pdu_free(answer))
        fputs(failure, stderr);
}

bool binding_taken(const snmp_varbind* binding, const var_record* record, bool row_walk)
{
    if (row_walk || binding->type == record->type)
        return true;
    if (record->type == VAR_TYPE_HEX && binding->type == SNMP_VALUE_STRING)
        return true;
    return record->type == VAR_TYPE_COUNTER && binding->type == SNMP_VALUE_GAUGE;
}

// The OID without its last number ("...1.2.3" gives "...1.2").
void table_prefix(const char* oid, char* prefix)
{
    size_t length = strlen(oid);
    while (length && isdigit(static_cast<unsigned char>(oid[length - 1])))
        --length;
    if (length && oid[length - 1] == '.')
        --length;
    memcpy(prefix, oid, length);
    prefix[length] = 0;
}

bool in_table(const char* oid, const char* prefix)
{
    size_t length = strlen(prefix);
    return length && strncmp(oid, prefix, length) == 0 && oid[length] == '.';
}

// Bindings with no value for the request OIDs of records [first, end); *complete
// tells whether every record got one.
snmp_varbind* batch_bindings(int first, int end, bool* complete)
{
    *complete = true;
    snmp_varbind* head = nullptr;
    snmp_varbind** tail = &head;
    for (int i = first; i < end; ++i) {
        snmp_varbind* binding = snmp_varbind_make(page.vars[i].request_oid, nullptr, SNMP_VALUE_NULL);
        if (binding == nullptr) {
            write_html_escaped(page.vars[i].request_oid);
            printf("snmpvars_get () : snmp_varbind_make failed - skipping\n\n");
            *complete = false;
            continue;
        }
        *tail = binding;
        tail = &binding->next;
    }
    return head;
}

int batch_end(int first)
{
    int end = first + 1;
    while (end < page.var_count && end - first < SNMP_BATCH_MAX &&
           page.vars[end].row_group == page.vars[first].row_group && page.vars[end].exact == page.vars[first].exact)
        ++end;
    return end;
}

enum batch_result { BATCH_UNFETCHED, BATCH_FETCHED, BATCH_FORMAT_FAILED };

// Formats the answer's bindings into records [first, end).
batch_result take_answer(const snmp_answer* answer, int first, int end, bool row_walk)
{
    const snmp_varbind* binding = answer->bindings;
    for (int i = first; i < end && binding; ++i, binding = binding->next) {
        var_record* record = &page.vars[i];
        if (!binding_taken(binding, record, row_walk))
            return BATCH_UNFETCHED;
        if (!format_snmp_value(binding, record))
            return BATCH_FORMAT_FAILED;
        if (record->type == VAR_TYPE_ADDRESS && strstr(record->result_oid, "127.0.0.1"))
            snmpgetnext(record);
    }
    return BATCH_FETCHED;
}

// Appends a copy of records [first, end) asking for the next row; false at the table's limit.
bool append_next_row(int first, int end)
{
    if (page.var_count + (end - first) > VAR_TABLE_MAX) {
        report_limit(VAR_TABLE_MAX, "variables");
        return false;
    }
    for (int i = first; i < end; ++i) {
        var_record* copy = &page.vars[page.var_count++];
        *copy = page.vars[i];
        memcpy(copy->request_oid, page.vars[i].result_oid, VAR_OID_LEN);
        copy->result_oid[0] = 0;
        copy->value_text[0] = 0;
    }
    return true;
}

// Removes a record that names an object the agent does not have: the page
// shows "not found" for it and the batch is asked again without it.
void drop_record(int index)
{
    memmove(&page.vars[index], &page.vars[index + 1], (page.var_count - index - 1) * sizeof(var_record));
    --page.var_count;
}

} // namespace

void snmpvars_get(int row_group)
{
    bool row_walk = row_group != 0;
    char prefix[VAR_OID_LEN] = "";
    bool prefix_known = false;
    int first = page.first_unfetched;
    // A walk covers its own section, never records left unfetched before it.
    while (row_walk && first < page.var_count && page.vars[first].row_group != row_group)
        ++first;
    bool all_fetched = first == page.first_unfetched;
    while (first < page.var_count) {
        int end = batch_end(first);
        bool exact = page.vars[first].exact;
        bool complete;
        snmp_varbind* bindings = batch_bindings(first, end, &complete);
        snmp_answer* answer = bindings ? snmp_request(snmp_session, bindings, exact ? SNMP_PDU_GET : SNMP_PDU_GETNEXT)
                                       : nullptr;
        if (answer == nullptr) {
            printf("snmpvars_get () : snmp_request failed - skipping\n\n");
            all_fetched = false;
            first = end;
            continue;
        }
        int missing = answer->error_index;
        if (!row_walk && complete && answer->error_status == SNMP_NO_SUCH_NAME && missing >= 1 &&
            missing <= end - first) {
            free_answer(answer, "Failed: snmp_pdu_free.\n");
            drop_record(first + missing - 1);
            continue;
        }
        batch_result result = take_answer(answer, first, end, row_walk);
        free_answer(answer, "Failed: snmp_pdu_free.\n");
        if (row_walk) {
            if (!prefix_known) {
                table_prefix(page.vars[first].result_oid, prefix);
                prefix_known = true;
            }
            // A row that does not advance past the one asked for ends the walk too.
            bool advanced = strcmp(page.vars[first].result_oid, page.vars[first].request_oid) != 0;
            if (result != BATCH_FETCHED || !in_table(page.vars[first].result_oid, prefix) || !advanced ||
                !append_next_row(first, end)) {
                page.var_count = first;
                break;
            }
        } else if (result == BATCH_UNFETCHED) {
            all_fetched = false;
        }
        if (all_fetched)
            page.first_unfetched = end;
        first = end;
    }
    if (all_fetched || page.first_unfetched > page.var_count)
        page.first_unfetched = page.var_count;
}

void snmpgetnext(var_record* record)
{
    snmp_varbind* binding = snmp_varbind_make(record->result_oid, nullptr, SNMP_VALUE_NULL);
    if (binding == nullptr) {
        write_html_escaped(record->result_oid);
        printf("snmpgetnext () : snmp_varbind_make failed- skipping\n\n");
        return;
    }
    snmp_answer* answer = snmp_request(snmp_session, binding, SNMP_PDU_GETNEXT);
    if (answer == nullptr) {
        printf("snmpgetnext () :  snmp_getnext request failed - skipping\n\n");
        return;
    }
    if (answer->bindings && answer->bindings->type == record->type)
        format_snmp_value(answer->bindings, record);
    free_answer(answer, "snmpgetnext () :  snmp_pdu_free failed.\n");
}
