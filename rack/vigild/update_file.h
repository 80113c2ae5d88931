// The software-update file: little-endian 32-bit words, NUL-terminated
// texts. "Zuvo1998", build date, version text, "nodelist", records (length
// word L = bytes that follow it, action word, the action's fields), a
// record length of 0 and "Zuvo1965" as the file's last bytes. A signed
// file carries its signature in an action-8 record right after
// "nodelist" (update_signature.h).
#pragma once
#include <stdint.h>

#define UPDATE_START_MARKER "Zuvo1998"
#define UPDATE_LIST_MARKER "nodelist"
#define UPDATE_END_MARKER "Zuvo1965"

enum update_action : uint32_t {
    UPDATE_DIRECTORY = 1,   // user, group, mode; path
    UPDATE_DEVICE = 2,      // user, group, mode, minor, major; type byte; path
    UPDATE_FILE = 3,        // user, group, mode; path; content
    UPDATE_COMMAND = 4,     // command text
    UPDATE_APPEND = 5,      // text, no effect
    UPDATE_PAUSE = 7,       // seconds
    UPDATE_NOTE = 8,        // passed over (the signature record is one)
    UPDATE_NOTE_OTHER = 9,  // passed over
    UPDATE_INITRD = 10,     // initial RAM disk file name
};

enum {
    UPDATE_MARKER_SIZE = 8,
    UPDATE_FIRST_BLOCK = 512,
    UPDATE_TEXT_MAX = 128,   // texts with their NUL
    UPDATE_PATH_CHARS_MAX = 127,
};
