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

constexpr size_t work_size = 1024;
constexpr int no_action = -1;
constexpr int max_fields = 5;

struct unpacker_state {
    uint8_t work[work_size];
    size_t carry = 0;
    int64_t length = 0;         // L of the open record
    int action = no_action;
    int fields_read = 0;
    uint32_t fields[max_fields];
    bool type_read = false;
    char type = 0;
    char text[UPDATE_TEXT_MAX];
    size_t text_length = 0;     // file path bytes copied so far
    char initrd[UPDATE_TEXT_MAX];
    int file = -1;
    int64_t content_left = -1;
    int64_t skip_left = 0;      // bytes of an action 8 or 9 still to pass over
    bool finished = false;
};

unpacker_state state;

uint32_t word_at(const uint8_t* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

int fixed_words(int action) {
    switch (action) {
    case UPDATE_DIRECTORY:
    case UPDATE_FILE:
        return 3;
    case UPDATE_DEVICE:
        return 5;
    case UPDATE_PAUSE:
        return 1;
    default:
        return 0;
    }
}

// The shortest L of each action: its fixed fields and at least the NUL of
// its text. 0 for an unknown action.
int64_t shortest_record(int action) {
    switch (action) {
    case UPDATE_DIRECTORY:
    case UPDATE_FILE:
        return 17;
    case UPDATE_DEVICE:
        return 26;
    case UPDATE_COMMAND:
    case UPDATE_APPEND:
    case UPDATE_INITRD:
        return 5;
    case UPDATE_PAUSE:
        return 8;
    case UPDATE_NOTE:
    case UPDATE_NOTE_OTHER:
        return 4;
    default:
        return 0;
    }
}

void close_file() {
    if (state.file >= 0)
        close(state.file);
    state.file = -1;
    state.content_left = -1;
}

void end_record() {
    close_file();
    state.action = no_action;
    state.fields_read = 0;
    state.type_read = false;
    state.text_length = 0;
    state.skip_left = 0;
}

void reset() {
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

enum step_result { step_done, step_more, step_failed };

// A text of `size` bytes (with its NUL) at the cursor: step_more until it
// is whole. Checks its length and its terminating NUL.
step_result whole_text(const uint8_t* at, size_t available, int64_t size, const char* too_long,
                       const char* unterminated) {
    if (size > UPDATE_TEXT_MAX) {
        log_console("%s", too_long);
        return step_failed;
    }
    if ((int64_t)available < size)
        return step_more;
    if (at[size - 1] != 0) {
        log_console("%s", unterminated);
        return step_failed;
    }
    return step_done;
}

// Works through the buffer from *position; step_more when it needs bytes.
step_result work(const uint8_t* buffer, size_t end, size_t* position, const char* root, const char** initrd_name) {
    while (*position < end || state.action == UPDATE_FILE) {
        size_t available = end - *position;
        const uint8_t* at = buffer + *position;
        if (state.finished) {
            if (available == 0)
                return step_more;
            log_console("Update: total len does not match");
            return step_failed;
        }
        if (state.action == no_action) {
            if (available < 4)
                return step_more;
            uint32_t length = word_at(at);
            if (length == 0) {
                if (available < 4 + UPDATE_MARKER_SIZE)
                    return step_more;
                if (memcmp(at + 4, UPDATE_END_MARKER, UPDATE_MARKER_SIZE) != 0) {
                    log_console("Update: no endheader found");
                    return step_failed;
                }
                if (available != 4 + UPDATE_MARKER_SIZE) {
                    log_console("Update: total len does not match");
                    return step_failed;
                }
                *position = end;
                end_record();
                state.finished = true;
                return step_more;
            }
            if (available < 8)
                return step_more;
            int action = (int)word_at(at + 4);
            int64_t shortest = shortest_record(action);
            if (shortest == 0) {
                // the unit's own text, kept as stored logs and peers match it
                log_console("Update: Unkown action");
                return step_failed;
            }
            if (length < shortest) {
                log_console("Update: record too short");
                return step_failed;
            }
            state.length = length;
            state.action = action;
            state.fields_read = 0;
            state.type_read = false;
            state.text_length = 0;
            state.skip_left = action == UPDATE_NOTE || action == UPDATE_NOTE_OTHER ? length - 4 : 0;
            *position += 8;
            continue;
        }
        // Fixed fields, each as soon as it is whole.
        if (state.fields_read < fixed_words(state.action)) {
            if (available < 4)
                return step_more;
            state.fields[state.fields_read++] = word_at(at);
            *position += 4;
            continue;
        }
        if (state.action == UPDATE_DEVICE && !state.type_read) {
            if (available < 1)
                return step_more;
            state.type = (char)at[0];
            state.type_read = true;
            *position += 1;
            if (state.type != 'b' && state.type != 'c') {
                log_console("Update: Illegal type %c", state.type);
                return step_failed;
            }
            continue;
        }
        uint32_t user = state.fields[0], group = state.fields[1], mode = state.fields[2];
        switch (state.action) {
        case UPDATE_DIRECTORY:
        case UPDATE_DEVICE: {
            bool directory = state.action == UPDATE_DIRECTORY;
            int64_t size = state.length - (directory ? 16 : 25);
            step_result text = whole_text(at, available, size, directory ? "Filename too long\n" : "Filename too long",
                                          "Update: Filename not terminated");
            if (text != step_done)
                return text;
            const char* path = reinterpret_cast<const char*>(at);
            *position += (size_t)size;
            int made = directory ? update_mkdir(root, path, mode, user, group)
                                 : update_mknod(root, path, mode, user, group, state.fields[4], state.fields[3],
                                                state.type);
            if (made != 0) {
                log_console(directory ? "Failed to make dir %s" : "Failed to make node %s", path);
                return step_failed;
            }
            end_record();
            break;
        }
        case UPDATE_FILE: {
            if (state.content_left < 0) {
                // The path, byte by byte across blocks.
                bool whole = false;
                while (*position < end) {
                    char byte = (char)buffer[(*position)++];
                    if ((int64_t)state.text_length + 1 > state.length - 16) {
                        log_console("Update: record too short");
                        return step_failed;
                    }
                    if (byte == 0) {
                        whole = true;
                        break;
                    }
                    if (state.text_length == UPDATE_PATH_CHARS_MAX) {
                        log_console("Filename too long");
                        return step_failed;
                    }
                    state.text[state.text_length++] = byte;
                }
                if (!whole)
                    return step_more;
                state.text[state.text_length] = '\0';
                int fd = update_create_file(root, state.text, mode);
                if (fd < 0) {
                    log_console("Can't open file %s (%s)", state.text, strerror(errno));
                    return step_failed;
                }
                state.file = fd;
                state.content_left = state.length - 16 - (int64_t)(state.text_length + 1);
            }
            size_t piece = (int64_t)(end - *position) < state.content_left ? end - *position
                                                                            : (size_t)state.content_left;
            if (piece > 0) {
                ssize_t written = write(state.file, buffer + *position, piece);
                if (written != (ssize_t)piece) {
                    const char* cause = written < 0 ? strerror(errno) : "short write";
                    if ((int64_t)piece == state.content_left)
                        log_console("Failed to write %s (%s)", state.text, cause);
                    else
                        log_console("Failed to write %s %s", state.text, cause);
                    close_file();
                    return step_failed;
                }
                *position += piece;
                state.content_left -= (int64_t)piece;
            }
            if (state.content_left > 0)
                return step_more;
            if (close(state.file) != 0) {
                state.file = -1;
                log_console("Failed to write %s (%s)", state.text, strerror(errno));
                return step_failed;
            }
            state.file = -1;
            update_set_owner(root, state.text, user, group);
            end_record();
            break;
        }
        case UPDATE_COMMAND:
        case UPDATE_APPEND:
        case UPDATE_INITRD: {
            int64_t size = state.length - 4;
            const char* too_long = state.action == UPDATE_COMMAND ? "Exec too long"
                                   : state.action == UPDATE_APPEND ? "Append too long"
                                                                   : "Initrd too long";
            const char* unterminated = state.action == UPDATE_COMMAND ? "Error in Exec"
                                       : state.action == UPDATE_APPEND ? "Error in Append"
                                                                       : "Error in initrd";
            step_result text = whole_text(at, available, size, too_long, unterminated);
            if (text != step_done)
                return text;
            *position += (size_t)size;
            int action = state.action;
            end_record();
            if (action == UPDATE_COMMAND) {
                memcpy(state.text, at, (size_t)size);
                char command[UPDATE_TEXT_MAX];
                memcpy(command, at, (size_t)size);
                if (run_chrooted(root, command) != 0) {
                    log_message("Error in executing %s", state.text);
                    return step_failed;
                }
            } else if (action == UPDATE_INITRD) {
                memcpy(state.initrd, at, (size_t)size);
                if (initrd_name)
                    *initrd_name = state.initrd;
            }
            break;
        }
        case UPDATE_PAUSE:
            rack_sleep(state.fields[0]);
            end_record();
            break;
        default: {  // actions 8 and 9: passed over
            size_t piece = (int64_t)available < state.skip_left ? available : (size_t)state.skip_left;
            *position += piece;
            state.skip_left -= (int64_t)piece;
            if (state.skip_left > 0)
                return step_more;
            end_record();
            break;
        }
        }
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
        start = (size_t)first_record;
    }
    size_t fresh = length - start;
    if (state.carry + fresh > work_size) {
        log_console("Update: block too long");
        return -1;
    }
    if (fresh > 0)
        memcpy(state.work + state.carry, data + start, fresh);
    size_t end = state.carry + fresh;
    size_t position = 0;
    if (work(state.work, end, &position, root, initrd_name) == step_failed) {
        state.finished = false;
        return -1;
    }
    state.carry = end - position;
    memmove(state.work, state.work + position, state.carry);
    return 0;
}

int update_unpack_finished() { return state.finished ? 1 : 0; }
