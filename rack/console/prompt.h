// Text entry: the common rules of every prompt (backspace, escape, return,
// printable bytes up to the prompt's limit) over the session's one prompt
// buffer, and `edit_field_key` of the time and date prompts.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "rack/console/session.h"

enum prompt_kind {
    PROMPT_ADDRESS,       // IPv4 addresses and destination numbers
    PROMPT_DESCRIPTION,   // descriptions, output filter list
    PROMPT_NUMBER,        // thresholds, times, delays, voltage, door time, feedback filter
    PROMPT_SYSTEM_TEXT,   // system name, contact, location
    PROMPT_COMMUNITY,     // read, write and trap community
    PROMPT_USER_NAME,
    PROMPT_USER_PASSWORD, // echoed as "*"
    PROMPT_FILE_NAME,     // TFTP file names
    PROMPT_TIME_DATE,
    PROMPT_KIND_COUNT,
};

// The most characters a prompt takes.
int prompt_limit(prompt_kind kind);

enum prompt_result { PROMPT_ESCAPE = -1, PROMPT_MORE = 0, PROMPT_DONE = 1 };

enum : uint8_t {
    KEY_BACKSPACE = 8,
    KEY_LINE_FEED = 10,
    KEY_CTRL_L = 12,
    KEY_RETURN = 13,
    KEY_ESCAPE = 27,
    KEY_DELETE = 127,
};

bool is_return_key(uint8_t key);
bool is_erase_key(uint8_t key);
bool is_printable_key(uint8_t key);

// Clears the prompt buffer and selects the kind's limit and echo.
void prompt_begin(console_session& session, prompt_kind kind);
// One key of the running prompt.
prompt_result prompt_key(console_session& session, uint8_t key);

// Escape -1, Return 1; erase and printable keys edit `buffer` (at most
// `limit` characters), other keys 0.
int edit_field_key(uint8_t key, char* buffer, int limit);

// Puts the prompt's text into a field of `length` characters and its NUL:
// at most `length` characters, the rest of the field zero.
void copy_prompt(char* field, size_t length, const char* prompt);

// Removes the last character of `text` and writes "\b \b"; nothing when empty.
void erase_last_character(char* text);
