/*
 * Edits one line of text key by key for every prompt. prompt_begin clears the session's buffer and
 * picks a kind, then prompt_key applies that kind's limit and echo to each key until Return or
 * Escape. edit_field_key offers the same editing on a caller's own buffer.
 */
#include "rack/console/prompt.h"

#include <string.h>

#include "rack/lib/console_log.h"

namespace {

struct prompt_rule {
    int limit;
    bool masked;
};

// Indexed by prompt_kind, so the rows must keep the enum's order.
constexpr prompt_rule prompt_rules[PROMPT_KIND_COUNT] = {
    {21, false},  // PROMPT_ADDRESS
    {32, false},  // PROMPT_DESCRIPTION
    {4, false},   // PROMPT_NUMBER
    {64, false},  // PROMPT_SYSTEM_TEXT
    {32, false},  // PROMPT_COMMUNITY
    {16, false},  // PROMPT_USER_NAME
    {16, true},   // PROMPT_USER_PASSWORD
    {63, false},  // PROMPT_FILE_NAME
    {64, false},  // PROMPT_TIME_DATE
};
// Tests only this row's 64, which covers the table as long as no other limit is larger.
static_assert(prompt_rules[PROMPT_TIME_DATE].limit <= PROMPT_BUFFER_LEN, "prompt buffer too small");

// One edit key shared by the prompts: 1 Return, -1 escape, 0 otherwise.
int edit_key(uint8_t key, char* buffer, int limit, bool masked) {
    if (key == KEY_ESCAPE)
        return PROMPT_ESCAPE;
    if (is_return_key(key))
        return PROMPT_DONE;
    if (is_erase_key(key)) {
        erase_last_character(buffer);
        return PROMPT_MORE;
    }
    size_t length = strlen(buffer);
    // A full buffer ignores the key without echo. The buffer must hold limit + 1 bytes, as the NUL
    // is rewritten after each character.
    if (is_printable_key(key) && length < (size_t)limit) {
        buffer[length] = (char)key;
        buffer[length + 1] = '\0';
        if (masked)
            print_out("*");
        else
            print_out("%c", key);
    }
    return PROMPT_MORE;
}

}  // namespace

int prompt_limit(prompt_kind kind) { return prompt_rules[kind].limit; }

bool is_return_key(uint8_t key) { return key == KEY_RETURN || key == KEY_LINE_FEED; }
bool is_erase_key(uint8_t key) { return key == KEY_BACKSPACE || key == KEY_DELETE; }
bool is_printable_key(uint8_t key) { return key >= 0x20 && key < 0x7F; }

void copy_prompt(char* field, size_t length, const char* prompt) {
    // The field must have length + 1 bytes. With length 32, "door" is followed by 29 zero bytes.
    memset(field, 0, length + 1);
    memcpy(field, prompt, strnlen(prompt, length));
}

void erase_last_character(char* text) {
    size_t length = strlen(text);
    if (length == 0)
        return;
    text[length - 1] = '\0';
    // Steps back, overwrites the character with a blank and steps back again.
    print_out("\b \b");
}

void prompt_begin(console_session& session, prompt_kind kind) {
    memset(session.prompt, 0, sizeof session.prompt);
    session.prompt_kind = kind;
}

prompt_result prompt_key(console_session& session, uint8_t key) {
    // Needs a prompt_begin first, since the stored kind selects the row.
    const prompt_rule& rule = prompt_rules[session.prompt_kind];
    return (prompt_result)edit_key(key, session.prompt, rule.limit, rule.masked);
}

int edit_field_key(uint8_t key, char* buffer, int limit) { return edit_key(key, buffer, limit, false); }
