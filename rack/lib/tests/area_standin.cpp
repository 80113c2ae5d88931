// area_standin: plays the daemon's side of the shared areas for tests of
// the client programs (console, lcdmenu, aux). It creates both areas with
// the defaults, reads a configuration, is the areas' daemon_pid, counts
// SIGHUP and SIGPWR, saves the configuration with the writer on each
// SIGHUP, and answers commands on standard input, one per line:
//
//   set FIELD VALUE     a number, or the rest of the line for a text field
//   get FIELD           prints the value
//   counts              prints "hup N pwr N counter N"
//   dump config|status  prints the whole area in hexadecimal
//   transfer update|config ok BLOCKS MS   plays a get: state 2 with the
//                       block count growing by one every MS, then 4
//   transfer update|config fail ERROR     state 3 with the error code
//   ups MODEL           an empty ups_status of the model (2 APC, 3 NetPro)
//                       with its query table, as aux leaves it
//   calibration PATH    reads the calibration file with cal_file_read:
//                       "same" when it holds the area's block, else "differs"
//   quit
//
// FIELD is a name of the table below, with "[n]" (0-based) for the
// per-channel fields: "input.state[2]", "update.state", "name". Each
// command answers one line ("ok", the value, or "error ..."); the
// standin prints "ready PID" once the areas exist.
//
// Options: --config PATH (default /var/conf/config, falling back to
// /etc/config.default), --only-config (create sysconfig alone).
#include <errno.h>
#include <poll.h>
#include <stdarg.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "rack/lib/config_file.h"
#include "rack/lib/mains_cal.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/ups_protocol.h"

namespace {

// The kind decides how many bytes set and get touch: four for INT, UINT and ADDRESS, one for BYTE,
// and the entry's size for TEXT. It must therefore match the member's real width, or a set would
// spill into the neighbouring member.
enum field_kind { FIELD_INT, FIELD_UINT, FIELD_BYTE, FIELD_TEXT, FIELD_ADDRESS };

// Describes where a named field lies in an area, so that one pair of set and get routines serves
// them all. The address of entry n is the area's base + offset + n * stride.
struct standin_field {
    const char* name;
    char area;       // 'C' sysconfig, 'T' sysstat
    size_t offset;   // of entry 0
    // Used for text fields only, as the room including the terminating zero.
    size_t size;
    field_kind kind;
    size_t stride;   // between entries of a per-channel field, 0 for one field
    // Indexes run from 0 to count - 1; with a count of 1, "name" and "name[0]" are the same field.
    int count;
};

// Offset and size come from the struct itself, so a table entry follows a layout change; only the
// kind has to be kept right by hand.
#define CONFIG_FIELD(name, member, kind) \
    {name, 'C', offsetof(sysconfig, member), sizeof(sysconfig::member), kind, 0, 1}
#define UPS_FIELD(name, member, kind) \
    {name, 'C', offsetof(sysconfig, ups) + offsetof(ups_status, member), sizeof(ups_status::member), kind, 0, 1}
#define STATUS_FIELD(name, member, kind) \
    {name, 'T', offsetof(sysstat, member), sizeof(((sysstat*)nullptr)->member), kind, 0, 1}
// For a member inside an array of records: the stride is the whole record, not the member, so the
// next index lands on the same member of the next record.
#define CONFIG_ARRAY(name, array, record, member, kind, count)                                       \
    {name, 'C', offsetof(sysconfig, array) + offsetof(record, member), sizeof(((record*)nullptr)->member), kind, \
     sizeof(record), count}
// For plain arrays, where the entries touch: the element type given here serves as both size and
// stride and must be the array's own.
#define STATUS_ARRAY(name, array, element, kind, count) \
    {name, 'T', offsetof(sysstat, array), sizeof(element), kind, sizeof(element), count}
// The index is the slot in the ring's storage, not the age of the message.
#define MESSAGE_FIELD(name, member, kind)                                                                     \
    {name, 'T', offsetof(sysstat, message_ring) + offsetof(message_entry, member),                          \
     sizeof(((message_entry*)nullptr)->member), kind, sizeof(message_entry), MESSAGE_SLOTS}
// Expands to five table entries. The prefix must be a string literal, because it is joined to the
// suffix at compile time: "update" ".state" becomes "update.state".
#define TRANSFER_FIELDS(prefix, record)                                                                       \
    {prefix ".state", 'T', offsetof(sysstat, record) + offsetof(transfer_record, state), 4, FIELD_INT, 0, 1},  \
        {prefix ".error", 'T', offsetof(sysstat, record) + offsetof(transfer_record, error), 4, FIELD_INT, 0, 1}, \
        {prefix ".blocks", 'T', offsetof(sysstat, record) + offsetof(transfer_record, block_count), 4, FIELD_INT, \
         0, 1},                                                                                                  \
        {prefix ".file", 'T', offsetof(sysstat, record) + offsetof(transfer_record, file_name), 64, FIELD_TEXT, 0, \
         1},                                                                                                     \
        {prefix ".server", 'T', offsetof(sysstat, record) + offsetof(transfer_record, server), 4, FIELD_ADDRESS, \
         0, 1}

// Searched from the top by exact name, without the index part. A new field needs only an entry
// here to work with both set and get.
const standin_field fields[] = {
    CONFIG_FIELD("lock_pid", lock_pid, FIELD_UINT),
    CONFIG_FIELD("daemon_pid", daemon_pid, FIELD_UINT),
    CONFIG_FIELD("change_counter", change_counter, FIELD_UINT),
    CONFIG_FIELD("user_count", user_count, FIELD_INT),
    CONFIG_ARRAY("user.name", users, user_entry, name, FIELD_TEXT, MAX_USERS),
    CONFIG_ARRAY("user.password", users, user_entry, password, FIELD_TEXT, MAX_USERS),
    CONFIG_ARRAY("user.write_right", users, user_entry, write_right, FIELD_INT, MAX_USERS),
    CONFIG_ARRAY("user.key", users, user_entry, key, FIELD_TEXT, MAX_USERS),
    CONFIG_FIELD("ip_address", ip_address, FIELD_ADDRESS),
    CONFIG_FIELD("netmask", netmask, FIELD_ADDRESS),
    CONFIG_FIELD("gateway", gateway, FIELD_ADDRESS),
    CONFIG_FIELD("broadcast_address", broadcast_address, FIELD_ADDRESS),
    CONFIG_FIELD("bootp", bootp, FIELD_INT),
    CONFIG_FIELD("name", name, FIELD_TEXT),
    CONFIG_FIELD("contact", contact, FIELD_TEXT),
    CONFIG_FIELD("location", location, FIELD_TEXT),
    CONFIG_FIELD("read_community", read_community, FIELD_TEXT),
    CONFIG_FIELD("write_community", write_community, FIELD_TEXT),
    CONFIG_FIELD("trap_community", trap_community, FIELD_TEXT),
    CONFIG_FIELD("snmp_access", snmp_access, FIELD_INT),
    CONFIG_FIELD("trap_destination_count", trap_destination_count, FIELD_INT),
    {"trap_destination", 'C', offsetof(sysconfig, trap_destinations), 4, FIELD_ADDRESS, 4, MAX_TRAP_DESTINATIONS},
    CONFIG_FIELD("log_destination_count", log_destination_count, FIELD_INT),
    {"log_destination", 'C', offsetof(sysconfig, log_destinations), 4, FIELD_ADDRESS, 4, MAX_LOG_DESTINATIONS},
    CONFIG_FIELD("message_log", message_log, FIELD_INT),
    CONFIG_FIELD("overload_state", overload_state, FIELD_BYTE),
    CONFIG_FIELD("aux_voltage_reset_request", aux_voltage_reset_request, FIELD_BYTE),
    CONFIG_ARRAY("output.description", outputs, output_record, description, FIELD_TEXT, OUTPUT_COUNT),
    CONFIG_ARRAY("output.effect", outputs, output_record, effect, FIELD_INT, OUTPUT_COUNT),
    CONFIG_ARRAY("input.description", inputs, input_record, description, FIELD_TEXT, INPUT_COUNT),
    CONFIG_ARRAY("input.state", inputs, input_record, state, FIELD_INT, INPUT_COUNT),
    CONFIG_ARRAY("input.change_count", inputs, input_record, change_count, FIELD_INT, INPUT_COUNT),
    CONFIG_ARRAY("input.change_time", inputs, input_record, change_time, FIELD_UINT, INPUT_COUNT),
    CONFIG_ARRAY("input.alert_reset_request", inputs, input_record, alert_reset_request, FIELD_INT, INPUT_COUNT),
    CONFIG_ARRAY("mains.voltage", mains, mains_record, voltage, FIELD_INT, MAINS_CHANNELS),
    CONFIG_ARRAY("mains.raw", mains, mains_record, raw, FIELD_UINT, MAINS_CHANNELS),
    CONFIG_FIELD("calibration_mode", calibration_mode, FIELD_INT),
    CONFIG_ARRAY("temperature.value", temperatures, sensor_record, value, FIELD_INT, TEMPERATURE_COUNT),
    CONFIG_ARRAY("humidity.value", humidities, sensor_record, value, FIELD_INT, HUMIDITY_COUNT),
    CONFIG_ARRAY("filter.description", filters, filter_entry, description, FIELD_TEXT, FILTER_COUNT),
    CONFIG_ARRAY("filter.effect", filters, filter_entry, effect, FIELD_INT, FILTER_COUNT),
    CONFIG_ARRAY("filter.confirm_request", filters, filter_entry, confirm_request, FIELD_INT, FILTER_COUNT),
    CONFIG_ARRAY("filter.reactivation", filters, filter_entry, reactivation, FIELD_INT, FILTER_COUNT),
    {"aux.id", 'C', offsetof(sysconfig, aux) + offsetof(aux_device, id), 4, FIELD_UINT, 0, 1},
    {"aux.requested_id", 'C', offsetof(sysconfig, aux) + offsetof(aux_device, requested_id), 4, FIELD_UINT, 0, 1},
    {"ups.model_name", 'C', offsetof(sysconfig, ups) + offsetof(ups_status, model_name), 65, FIELD_TEXT, 0, 1},
    {"ups.serial_number", 'C', offsetof(sysconfig, ups) + offsetof(ups_status, serial_number), 66, FIELD_TEXT, 0,
     1},
    {"aux.reader_lock", 'C', offsetof(sysconfig, aux) + offsetof(aux_device, reader_lock), 4, FIELD_UINT, 0, 1},
    {"reader.connected", 'C', offsetof(sysconfig, reader) + offsetof(reader_block, connected), 1, FIELD_BYTE, 0, 1},
    {"reader.card_inside", 'C', offsetof(sysconfig, reader) + offsetof(reader_block, card_inside), 1, FIELD_BYTE, 0,
     1},
    {"reader.card_key", 'C', offsetof(sysconfig, reader) + offsetof(reader_block, card_key), 16, FIELD_TEXT, 0, 1},
    {"reader.new_key", 'C', offsetof(sysconfig, reader) + offsetof(reader_block, new_key), 1, FIELD_BYTE, 0, 1},
    {"reader.opener_time", 'C', offsetof(sysconfig, reader) + offsetof(reader_block, opener_time), 1, FIELD_BYTE,
     0, 1},
    {"reader.grant_time", 'C', offsetof(sysconfig, reader) + offsetof(reader_block, grant_time), 4, FIELD_INT, 0,
     1},
    UPS_FIELD("ups.manufacturer", manufacturer, FIELD_TEXT),
    UPS_FIELD("ups.model_name", model_name, FIELD_TEXT),
    UPS_FIELD("ups.serial_number", serial_number, FIELD_TEXT),
    UPS_FIELD("ups.software_version", software_version, FIELD_TEXT),
    UPS_FIELD("ups.battery_status", battery_status, FIELD_INT),
    UPS_FIELD("ups.battery_voltage", battery_voltage, FIELD_INT),
    UPS_FIELD("ups.input_lines", input_lines, FIELD_INT),
    {"ups.input_frequency", 'C', offsetof(sysconfig, ups) + offsetof(ups_status, input_frequency), 4, FIELD_INT, 4,
     UPS_LINES},
    {"ups.input_voltage", 'C', offsetof(sysconfig, ups) + offsetof(ups_status, input_voltage), 4, FIELD_INT, 4,
     UPS_LINES},
    UPS_FIELD("ups.alarm_bits", alarm_bits, FIELD_INT),
    STATUS_FIELD("status.lock_pid", lock_pid, FIELD_UINT),
    STATUS_FIELD("status.daemon_pid", daemon_pid, FIELD_UINT),
    STATUS_ARRAY("filter_result", filter_result, int32_t, FIELD_INT, FILTER_COUNT),
    STATUS_ARRAY("filter_disabled", filter_disabled, int32_t, FIELD_INT, FILTER_COUNT),
    STATUS_ARRAY("saved_effect", saved_effect, uint8_t, FIELD_BYTE, FILTER_COUNT),
    STATUS_ARRAY("output_state", output_state, int32_t, FIELD_INT, OUTPUT_COUNT),
    TRANSFER_FIELDS("update", update_transfer),
    TRANSFER_FIELDS("config", config_transfer),
    STATUS_FIELD("ring_index", ring_index, FIELD_INT),
    STATUS_FIELD("message_count", message_count, FIELD_INT),
    MESSAGE_FIELD("message.code", code, FIELD_INT),
    MESSAGE_FIELD("message.time", time, FIELD_UINT),
    MESSAGE_FIELD("message.priority", priority, FIELD_INT),
    MESSAGE_FIELD("message.acknowledged", acknowledged, FIELD_INT),
    MESSAGE_FIELD("message.text", text, FIELD_TEXT),
    STATUS_FIELD("controller_version", controller_version, FIELD_BYTE),
};

// Written by the signal handler and read by the main loop, hence volatile sig_atomic_t.
volatile sig_atomic_t hups = 0;
volatile sig_atomic_t powers = 0;
// Touched by the main loop alone. The difference between hups and this is the number of saves
// still owed.
int hups_served = 0;

// Only counts, since writing files or using stdio is not allowed in a signal handler; serve_hups
// does the work later. The else branch means SIGPWR, the only other signal installed. Signals of
// one kind that arrive while one is already pending merge and count once.
void on_signal(int number) {
    if (number == SIGHUP)
        hups = hups + 1;
    else
        powers = powers + 1;
}

// A transfer being played.
struct played_transfer {
    // Null when nothing is being played; the other members mean something only while it is set.
    transfer_record* record = nullptr;
    int blocks = 0;
    long step_ms = 0;
    struct timespec next = {};
};
// A single slot: starting another transfer replaces the one being played.
played_transfer playing;

// Zero or negative once the moment has passed. The nanosecond part may be negative and still adds
// up: from 4.9 s to 5.1 s gives 1 * 1000 - 800 = 200. The monotonic clock keeps a change of the
// system time from disturbing a playback.
long ms_until(const struct timespec& when) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (when.tv_sec - now.tv_sec) * 1000 + (when.tv_nsec - now.tv_nsec) / 1000000;
}

void after_ms(struct timespec& when, long ms) {
    clock_gettime(CLOCK_MONOTONIC, &when);
    when.tv_sec += ms / 1000;
    when.tv_nsec += (ms % 1000) * 1000000;
    // Keeps tv_nsec below one second: 1500 ms added to a clock at .7 s gives 1 s and 1200000000
    // ns, which becomes 2 s and 200000000 ns. One carry is enough, as both parts are below a
    // second.
    if (when.tv_nsec >= 1000000000) {
        when.tv_sec++;
        when.tv_nsec -= 1000000000;
    }
}

// Called on each turn of the main loop and does at most one step. With 3 blocks and 50 ms the
// count reaches 1, 2 and 3 after about 50, 100 and 150 ms, and the state turns to done one step
// later, so a client can see the full count while the get still runs.
void step_transfer() {
    if (!playing.record || ms_until(playing.next) > 0)
        return;
    transfer_record& record = *playing.record;
    if (record.block_count < playing.blocks) {
        record.block_count++;
        after_ms(playing.next, playing.step_ms);
        return;
    }
    record.state = TRANSFER_DONE;
    playing.record = nullptr;
}

// The attribute lets the compiler check the arguments against the format. Text from a command or
// an area has to go in as an argument, never as the format, since it may contain a percent sign.
void answer(const char* format, ...) __attribute__((format(printf, 1, 2)));
void answer(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    // Standard output to a pipe is block-buffered; without the flush a test waiting for the answer
    // would hang.
    fflush(stdout);
}

// The field named, with its address; null after an error answer.
char* field_address(const char* reference, const standin_field** found) {
    std::string name = reference;
    int index = 0;
    size_t bracket = name.find('[');
    if (bracket != std::string::npos) {
        // "input.state[2]" gives index 2 and leaves "input.state" as the name to look up; brackets
        // without a number give index 0.
        index = atoi(name.c_str() + bracket + 1);
        name.resize(bracket);
    }
    for (const standin_field& field : fields) {
        if (name != field.name)
            continue;
        if (index < 0 || index >= field.count) {
            answer("error index %d of %s", index, field.name);
            return nullptr;
        }
        // Looked up on each call because an area may be absent, as the status area is with
        // --only-config.
        char* base = field.area == 'C' ? reinterpret_cast<char*>(config_memory)
                                       : reinterpret_cast<char*>(status_memory);
        if (!base) {
            answer("error area %c missing", field.area);
            return nullptr;
        }
        *found = &field;
        return base + field.offset + (size_t)index * field.stride;
    }
    answer("error unknown field %s", name.c_str());
    return nullptr;
}

// Writes the field's bytes straight into the area and nothing else: the change counter moves only
// when it is the field being set. When field_address returns null it has already answered, so
// returning silently keeps to one answer per command.
void set_field(const char* reference, const char* value) {
    const standin_field* field = nullptr;
    char* at = field_address(reference, &field);
    if (!at)
        return;
    switch (field->kind) {
    case FIELD_TEXT:
        // Clearing the whole field first removes the tail of a longer old text and leaves the last
        // byte zero, which strncpy with size - 1 does not write.
        memset(at, 0, field->size);
        strncpy(at, value, field->size - 1);
        break;
    case FIELD_ADDRESS: {
        unsigned a, b, c, d;
        if (sscanf(value, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) {
            answer("error address %s", value);
            return;
        }
        // The bytes are stored in dotted order, which is network order, whatever the byte order of
        // the machine.
        uint8_t bytes[4] = {(uint8_t)a, (uint8_t)b, (uint8_t)c, (uint8_t)d};
        memcpy(at, bytes, 4);
        break;
    }
    case FIELD_BYTE:
        *reinterpret_cast<uint8_t*>(at) = (uint8_t)strtol(value, nullptr, 0);
        break;
    case FIELD_INT:
    case FIELD_UINT: {
        // Goes through 64 bits so that the full signed and unsigned ranges fit even where long has
        // 32 bits: "-1" and "4294967295" both store 0xFFFFFFFF, and get shows one or the other by
        // the kind. Base 0 also accepts "0x10" as 16 and reads "010" as octal 8.
        uint32_t number = (uint32_t)strtoll(value, nullptr, 0);
        memcpy(at, &number, 4);
        break;
    }
    }
    answer("ok");
}

void get_field(const char* reference) {
    const standin_field* field = nullptr;
    char* at = field_address(reference, &field);
    if (!at)
        return;
    switch (field->kind) {
    case FIELD_TEXT:
        // The precision stops the read at the end of the field when its text fills it without a
        // terminating zero.
        answer("%.*s", (int)field->size, at);
        break;
    case FIELD_ADDRESS: {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(at);
        answer("%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
        break;
    }
    case FIELD_BYTE:
        answer("%u", *reinterpret_cast<const uint8_t*>(at));
        break;
    case FIELD_INT: {
        int32_t number;
        memcpy(&number, at, 4);
        answer("%d", number);
        break;
    }
    case FIELD_UINT: {
        uint32_t number;
        memcpy(&number, at, 4);
        answer("%u", number);
        break;
    }
    }
}

// Any word other than "config" selects the status area. The line holds two digits per byte in
// memory order, so numbers appear in the machine's byte order.
void dump_area(const char* which) {
    bool config = strcmp(which, "config") == 0;
    const uint8_t* bytes = config ? reinterpret_cast<const uint8_t*>(config_memory)
                                  : reinterpret_cast<const uint8_t*>(status_memory);
    if (!bytes) {
        answer("error area %s missing", which);
        return;
    }
    size_t size = config ? sizeof(sysconfig) : sizeof(sysstat);
    for (size_t i = 0; i < size; i++)
        printf("%02x", bytes[i]);
    // Ends the line of digits and flushes it.
    answer("%s", "");
}

// The count restarts at 0 either way. A failure is complete at once, while any other outcome only
// sets the running state and leaves the rest to step_transfer.
void start_transfer(const char* which, const char* outcome, long number, long step_ms) {
    if (!status_memory) {
        answer("error area T missing");
        return;
    }
    transfer_record* record = strcmp(which, "config") == 0 ? &status_memory->config_transfer
                                                           : &status_memory->update_transfer;
    record->block_count = 0;
    // Here the number is the error code; in the other branch it is the block total.
    if (strcmp(outcome, "fail") == 0) {
        record->error = (int32_t)number;
        record->state = TRANSFER_FAILED;
        playing.record = nullptr;
    } else {
        record->state = TRANSFER_GET_RUNNING;
        playing.record = record;
        playing.blocks = (int)number;
        // A missing or non-positive step becomes 100 ms, so "transfer update ok 5" works without
        // its last word.
        playing.step_ms = step_ms > 0 ? step_ms : 100;
        after_ms(playing.next, playing.step_ms);
    }
    answer("ok");
}

// One command line; false on quit.
bool command(char* line) {
    // Also cuts the carriage return of a line that ends in CR LF.
    line[strcspn(line, "\r\n")] = '\0';
    char verb[16] = "", first[64] = "", second[16] = "";
    long number = 0, step_ms = 0;
    // The widths are one less than the buffers, to leave room for the zero. The count of words
    // read is what the branches below test, so a command with too few words falls through to the
    // error answer.
    int words = sscanf(line, "%15s %63s %15s %ld %ld", verb, first, second, &number, &step_ms);
    // A blank line gives EOF here and gets no answer at all, so a client must not wait for one.
    if (words <= 0)
        return true;
    if (strcmp(verb, "quit") == 0)
        return false;
    if (strcmp(verb, "counts") == 0) {
        answer("hup %d pwr %d counter %u", (int)hups, (int)powers,
               config_memory ? config_memory->change_counter : 0u);
    } else if (strcmp(verb, "dump") == 0 && words >= 2) {
        dump_area(first);
    } else if (strcmp(verb, "get") == 0 && words >= 2) {
        get_field(first);
    } else if (strcmp(verb, "set") == 0 && words >= 3) {
        // The value is the rest of the line after the field name.
        const char* value = strstr(line, first) + strlen(first);
        // The value is taken from the line because second holds only one word of at most 15
        // characters. Inner and trailing spaces are kept, so a text such as "rack room 2" arrives
        // whole.
        value += strspn(value, " ");
        set_field(first, value);
    } else if (strcmp(verb, "ups") == 0 && words >= 2 && config_memory) {
        ups_reset_status(&config_memory->ups, (uint32_t)strtoul(first, nullptr, 0));
        answer("ok");
    } else if (strcmp(verb, "calibration") == 0 && words >= 2 && config_memory) {
        // Zeroed first because the comparison below covers the whole block, byte by byte.
        mains_cal_block file = {};
        int read = cal_file_read(first, &file, MAINS_CHANNELS);
        answer("%s", read == 0 && memcmp(&file, &config_memory->calibration, sizeof file) == 0 ? "same" : "differs");
    } else if (strcmp(verb, "transfer") == 0 && words >= 4) {
        start_transfer(first, second, number, step_ms);
    } else {
        answer("error command %s", line);
    }
    return true;
}

// Runs in the main loop, outside the handler. The counts command reads hups itself, so it can
// report a signal whose save is still to come.
void serve_hups(const char* config_path) {
    // A signal that arrives during a write raises hups, and the loop goes round again for it.
    while (hups_served < hups) {
        hups_served++;
        // With the erase value in the counter the signal is used up without a save.
        if (config_memory && config_memory->change_counter != CHANGE_COUNTER_ERASE)
            write_config_to(config_path, (std::string(config_path) + ".new").c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* config_path = CONFIG_FILE;
    bool only_config = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--config") == 0 && i + 1 < argc)
            config_path = argv[++i];
        else if (strcmp(argv[i], "--only-config") == 0)
            only_config = true;
    }
    // The handlers go in before daemon_pid is published: a client signals that pid, and the
    // default action of SIGHUP and SIGPWR would end the process.
    struct sigaction count = {};
    count.sa_handler = on_signal;
    sigaction(SIGHUP, &count, nullptr);
    sigaction(SIGPWR, &count, nullptr);

    if (!only_config) {
        attach_status_memory();
        status_memory->daemon_pid = (uint32_t)getpid();
        status_memory->ring_index = -1;
        for (transfer_record* record : {&status_memory->update_transfer, &status_memory->config_transfer}) {
            const uint8_t loopback[4] = {127, 0, 0, 1};
            memcpy(record->server, loopback, 4);
        }
    }
    attach_config_memory(1);
    read_config_from(config_path, CONFIG_DEFAULT_FILE, 1);
    // Set before the ready line, so a test that waits for that line finds the pid in place.
    config_memory->daemon_pid = (uint32_t)getpid();
    answer("ready %d", (int)getpid());

    char line[512];
    size_t used = 0;
    bool running = true;
    while (running) {
        // Runs at the top of every turn, so saves and transfer steps go on whether or not a
        // command has come in.
        serve_hups(config_path);
        step_transfer();
        struct pollfd input = {0, POLLIN, 0};
        // The timeout of 20 ms bounds how late a transfer step can be while the input is idle. A
        // signal interrupts the wait with EINTR, which leads straight back to serve_hups.
        int ready = poll(&input, 1, 20);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        ssize_t got = read(0, line + used, sizeof line - 1 - used);
        // End of input stops the standin just as quit does, so it also leaves through the cleanup
        // below when the test closes the pipe.
        if (got <= 0)
            break;
        used += (size_t)got;
        line[used] = '\0';
        char* end;
        // One read may bring several commands or only part of one. Complete lines are run in
        // order, and an unfinished one stays at the front of the buffer for the next read.
        while (running && (end = strchr(line, '\n')) != nullptr) {
            *end = '\0';
            running = command(line);
            // With "get name" and "quit" read together, used is 14 and the newline sits at 8, so
            // 14 - 9 = 5 bytes move to the front. The ranges may overlap, hence memmove.
            size_t rest = used - (size_t)(end + 1 - line);
            memmove(line, end + 1, rest);
            used = rest;
            line[used] = '\0';
        }
        // Emptying a full buffer also keeps the next read from asking for 0 bytes, whose result of
        // 0 would pass for the end of input.
        if (used == sizeof line - 1)
            used = 0;   // an overlong line is dropped
    }
    destroy_config_memory();
    destroy_status_memory();
    return 0;
}
