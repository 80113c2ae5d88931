// The UPS serial protocols of the AUX port: APC SmartUPS (single-character
// queries) and NetPro (short commands ending in "?\r", answered with an echo
// of the command and the value). One poll stores every answer in ups_status.
#pragma once
#include "rack/lib/aux_device.h"
#include "rack/lib/ups_status.h"

struct sysconfig;

enum {
    UPS_LAST_QUERIED = 57,     // 55 to 57 are queried, never stored
    UPS_LAST_STORED = 54,
    UPS_POLL_END = 58,
    UPS_FAILURE_LIMIT = 100,   // consecutive failed answers kept before a reset
    UPS_ANSWER_LIMIT = 1024,   // bytes read before an answer is ended
};

enum ups_link_state : uint32_t { UPS_LINK_QUERY_SENT = 0, UPS_LINK_RESET = 4 };
enum ups_answer_state : uint32_t { UPS_ANSWER_PENDING = 0, UPS_ANSWER_LINE_END = 1, UPS_ANSWER_NONE = 2 };

// One table per model, indexed by variable number; an empty command means
// the model has no such variable.
extern const ups_query_entry ups_apc_query_table[UPS_VARIABLE_COUNT];
extern const ups_query_entry ups_netpro_query_table[UPS_VARIABLE_COUNT];

// Clears the block, sets the model (2 APC, 3 NetPro) and copies its table.
void ups_reset_status(ups_status* status, uint32_t model);
// Writes the query text to the record's line; bytes written, -1 without a line.
int ups_send(ups_status* status, const aux_device* record);
// Sends `command` (with "?\r" for NetPro) after discarding pending input.
int ups_query(ups_status* status, const char* command, const aux_device* record);
// ups_query with the table's command for `variable`; -1 for a number above 57.
int ups_query_var(ups_status* status, int variable, const aux_device* record);
// Reads one answer until the line falls silent: bytes read, or -1.
int ups_read_reply(ups_status* status, const aux_device* record);
// Reads and stores one answer for `line` (0 to 2) of the polled variable:
// 0 stored or nothing to store, -1 no answer, -2 NetPro refused the query.
int ups_parse_reply(ups_status* status, const aux_device* record, int line);
// One pass over all variables of the record's model.
void ups_poll(sysconfig* config, const aux_device* record);

// The process's count of consecutive failed answers.
int ups_failure_count();
// A new UPS line: its read errors are reported again.
void ups_line_changed();
