// Writing sysconfig's configuration as the compressed configuration file.
// The text goes to a new file beside the old one, which is synced and then
// renamed over it, so a failure or a power loss leaves the old file whole.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "rack/lib/area_lock.h"
#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"
#include "rack/lib/shared_areas.h"

// When set, runs after the new file is complete and synced but before it replaces the old one,
// with the configuration lock held. Null skips the step.
void (*config_before_rename)() = nullptr;

namespace {

constexpr size_t line_size = 512;

// One line at a time, formatted into 512 bytes and written with its length.
class config_text {
public:
    // The stream stays the caller's: this class never closes it, so write_new_file must do that
    // after the last line.
    explicit config_text(gzFile stream) : stream_(stream) {}

    // Appends to the pending line, and nothing reaches the stream until end(). vsnprintf returns
    // the length it wanted, so the sum is clipped to 511: with 500 characters pending and 20 more
    // wanted, 11 fit and length_ becomes 511. The format attribute counts the hidden object
    // argument as 1, hence 2 and 3.
    config_text& add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        int written = vsnprintf(line_ + length_, sizeof line_ - length_, format, args);
        va_end(args);
        if (written > 0)
            length_ = std::min(length_ + (size_t)written, sizeof line_ - 1);
        return *this;
    }
    // Writes the line collected so far.
    void end() {
        // Cleared first so that an old errno is not blamed for this write. If zlib fails without
        // setting it, EIO stands in. The first error is kept, and later lines are still attempted.
        errno = 0;
        if (length_ && gzwrite(stream_, line_, (unsigned)length_) != (int)length_ && !error_)
            error_ = errno ? errno : EIO;
        length_ = 0;
    }
    // Formats from the start of the buffer and writes at once. Text still pending from add() would
    // be overwritten, so finish that line with end() first.
    void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        int written = vsnprintf(line_, sizeof line_, format, args);
        va_end(args);
        length_ = written < 0 ? 0 : std::min((size_t)written, sizeof line_ - 1);
        end();
    }
    int error() const { return error_; }

private:
    gzFile stream_;
    char line_[line_size];
    size_t length_ = 0;
    // Error number of the first failed write, 0 while there is none. Callers can write the entire
    // text and check once at the end.
    int error_ = 0;
};

// inet_ntoa returns a static buffer, so the text must be used before the next call. Two calls
// within one line() would print the same address twice. The four bytes are copied as they stand,
// already in network order.
const char* dotted(const uint8_t* address) {
    struct in_addr in;
    memcpy(&in, address, 4);
    return inet_ntoa(in);
}

// The words carry their own leading blank because words() joins them without a separator. Values
// other than 1 and 2 become OFF.
const char* effect_word(int32_t effect) { return effect == 1 ? " THRU" : effect == 2 ? " INVERT" : " OFF"; }
const char* mode_word(int32_t mode) { return mode == 1 ? " GREATER" : mode == 2 ? " LESS" : " OFF"; }

// Writes a numbered key and then each array element after a blank. N is deduced from the array, so
// the line follows the array's size without a separate count. With n 3 and values 1 and 0, the
// head "FILTER=%d " gives "FILTER=3  1 0", with two blanks after the 3.
template <size_t N>
void numbers(config_text& text, const char* head, int n, const int32_t (&values)[N]) {
    text.add(head, n);
    for (int32_t value : values)
        text.add(" %d", value);
    text.add("\n").end();
}

// Same layout as numbers(), with each value turned into a word by the function passed in. That
// function must supply the blank before its word.
template <size_t N>
void words(config_text& text, const char* head, int n, const int32_t (&values)[N], const char* (*word)(int32_t)) {
    text.add(head, n);
    for (int32_t value : values)
        text.add("%s", word(value));
    text.add("\n").end();
}

// Writes the general and chip card reader sections. Counts taken from the shared area are also
// bounded by the array sizes, so a count that is too large cannot lead past the arrays.
void write_general(config_text& text, const sysconfig& c) {
    text.line("\n[GENERAL]\n");
    bool with_keys = c.aux.requested_id == AUX_CHIPCARD_READER;
    for (int i = 0; i < c.user_count && i < MAX_USERS; i++) {
        const user_entry& user = c.users[i];
        text.add("USER=%s %s %s", user.name, user.password, user.write_right == 1 ? "write" : "read");
        // A user's key is written just when the chip card reader is the requested auxiliary device
        // and the key is not empty. The precision stops at one less than the field size, even if
        // the field has no terminator.
        if (with_keys && user.key[0])
            text.add(" %.*s", (int)sizeof user.key - 1, user.key);
        text.add("\n").end();
    }
    text.line("NAME=%s\n", c.name);
    text.line("CONTACT=%s\n", c.contact);
    text.line("LOCATION=%s\n", c.location);
    text.line(c.message_log ? "MESSAGE-LOG=YES\n" : "MESSAGE-LOG=NO\n");
    for (int i = 0; i < c.log_destination_count && i < MAX_LOG_DESTINATIONS; i++)
        text.line("LOGDEST=%s\n", dotted(c.log_destinations[i]));
    // An id of 0 leaves the AUX line out altogether instead of writing AUX=0.
    if (c.aux.requested_id != 0)
        text.line("AUX=%d\n", (int)c.aux.requested_id);

    text.line("\n[CHIPCARDREADER]\n");
    text.line("OPENERLOGIC=%s\n", c.reader.opener_logic ? "MAKE" : "BREAK");
    text.line("OPENERTIME=%d\n", c.reader.opener_time);
}

void write_network(config_text& text, const sysconfig& c) {
    text.line("\n[ETHERNET]\n");
    text.line("STATE=%s\n", "up");
    // With bootp set, the four address lines are left out of the file.
    if (c.bootp == 0) {
        text.line("IP=%s\n", dotted(c.ip_address));
        text.line("BROADCAST=%s\n", dotted(c.broadcast_address));
        text.line("NETMASK=%s\n", dotted(c.netmask));
        text.line("GATEWAY=%s\n", dotted(c.gateway));
    }
    text.line("\n[SNMP]\n");
    text.line("READ-COMMUNITY=%s\n", c.read_community);
    text.line("WRITE-COMMUNITY=%s\n", c.write_community);
    text.line("TRAP-COMMUNITY=%s\n", c.trap_community);
    for (int i = 0; i < c.trap_destination_count && i < MAX_TRAP_DESTINATIONS; i++)
        text.line("TRAPDEST=%s\n", dotted(c.trap_destinations[i]));
    text.line(c.auth_traps ? "AUTHTRAPS=YES\n" : "AUTHTRAPS=NO\n");
    text.line(c.snmp_access == 1 ? "SNMP-ACCESS=WRITE\n" : "SNMP-ACCESS=READ-ONLY\n");
    text.line(c.reboot ? "REBOOT=YES\n" : "REBOOT=NO\n");
    text.line("\n[TELNET]\n");
}

// Writes one DESCR line per record with a non-empty description. Numbers in the file start at 1,
// so records[0] becomes DESCR=1, and a skipped record leaves a gap in the numbering instead of
// shifting the rest.
template <typename Record, size_t N>
void descriptions(config_text& text, const Record (&records)[N]) {
    for (size_t n = 0; n < N; n++)
        if (records[n].description[0])
            text.line("DESCR=%d %s\n", (int)n + 1, records[n].description);
}

void write_ports(config_text& text, const sysconfig& c) {
    text.line("\n[INPUT]\n");
    descriptions(text, c.inputs);
    text.line("\n[OUTPUT]\n");
    for (int n = 1; n <= OUTPUT_COUNT; n++) {
        const output_record& output = c.outputs[n - 1];
        if (output.description[0])
            text.line("DESCR=%d %s\n", n, output.description);
        numbers(text, "FILTER=%d ", n, output.filter);
        text.line(output.logic == 1 ? "LOGIC=%d OR\n" : "LOGIC=%d AND\n", n);
        // Indexed by the stored effect. The range check below sends values outside 1 to 3 to entry
        // 0, so an effect of 7 is written as OFF and never reads past the table.
        static const char* const effects[] = {"EFFECT=%d OFF\n", "EFFECT=%d ON\n", "EFFECT=%d THRU\n",
                                              "EFFECT=%d INVERT\n"};
        text.line(effects[output.effect >= 1 && output.effect <= 3 ? output.effect : 0], n);
    }
    text.line("\n[TEMPERATURE]\n");
    descriptions(text, c.temperatures);
    text.line("\n[HUMIDITY]\n");
    descriptions(text, c.humidities);
    text.line("\n[MAINS]\n");
    descriptions(text, c.mains);
}

// n is the filter's number counted from 1, and it is repeated in each key: filter 4 with trap 1
// gives "TRAP=4 ONCE". Thus each line says by itself which filter it belongs to.
void write_filter(config_text& text, const filter_entry& f, int n) {
    text.line("; Filter %d\n", n);
    if (f.description[0])
        text.line("DESCR=%d %s\n", n, f.description);
    text.line(f.effect == 1 ? "EFFECT=%d THRU\n" : f.effect == 2 ? "EFFECT=%d INVERT\n" : "EFFECT=%d OFF\n", n);
    // Unlike the neighbouring keys, unknown values do not fall back to the off state here:
    // anything but 0 and 1 is written as REPEAT.
    text.line(f.trap == 1 ? "TRAP=%d ONCE\n" : f.trap == 0 ? "TRAP=%d NO\n" : "TRAP=%d REPEAT\n", n);
    text.line(f.led ? "LED=%d YES\n" : "LED=%d NO\n", n);
    text.line(f.buzzer ? "BUZZER=%d YES\n" : "BUZZER=%d NO\n", n);
    text.line(f.priority == 1   ? "PRIORITY=%d WARNING\n"
              : f.priority == 2 ? "PRIORITY=%d CRITICAL\n"
                                : "PRIORITY=%d NONE\n",
              n);
    // Stored indexes count from 0 and the file counts from 1, so a stored 4 is written as 5 and a
    // stored -1 as 0. This is why numbers() is not used for this key.
    text.add("FEEDBACKFILTER=%d ", n);
    for (int32_t index : f.feedback_filter)
        text.add(" %d", index + 1);
    text.add("\n").end();
    numbers(text, "FEEDBACKDELAY=%d ", n, f.feedback_delay);
    text.add("FEEDBACKCONDITION=%d ", n);
    for (int32_t condition : f.feedback_condition)
        text.add(condition == 0 ? " THRU" : " CONDITIONAL");
    text.add("\n").end();
    numbers(text, "FEEDBACKHOLD=%d ", n, f.feedback_hold);
    words(text, "FEEDBACKEFFECT=%d ", n, f.feedback_effect, effect_word);
    text.line(f.confirmation ? "CONFIRMATION=%d YES\n" : "CONFIRMATION=%d NO\n", n);
    text.line("REACTIVATION=%d %d\n", n, f.reactivation);
    // From here on each line holds one value per input or sensor, in array order. The position
    // within the line tells which one a value belongs to, so no element may be skipped.
    words(text, "INPUTEFFECT=%d", n, f.input_effect, effect_word);
    words(text, "TEMPERATUREEFFECT=%d", n, f.temperature_effect, effect_word);
    numbers(text, "TEMPERATURETHRESA=%d", n, f.temperature_thres_a);
    words(text, "TEMPERATUREMODEA=%d", n, f.temperature_mode_a, mode_word);
    numbers(text, "TEMPERATURETHRESB=%d", n, f.temperature_thres_b);
    words(text, "TEMPERATUREMODEB=%d", n, f.temperature_mode_b, mode_word);
    words(text, "HUMIDITYEFFECT=%d", n, f.humidity_effect, effect_word);
    numbers(text, "HUMIDITYTHRESA=%d", n, f.humidity_thres_a);
    words(text, "HUMIDITYMODEA=%d ", n, f.humidity_mode_a, mode_word);
    numbers(text, "HUMIDITYTHRESB=%d", n, f.humidity_thres_b);
    words(text, "HUMIDITYMODEB=%d", n, f.humidity_mode_b, mode_word);
    words(text, "MAINSEFFECT=%d", n, f.mains_effect, effect_word);
    numbers(text, "MAINSTHRESA=%d", n, f.mains_thres_a);
    words(text, "MAINSMODEA=%d", n, f.mains_mode_a, mode_word);
    numbers(text, "MAINSTHRESB=%d", n, f.mains_thres_b);
    words(text, "MAINSMODEB=%d", n, f.mains_mode_b, mode_word);
}

// Writes the text into a new file; 0, or the error number of the failure.
int write_new_file(const sysconfig& c, const char* save_path) {
    // O_TRUNC empties whatever an earlier, interrupted save left under this name.
    int fd = open(save_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return errno;
    // gzclose writes out the last compressed data and closes fd, so the sync has to come after it
    // and needs a descriptor of its own. The duplicate refers to the same open file.
    int sync_fd = dup(fd);
    gzFile stream = gzdopen(fd, "wb");
    if (!stream) {
        close(fd);
        if (sync_fd >= 0)
            close(sync_fd);
        // zlib did not adopt fd, so both descriptors are closed here, and the failure is passed on
        // as ENOMEM.
        return ENOMEM;
    }
    config_text text(stream);
    write_general(text, c);
    write_network(text, c);
    write_ports(text, c);
    text.line("\n[FILTER]\n");
    for (int n = 1; n <= FILTER_COUNT; n++)
        write_filter(text, c.filters[n - 1], n);
    text.line("; end of config\n");
    // The first failure decides the result. The stream and the duplicate are closed whatever
    // happened before.
    int error = text.error();
    errno = 0;
    // Compressed data still buffered in zlib is written here, so a full disk may first show up at
    // this call.
    if (gzclose(stream) != Z_OK && !error)
        error = errno ? errno : EIO;
    errno = 0;
    // A failed dup counts as a failed sync: errno was just cleared, so it is reported as EIO.
    // Without a confirmed sync the old file must not be replaced.
    if (!error && (sync_fd < 0 || fsync(sync_fd) != 0))
        error = errno ? errno : EIO;
    if (sync_fd >= 0)
        close(sync_fd);
    return error;
}

// The rename reaches the disk with its directory (in place of a system-wide sync).
void sync_directory(const char* path) {
    std::string directory(path);
    size_t slash = directory.rfind('/');
    // "/a/b.cfg" gives "/a", "/b.cfg" gives "/" and a bare "b.cfg" gives the current directory.
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    // Failures are ignored here: the rename has already taken place and is not undone.
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

void release_or_exit(sysconfig* config) {
    if (!lock_release(config)) {
        log_console("Can't release lock");
        exit(1);
    }
}

}  // namespace

// The lock covers the formatting, the rename and the directory sync, so the text is taken from the
// configuration under one hold. Failing to get or release the lock ends the process, while a file
// error returns -1.
int write_config_to(const char* path, const char* save_path) {
    sysconfig* config = config_memory;
    if (!lock_try(config)) {
        log_console("Can't get lock");
        exit(1);
    }
    int error = write_new_file(*config, save_path);
    if (!error && config_before_rename)
        config_before_rename();
    // rename replaces the old file in one step, but just within a single file system. save_path
    // and path must therefore lie on the same one.
    if (!error && rename(save_path, path) != 0)
        error = errno;
    // The error number was saved before the logging and unlink calls, which may change errno.
    // Removing the new file leaves no partial copy behind.
    if (error) {
        log_console("Can't create config file: %s", strerror(error));
        unlink(save_path);
        release_or_exit(config);
        return -1;
    }
    sync_directory(path);
    release_or_exit(config);
    return 0;
}

int write_config() { return write_config_to(CONFIG_FILE, CONFIG_SAVE_FILE); }
