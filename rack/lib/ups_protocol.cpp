/*
 * Asks a UPS on a serial line for its variables, one query and one answer at a time, and keeps the
 * values in a status block. ups_query builds and sends a command and empties the answer buffer;
 * ups_parse_reply then reads the answer, strips it and stores it in the field that polled_variable
 * selects, so the two must alternate. ups_poll runs this pair over the variable table. Failures
 * are counted across calls, and too many in a row reset the block, which ups_poll notices by
 * polled_variable being -1.
 */
#include "rack/lib/ups_protocol.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "rack/lib/console_log.h"
#include "rack/lib/sysconfig.h"

namespace {

constexpr const char netpro_suffix[] = "?\r";
constexpr size_t command_size = sizeof(ups_query_entry::command);

// Where a variable's answer goes: a text field of `size` bytes, or `words`
// consecutive words (one per line; a single word takes every line's answer).
struct ups_field {
    uint16_t offset;
    uint8_t size;
    uint8_t words;
};

#define UPS_TEXT(field) {offsetof(ups_status, field), sizeof(ups_status::field), 0}
#define UPS_WORDS(field) {offsetof(ups_status, field), 0, sizeof(ups_status::field) / 4}
#define UPS_WORD_AT(field, index) {offsetof(ups_status, field) + 4 * (index), 0, 1}

// Indexed by variable number, so the order must match the numbering of the query tables. An entry
// left out at the end would be all zero and send its answer to the first word of the block.
const ups_field stored_fields[UPS_LAST_STORED + 1] = {
    UPS_TEXT(manufacturer), UPS_TEXT(model_name), UPS_TEXT(serial_number), UPS_TEXT(software_version),
    UPS_TEXT(identity), UPS_WORDS(battery_status), UPS_WORDS(minutes_remaining),
    UPS_WORDS(charge_remaining), UPS_WORDS(battery_voltage), UPS_WORDS(battery_current),
    UPS_WORDS(battery_temperature), UPS_WORDS(input_bad_lines), UPS_WORDS(input_lines),
    UPS_WORDS(input_frequency), UPS_WORDS(input_voltage), UPS_WORDS(input_current),
    UPS_WORDS(input_power), UPS_WORDS(input_min_voltage), UPS_WORDS(input_max_voltage),
    UPS_WORDS(output_source), UPS_WORDS(output_frequency), UPS_WORDS(output_lines),
    UPS_WORDS(output_voltage), UPS_WORDS(output_current), UPS_WORDS(output_power),
    UPS_WORDS(output_load), UPS_WORDS(bypass_frequency), UPS_WORDS(bypass_lines),
    UPS_WORDS(bypass_voltage), UPS_WORDS(bypass_current), UPS_WORDS(bypass_power),
    UPS_WORDS(alarm_bits), UPS_WORDS(alarm_value_b), UPS_WORDS(alarm_value_c),
    UPS_WORD_AT(test_values, 0), UPS_WORD_AT(test_values, 1), UPS_WORD_AT(test_values, 2),
    UPS_WORD_AT(control_values, 0), UPS_WORD_AT(control_values, 1), UPS_WORD_AT(control_values, 2),
    UPS_WORD_AT(control_values, 3), UPS_WORD_AT(control_values, 4), UPS_WORD_AT(control_values, 5),
    UPS_WORDS(control_per_line), UPS_WORDS(config_input_voltage), UPS_WORDS(config_input_frequency),
    UPS_WORDS(config_output_voltage), UPS_WORDS(config_output_frequency), UPS_WORDS(config_output_va),
    UPS_WORDS(config_output_power), UPS_WORDS(low_battery_minutes), UPS_WORDS(audible_status),
    UPS_WORDS(low_transfer_voltage), UPS_WORDS(high_transfer_voltage), UPS_WORDS(battery_capacity),
};

// Silent or failed reads in a row, one count for the process; a refusal neither raises nor clears
// it.
int failure_count;
// The bad-descriptor message is shown once per opening of the line.
bool bad_descriptor_reported;

bool is_netpro(const ups_status* status) { return status->model == AUX_NETPRO_UPS; }

// The command of `variable` in the block's copy of the table, NUL-ended.
void table_command(const ups_status* status, int variable, char (&command)[command_size + 1]) {
    // A command may fill its table field without a NUL, hence the extra byte.
    memcpy(command, status->query_table[variable].command, command_size);
    command[command_size] = '\0';
}

void report_read_error(ups_status* status, int error) {
    switch (error) {
    case EINTR: log_console("UPS: killed by signal!"); break;
    case EBADF:
        if (!bad_descriptor_reported)
            log_console("UPS: fd not open for reading!");
        bad_descriptor_reported = true;
        break;
    case EAGAIN:
        log_console("UPS: no data!");
        status->answer_state = UPS_ANSWER_NONE;
        break;
    case EFAULT: log_console("UPS: buffer overflow!"); break;
    case EISDIR: log_console("UPS: fd is not a file!"); break;
    case EINVAL: log_console("UPS: can not read from fd!"); break;
    default: break;
    }
}

// Base-10 conversion of the leading digits (sign allowed), kept in 32 bits.
int32_t answer_number(const char* text) {
    // strtol stops at the first character that is no digit: "231.7" gives 231, and an empty text
    // gives 0. The limits matter where long has 64 bits.
    long value = strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return (int32_t)value;
}

void store_answer(ups_status* status, int variable, int line) {
    const ups_field& field = stored_fields[variable];
    uint8_t* base = reinterpret_cast<uint8_t*>(status) + field.offset;
    if (field.size) {
        size_t length = strnlen(status->answer, field.size - 1);
        memcpy(base, status->answer, length);
        base[length] = '\0';
        return;
    }
    // A single-word field, or a line outside the field's words, falls back to word 0, so the store
    // stays inside the field.
    int word = field.words > 1 && line >= 0 && line < field.words ? line : 0;
    int32_t value = answer_number(status->answer);
    memcpy(base + 4 * word, &value, sizeof value);
}

void count_failure(ups_status* status) {
    // The limit itself is still allowed; the failure after it triggers the reset. The model is
    // passed by value and so survives the memset in ups_reset_status.
    if (++failure_count > UPS_FAILURE_LIMIT) {
        ups_reset_status(status, status->model);
        status->link_state = UPS_LINK_RESET;
        failure_count = 0;
    }
}

}  // namespace

void ups_reset_status(ups_status* status, uint32_t model) {
    memset(status, 0, sizeof *status);
    status->model = model;
    const ups_query_entry* table = model == AUX_NETPRO_UPS ? ups_netpro_query_table : ups_apc_query_table;
    memcpy(status->query_table, table, sizeof status->query_table);
    status->answer_state = UPS_ANSWER_NONE;
    status->polled_variable = -1;
    status->data_flag = 0;
}

int ups_send(ups_status* status, const aux_device* record) {
    status->link_state = UPS_LINK_QUERY_SENT;
    if (record->fd == 0)
        return -1;
    return (int)write(record->fd, status->query, strnlen(status->query, sizeof status->query));
}

int ups_query(ups_status* status, const char* command, const aux_device* record) {
    status->link_state = UPS_LINK_QUERY_SENT;
    // Leaves room for the NUL and, on a NetPro, the two characters "?\r"; a longer command is cut
    // so that strcat stays inside the buffer.
    size_t room = sizeof status->query - 1 - (is_netpro(status) ? strlen(netpro_suffix) : 0);
    size_t length = strnlen(command, room);
    memcpy(status->query, command, length);
    status->query[length] = '\0';
    if (is_netpro(status))
        strcat(status->query, netpro_suffix);
    // An answer that came after the last time-out belongs to no query.
    if (record->fd > 0)
        tcflush(record->fd, TCIFLUSH);
    // The result is not passed on: a line that is not open shows up as -1 when the answer is read.
    // The old answer must be emptied here, because ups_read_reply appends to what it finds.
    ups_send(status, record);
    memset(status->answer, 0, sizeof status->answer);
    status->answer_state = UPS_ANSWER_PENDING;
    return 0;
}

int ups_query_var(ups_status* status, int variable, const aux_device* record) {
    if (variable < 0 || variable > UPS_LAST_QUERIED)
        return -1;
    char command[command_size + 1];
    table_command(status, variable, command);
    status->polled_variable = variable;
    return ups_query(status, command, record);
}

int ups_read_reply(ups_status* status, const aux_device* record) {
    if (record->fd == 0)
        return -1;
    size_t kept = strnlen(status->answer, sizeof status->answer - 1);
    int count = 0;
    // A newline does not end the loop; a read that returns 0 does. Bytes that no longer fit are
    // still counted and taken off the line, and UPS_ANSWER_LIMIT ends an answer that never stops.
    while (count < UPS_ANSWER_LIMIT) {
        char byte;
        ssize_t got = read(record->fd, &byte, 1);
        if (got == 0)
            break;
        if (got < 0) {
            report_read_error(status, errno);
            return -1;
        }
        count++;
        if (kept < sizeof status->answer - 1)
            status->answer[kept++] = byte;
        if (byte == '\n')
            status->answer_state = UPS_ANSWER_LINE_END;
    }
    status->answer[kept] = '\0';
    return count;
}

// Returns 0 for an accepted answer, -1 for silence or a read error and -2 for a refusal.
int ups_parse_reply(ups_status* status, const aux_device* record, int line) {
    if (ups_read_reply(status, record) <= 0) {
        count_failure(status);
        return -1;
    }
    status->data_flag = 1;
    size_t length = strlen(status->answer);
    while (length > 0 && !isprint((unsigned char)status->answer[length - 1]))
        status->answer[--length] = '\0';
    if (is_netpro(status)) {
        // A refused query comes back with its '?', as in "vBU?". It returns before the failure
        // count is cleared or anything is stored.
        if (strchr(status->answer, '?'))
            return -2;
        size_t echo = strlen(status->query) - strlen(netpro_suffix);
        // For the query "vBU?\r" and the answer "vBU272" the echo is 3 and "272" stays; an answer
        // shorter than the echo becomes empty. The extra byte moves the NUL along.
        size_t skip = echo < length ? echo : length;
        memmove(status->answer, status->answer + skip, length - skip + 1);
    }
    failure_count = 0;
    int variable = status->polled_variable;
    // Variables past the last stored one are accepted but kept nowhere, and -1 is what a reset
    // leaves.
    if (variable < 0 || variable > UPS_LAST_STORED)
        return 0;
    store_answer(status, variable, line);
    return 0;
}

void ups_poll(sysconfig* config, const aux_device* record) {
    ups_status* status = &config->ups;
    int variable = 0;
    while (variable < UPS_POLL_END) {
        status->polled_variable = variable;
        char command[command_size + 1];
        table_command(status, variable, command);
        if (char* dot = strchr(command, '.')) {
            // Each line has its own query: "vI.I" is sent as "vI0I", "vI1I" and so on. Only the
            // local copy is changed, so the table keeps its dot. ups_query leaves polled_variable
            // alone, so the -1 of a reset inside this loop is still there for the check below.
            for (int line = 0; line < UPS_LINES; line++) {
                *dot = (char)('0' + line);
                ups_query(status, command, record);
                ups_parse_reply(status, record, line);
            }
        } else {
            ups_query_var(status, variable, record);
            ups_parse_reply(status, record, 0);
        }
        // After a reset for too many failures the next pass starts at 0.
        if (status->polled_variable < 0)
            return;
        // Variables without a command are skipped; past the last one polled_variable is left at
        // UPS_POLL_END.
        do
            variable++;
        while (variable < UPS_POLL_END && status->query_table[variable].command[0] == '\0');
        status->polled_variable = variable;
    }
}

int ups_failure_count() { return failure_count; }

// Meant for each opening of the line, so that a bad descriptor is reported once more.
void ups_line_changed() { bad_descriptor_reported = false; }
