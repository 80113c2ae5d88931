/*
 * Unpacks an update as a stream, acting on its records as their bytes arrive. update_unpack takes
 * the header from block 1, puts fresh bytes behind the unread rest in the work buffer and lets
 * work() go through it in small steps: open_record looks up the record's kind in a table,
 * read_head collects its fixed fields, and the kind's own function handles the remainder. Progress
 * is kept in one static state, so a record may be split between blocks and only one update can run
 * at a time. A cut-off file produces no error by itself, so the caller has to ask
 * update_unpack_finished at the end.
 */
#include "rack/vigild/update_unpack.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "rack/lib/console_log.h"
#include "rack/lib/network_log.h"
#include "rack/lib/rack_clock.h"
#include "rack/vigild/command_runner.h"
#include "rack/vigild/update_file.h"
#include "rack/vigild/update_files.h"

namespace {

// Must hold the unread rest plus a new block. A waiting text can leave up to UPDATE_TEXT_MAX - 1
// bytes unread, so the two sizes have to be changed together.
constexpr size_t work_size = 1024;
// The largest fixed_words in record_kinds, that of a device; a kind with more would write past
// state.fields.
constexpr int max_fields = 5;

// step_done lets work() take another step, step_more ends the call with success and keeps the
// unread bytes, step_failed ends the update.
enum step_result { step_done, step_more, step_failed };

// The work buffer and how far it has been read.
struct cursor {
    const uint8_t* buffer;
    size_t end;
    size_t position;

    const uint8_t* at() const { return buffer + position; }
    size_t available() const { return end - position; }
    // Checks nothing: callers compare with available() first, so that position never exceeds end.
    void pass(size_t count) { position += count; }
};

struct unpack_target {
    const char* root;
    const char** initrd_name;
};

// One action: its head (the action word, the fixed words and the type
// byte), the smallest L it may have and the step that reads the rest. A
// record whose rest is one text has that text used once it is whole.
struct record_kind {
    int action;
    int fixed_words;
    bool typed;
    int64_t shortest;
    // Called once the head is read, and again with each new block until it returns step_done. It
    // must call end_record, directly or through use_text, when the record is complete. use_text is
    // null for kinds that don't go through read_text.
    step_result (*unpack)(cursor&, const unpack_target&);
    step_result (*use_text)(const char* text, size_t size, const unpack_target&);
    const char* too_long;       // the messages of its text
    const char* unterminated;
};

struct unpacker_state {
    uint8_t work[work_size];
    // Unread bytes at the start of work, left over from the previous block.
    size_t carry = 0;
    int64_t length = 0;         // L of the open record
    const record_kind* kind = nullptr;
    int fields_read = 0;
    uint32_t fields[max_fields];
    bool type_read = false;
    char type = 0;
    char text[UPDATE_TEXT_MAX];
    size_t text_length = 0;     // file path bytes copied so far
    char initrd[UPDATE_TEXT_MAX];
    int file = -1;
    // -1 until the open file record has its file; from then on the content bytes still to be
    // written, where 0 means none are left.
    int64_t content_left = -1;
    int64_t skip_left = 0;      // bytes of an action 8 or 9 still to pass over
    bool finished = false;
};

unpacker_state state;

uint32_t word_at(const uint8_t* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

uint32_t record_user() { return state.fields[0]; }
uint32_t record_group() { return state.fields[1]; }
uint32_t record_mode() { return state.fields[2]; }

// The bytes of the open record behind its head.
int64_t rest_of_record() {
    const record_kind& kind = *state.kind;
    // L counts the action word but not itself. A directory record with L 17 has 17 - 4 - 12 = 1
    // byte left, just the NUL of an empty path; a device's type byte takes one more.
    return state.length - 4 - 4 * kind.fixed_words - (kind.typed ? 1 : 0);
}

void close_file() {
    if (state.file >= 0)
        close(state.file);
    state.file = -1;
    state.content_left = -1;
}

// Makes the state ready for open_record, which runs when kind is null. The fields and the text
// buffer keep their contents, so messages may still use state.text afterwards.
void end_record() {
    close_file();
    state.kind = nullptr;
    state.fields_read = 0;
    state.type_read = false;
    state.text_length = 0;
    state.skip_left = 0;
}

void reset() {
    // Also closes a file that an earlier update left open in the middle of its content.
    end_record();
    state.carry = 0;
    state.finished = false;
}

// The block-1 header: markers, date and version. The offset of the first
// record, or -1.
int read_header(const uint8_t* data, size_t length, const char* root) {
    if (length != UPDATE_FIRST_BLOCK)
        return -1;
    if (memcmp(data, UPDATE_START_MARKER, UPDATE_MARKER_SIZE) != 0) {
        log_console("Update: No header found");
        return -1;
    }
    // word_at and write_date_file use the same byte order, so "/.date" gets the four header bytes
    // unchanged.
    if (write_date_file(root, word_at(data + 8)) != 0) {
        log_console("Update: write date failed");
        return -1;
    }
    const char* version = reinterpret_cast<const char*>(data + 12);
    const void* end = memchr(version, 0, length - 12);
    if (!end) {
        log_console("Update: version too long");
        return -1;
    }
    if (write_version_file(root, version) != 0) {
        log_console("Update: write version failed");
        return -1;
    }
    // The NUL was found inside the block, so list can't exceed length. signature_offset computes
    // the same position, which makes the signature record the first one opened here.
    size_t list = (size_t)(static_cast<const uint8_t*>(end) - data) + 1;
    if (length - list < UPDATE_MARKER_SIZE) {
        log_console("Update: version too long again");
        return -1;
    }
    if (memcmp(data + list, UPDATE_LIST_MARKER, UPDATE_MARKER_SIZE) != 0) {
        log_console("Update: No headerlist found");
        return -1;
    }
    return (int)(list + UPDATE_MARKER_SIZE);
}

// The rest of the open record as one text: step_more until it is whole.
// Checks its length and its terminating NUL; `in` passes over it.
step_result whole_text(cursor& in, const char** text, size_t* size) {
    int64_t length = rest_of_record();
    // Tested before waiting for the bytes, so an oversized record fails at once and doesn't pile
    // up in the work buffer.
    if (length > UPDATE_TEXT_MAX) {
        log_console("%s", state.kind->too_long);
        return step_failed;
    }
    if ((int64_t)in.available() < length)
        return step_more;
    // The shortest L of each text kind leaves at least one byte, so length - 1 is a valid index.
    if (in.at()[length - 1] != 0) {
        log_console("%s", state.kind->unterminated);
        return step_failed;
    }
    *text = reinterpret_cast<const char*>(in.at());
    *size = (size_t)length;
    in.pass(*size);
    return step_done;
}

step_result make_directory(const char* path, size_t, const unpack_target& target) {
    if (update_mkdir(target.root, path, record_mode(), record_user(), record_group()) != 0) {
        log_console("Failed to make dir %s", path);
        return step_failed;
    }
    end_record();
    return step_done;
}

step_result make_device(const char* path, size_t, const unpack_target& target) {
    // The fixed words hold the minor number fourth and the major number fifth, the reverse of
    // update_mknod's parameters.
    if (update_mknod(target.root, path, record_mode(), record_user(), record_group(), state.fields[4],
                     state.fields[3], state.type) != 0) {
        log_console("Failed to make node %s", path);
        return step_failed;
    }
    end_record();
    return step_done;
}

// The file's path, byte by byte across blocks; at its NUL the file is
// created and its content length known.
step_result open_file(cursor& in, const char* root) {
    while (in.available() > 0) {
        char byte = (char)*in.at();
        in.pass(1);
        // The byte just taken must still belong to this record; a path without a NUL would
        // otherwise run on into the next one.
        if ((int64_t)state.text_length + 1 > rest_of_record()) {
            log_console("Update: record too short");
            return step_failed;
        }
        if (byte == 0) {
            state.text[state.text_length] = '\0';
            int fd = update_create_file(root, state.text, record_mode());
            if (fd < 0) {
                log_console("Can't open file %s (%s)", state.text, strerror(errno));
                return step_failed;
            }
            state.file = fd;
            // The path and its NUL count towards L. A file record with L 22 has 6 bytes behind its
            // head; "/a" and its NUL take 3, so 3 bytes of content remain.
            state.content_left = rest_of_record() - (int64_t)(state.text_length + 1);
            return step_done;
        }
        // Reached only for a byte other than NUL, so a path of exactly UPDATE_PATH_CHARS_MAX
        // characters is still accepted.
        if (state.text_length == UPDATE_PATH_CHARS_MAX) {
            log_console("Filename too long");
            return step_failed;
        }
        state.text[state.text_length++] = byte;
    }
    return step_more;
}

// The content as it arrives; the whole file closed and given its owner.
step_result unpack_file(cursor& in, const unpack_target& target) {
    // Open the file only once; when later blocks bring more content, content_left is already 0 or
    // more.
    if (state.content_left < 0) {
        step_result opened = open_file(in, target.root);
        if (opened != step_done)
            return opened;
    }
    // Never takes more than this record's content, as the bytes behind it are the next record.
    // Compared as 64-bit values before the cast.
    size_t piece = (int64_t)in.available() < state.content_left ? in.available() : (size_t)state.content_left;
    if (piece > 0) {
        ssize_t written = write(state.file, in.at(), piece);
        if (written != (ssize_t)piece) {
            const char* cause = written < 0 ? strerror(errno) : "short write";
            if ((int64_t)piece == state.content_left)
                log_console("Failed to write %s (%s)", state.text, cause);
            else
                log_console("Failed to write %s %s", state.text, cause);
            close_file();
            return step_failed;
        }
        in.pass(piece);
        state.content_left -= (int64_t)piece;
    }
    if (state.content_left > 0)
        return step_more;
    // close is called here and not through close_file because its result counts: a delayed write
    // error fails the update.
    if (close(state.file) != 0) {
        state.file = -1;
        log_console("Failed to write %s (%s)", state.text, strerror(errno));
        return step_failed;
    }
    // Cleared before end_record, which would otherwise close the same descriptor number a second
    // time.
    state.file = -1;
    update_set_owner(target.root, state.text, record_user(), record_group());
    end_record();
    return step_done;
}

step_result run_command(const char* text, size_t size, const unpack_target& target) {
    end_record();
    // text points into the work buffer, which end_record doesn't touch. whole_text has limited
    // size to UPDATE_TEXT_MAX, so both copies fit, and state.text stays available for the message.
    memcpy(state.text, text, size);
    char command[UPDATE_TEXT_MAX];
    memcpy(command, text, size);
    if (run_chrooted(target.root, command) != 0) {
        log_message("Error in executing %s", state.text);
        return step_failed;
    }
    return step_done;
}

// An append text: read and checked, with no effect.
step_result ignore_text(const char*, size_t, const unpack_target&) {
    end_record();
    return step_done;
}

step_result keep_initrd(const char* text, size_t size, const unpack_target& target) {
    end_record();
    memcpy(state.initrd, text, size);
    // The caller gets a pointer into the static state. It stays valid after the call, but the next
    // such record overwrites the text.
    if (target.initrd_name)
        *target.initrd_name = state.initrd;
    return step_done;
}

step_result read_text(cursor& in, const unpack_target& target) {
    const char* text;
    size_t size;
    step_result whole = whole_text(in, &text, &size);
    if (whole != step_done)
        return whole;
    // use_text ends the record and so clears state.kind; don't use state.kind after this call.
    return state.kind->use_text(text, size, target);
}

step_result pause_record(cursor&, const unpack_target&) {
    rack_sleep(state.fields[0]);
    end_record();
    return step_done;
}

step_result pass_over(cursor& in, const unpack_target&) {
    // A note may be longer than the work buffer, because its bytes are dropped as they come and
    // never collected.
    size_t piece = (int64_t)in.available() < state.skip_left ? in.available() : (size_t)state.skip_left;
    in.pass(piece);
    state.skip_left -= (int64_t)piece;
    if (state.skip_left > 0)
        return step_more;
    end_record();
    return step_done;
}

// shortest is 4 for the action, 4 for each fixed word, 1 for a type byte and 1 for the NUL of a
// text: a device has 4 + 20 + 1 + 1 = 26. The unpack functions rely on these minimums, so a new
// row has to follow the same sum.
const record_kind record_kinds[] = {
    {UPDATE_DIRECTORY, 3, false, 17, read_text, make_directory, "Filename too long\n",
     "Update: Filename not terminated"},
    {UPDATE_DEVICE, 5, true, 26, read_text, make_device, "Filename too long", "Update: Filename not terminated"},
    {UPDATE_FILE, 3, false, 17, unpack_file, nullptr, nullptr, nullptr},
    {UPDATE_COMMAND, 0, false, 5, read_text, run_command, "Exec too long", "Error in Exec"},
    {UPDATE_APPEND, 0, false, 5, read_text, ignore_text, "Append too long", "Error in Append"},
    {UPDATE_INITRD, 0, false, 5, read_text, keep_initrd, "Initrd too long", "Error in initrd"},
    {UPDATE_PAUSE, 1, false, 8, pause_record, nullptr, nullptr, nullptr},
    {UPDATE_NOTE, 0, false, 4, pass_over, nullptr, nullptr, nullptr},
    {UPDATE_NOTE_OTHER, 0, false, 4, pass_over, nullptr, nullptr, nullptr},
};

const record_kind* kind_of(int action) {
    for (const record_kind& kind : record_kinds)
        if (kind.action == action)
            return &kind;
    return nullptr;
}

// L 0 and the end marker, which must be the last bytes of the file.
step_result read_end(cursor& in) {
    // Nothing has been passed over yet, so a marker split between blocks stays in the buffer and
    // is read again from its L of 0.
    if (in.available() < 4 + UPDATE_MARKER_SIZE)
        return step_more;
    if (memcmp(in.at() + 4, UPDATE_END_MARKER, UPDATE_MARKER_SIZE) != 0) {
        log_console("Update: no endheader found");
        return step_failed;
    }
    if (in.available() != 4 + UPDATE_MARKER_SIZE) {
        log_console("Update: total len does not match");
        return step_failed;
    }
    in.position = in.end;
    end_record();
    state.finished = true;
    // step_more stops work() here. Nothing is left to read and no record is open.
    return step_more;
}

// L and the action of the next record.
step_result open_record(cursor& in) {
    if (in.available() < 4)
        return step_more;
    uint32_t length = word_at(in.at());
    if (length == 0)
        return read_end(in);
    // L is left unread until the action is there too, so the next block starts again at L.
    if (in.available() < 8)
        return step_more;
    const record_kind* kind = kind_of((int)word_at(in.at() + 4));
    if (!kind) {
        // the unit's own text, kept as stored logs and peers match it
        log_console("Update: Unkown action");
        return step_failed;
    }
    if (length < kind->shortest) {
        log_console("Update: record too short");
        return step_failed;
    }
    state.length = length;
    state.kind = kind;
    state.fields_read = 0;
    state.type_read = false;
    state.text_length = 0;
    // Set from rest_of_record, which reads state.length and state.kind, so those two must be
    // assigned first.
    state.skip_left = kind->unpack == pass_over ? rest_of_record() : 0;
    in.pass(8);
    return step_done;
}

// The fixed fields, each as soon as it is whole, then a device's type byte.
step_result read_head(cursor& in) {
    // Takes one word per call. A head split between blocks goes on at fields_read, and words
    // already stored are not read again.
    if (state.fields_read < state.kind->fixed_words) {
        if (in.available() < 4)
            return step_more;
        state.fields[state.fields_read++] = word_at(in.at());
        in.pass(4);
        return step_done;
    }
    if (in.available() < 1)
        return step_more;
    state.type = (char)*in.at();
    state.type_read = true;
    in.pass(1);
    if (state.type != 'b' && state.type != 'c') {
        log_console("Update: Illegal type %c", state.type);
        return step_failed;
    }
    return step_done;
}

bool head_read() {
    // True straight after open_record for kinds without fixed words and type byte, so read_head
    // reaches its type part only for a typed kind.
    return state.fields_read == state.kind->fixed_words && (!state.kind->typed || state.type_read);
}

// One step of the work through the buffer: step_done when another may follow.
step_result next_step(cursor& in, const unpack_target& target) {
    // Catches bytes that come in a later block than the end marker; read_end catches those in the
    // same block.
    if (state.finished) {
        if (in.available() == 0)
            return step_more;
        log_console("Update: total len does not match");
        return step_failed;
    }
    if (!state.kind)
        return open_record(in);
    if (!head_read())
        return read_head(in);
    return state.kind->unpack(in, target);
}

// Works through the buffer; step_more when it needs bytes.
step_result work(cursor& in, const unpack_target& target) {
    // A file record is worked on even with an empty buffer: when a block ends right at the path's
    // NUL or the last content byte, the file can be closed and given its owner without waiting for
    // another block.
    while (in.available() > 0 || (state.kind && state.kind->action == UPDATE_FILE)) {
        step_result step = next_step(in, target);
        if (step != step_done)
            return step;
    }
    return step_more;
}

}  // namespace

int update_unpack(const uint8_t* data, size_t length, uint32_t block, const char* root, const char** initrd_name) {
    if (!data && block == 0) {
        reset();
        return 0;
    }
    if (!data)
        length = 0;
    size_t start = 0;
    if (block == 1) {
        reset();
        int first_record = read_header(data, length, root);
        if (first_record < 0)
            return -1;
        // Block 1 goes into the work buffer without its header, from the first record's L on.
        start = (size_t)first_record;
    }
    size_t fresh = length - start;
    // Unread 300 bytes plus a block of 512 make 812 and fit; 600 plus 512 make 1112 and are
    // refused before anything is copied.
    if (state.carry + fresh > work_size) {
        log_console("Update: block too long");
        return -1;
    }
    if (fresh > 0)
        memcpy(state.work + state.carry, data + start, fresh);
    size_t end = state.carry + fresh;
    cursor in = {state.work, end, 0};
    if (work(in, {root, initrd_name}) == step_failed) {
        // Bytes behind the end marker fail an update that already counted as finished, so the flag
        // is taken back.
        state.finished = false;
        return -1;
    }
    state.carry = in.available();
    // Source and destination may overlap in the same buffer, which memcpy doesn't allow.
    memmove(state.work, in.at(), state.carry);
    return 0;
}

int update_unpack_finished() { return state.finished ? 1 : 0; }
