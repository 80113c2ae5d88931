// Template variables of a page: the records declared in its head, the body's
// current variable and row template, and their fetching and setting by SNMP.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "rack/snmp/koral_snmp.h"

enum {
    VAR_OID_LEN = 75,         // dotted OID text with its NUL
    VAR_VALUE_LEN = 100,      // value text without its NUL
    VAR_NAME_COUNT = 5,       // display texts of integer values
    VAR_NAME_LEN = 32,
    VAR_TABLE_MAX = 350,      // head variables of one page
    ROW_TEMPLATE_MAX = 2048,  // characters of one row template
    ROW_VARS_MAX = 30,        // variable tags of one row template
    TAG_BUFFER_MAX = 4096,    // characters of one collected tag
    SNMP_BATCH_MAX = 64,      // bindings of one request
    SET_REQUEST_BUDGET = 1800 // bytes of one set request that the agent reads
};

// Record types, the letters of a variable tag.
enum {
    VAR_TYPE_NONE = 0,
    VAR_TYPE_INTEGER = 1,  // 'i'
    VAR_TYPE_STRING = 2,   // 's'
    VAR_TYPE_HEX = 3,      // 'r'
    VAR_TYPE_TICKS = 4,    // 't'
    VAR_TYPE_OID = 5,      // 'o'
    VAR_TYPE_COUNTER = 6,  // 'c'
    VAR_TYPE_ADDRESS = 9,  // 'a'
};

struct var_value_name {
    int32_t value;
    char text[VAR_NAME_LEN];
};

struct var_record {
    char request_oid[VAR_OID_LEN];
    char result_oid[VAR_OID_LEN];
    int32_t type;
    uint8_t describe;
    uint8_t exact;
    int32_t number[3];
    int32_t integer_value;
    char value_text[VAR_VALUE_LEN + 1];
    var_value_name names[VAR_NAME_COUNT];
    int32_t row_group;
};
static_assert(sizeof(var_record) == 464, "var_record is 464 bytes");
static_assert(offsetof(var_record, type) == 152 && offsetof(var_record, describe) == 156 &&
                  offsetof(var_record, number) == 160 && offsetof(var_record, integer_value) == 172 &&
                  offsetof(var_record, value_text) == 176 && offsetof(var_record, names) == 280 &&
                  offsetof(var_record, row_group) == 460,
              "var_record field offsets");

// The variable table and row template of the page being expanded.
struct page_tables {
    var_record vars[VAR_TABLE_MAX];
    int var_count;
    int first_unfetched;
    char row_template[ROW_TEMPLATE_MAX + 1];
    int row_length;
    int row_positions[ROW_VARS_MAX];
    int row_var_count;
    var_record body_var;
};
extern page_tables page;

// The SNMP session of the request (opened by cgi_main).
extern snmp_client* snmp_session;

// Fills the record from a variable tag ("~.2.1.3.1,i,0,1,0{0=off|1=on}").
void parse_var_spec(const char* spec, var_record* record, int row_group);
// 1 when the answer's value went into the record.
int format_snmp_value(const snmp_varbind* binding, var_record* record);
void print_var_description(const var_record* record);

// Fetches the records not yet fetched; with a row group (1, 2, ...) walks that
// head row section as a table. A record whose object the agent lacks is removed.
void snmpvars_get(int row_group);
void snmpgetnext(var_record* record);
// Sends the form's variable fields as set requests.
void snmpvars_set();
// 1 and the index of the next form entry to set after `*index` (-1 to start), or 0.
int next_set_field(int* index);

void print_single_var(const var_record* body_var);
void print_row_table(const var_record* body_var);

// Writes text with <, >, &, " and ' as character references.
void write_html_escaped(const char* text);
// Names an exceeded template limit once per page.
void report_limit(int limit, const char* what);
void clear_limit_reports();
