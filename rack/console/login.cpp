/*
 * Collects a login name and a password key by key and opens the main menu with the rights of the
 * matching user, or with the write right at once when the user table is empty. login_key edits the
 * buffer of the current state and on Return passes control to name_complete or password_complete.
 * The two share session.user_index, which carries the match from the name to the password step,
 * and session.attempts, which both raise.
 */
#include "rack/console/login.h"

#include <stdio.h>
#include <string.h>

#include "rack/console/main_menu.h"
#include "rack/console/prompt.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network_log.h"

namespace {

// Names and passwords both count, so a full try adds two. Refused passwords then see 2, 4 and 6,
// and the third one ends the session.
constexpr int most_attempts = 4;
constexpr unsigned welcome_pause_ms = 2000;

// Clamps the stored count to 0 to MAX_USERS, so that loops over it stay inside the table.
int user_count(const console_session& session) {
    int count = session.config->user_count;
    if (count < 0)
        return 0;
    return count > MAX_USERS ? MAX_USERS : count;
}

// Stored texts may fill their field: compare within it.
bool same_text(const char* typed, const char* stored, size_t field_size) {
    return strncmp(typed, stored, field_size) == 0 && strlen(typed) < field_size;
}

void open_main_menu(console_session& session, int write_right, int user_index) {
    session.write_right = write_right;
    session.user_index = user_index;
    show_main_menu(session);
    session.state = STATE_MAIN_MENU;
}

void restart_login(console_session& session) {
    // The attempt counter is deliberately left out of this reset, or the limit would never be
    // reached.
    print_out("\r\nLogin: ");
    memset(session.login_name, 0, sizeof session.login_name);
    memset(session.login_password, 0, sizeof session.login_password);
    session.state = STATE_LOGIN_NAME;
}

void name_complete(console_session& session) {
    // An empty name repeats the prompt and does not count as an attempt.
    if (session.login_name[0] == '\0') {
        print_out("\r\nLogin: ");
        return;
    }
    session.attempts++;
    if (user_count(session) == 0) {
        open_main_menu(session, 1, 0);
        memset(session.login_name, 0, sizeof session.login_name);
        return;
    }
    // Index and state are set before the search, so an unknown name gets the same password prompt
    // as a known one and is refused only after it.
    session.user_index = -1;
    session.state = STATE_LOGIN_PASSWORD;
    for (int i = 0; i < user_count(session); i++) {
        const user_entry& user = session.config->users[i];
        if (!same_text(session.login_name, user.name, sizeof user.name))
            continue;
        // A user without a password goes straight in. open_main_menu changes the state, which
        // keeps the password prompt below from appearing.
        if (user.password[0] == '\0')
            open_main_menu(session, user.write_right ? 1 : 0, i);
        else
            session.user_index = i;
        break;
    }
    // The typed name stays for the log until its password is decided.
    if (session.state == STATE_LOGIN_PASSWORD)
        print_out("\r\nPassword: ");
    else
        memset(session.login_name, 0, sizeof session.login_name);
}

void password_complete(console_session& session) {
    // An empty password leads back to the name prompt without being counted or logged.
    if (session.login_password[0] == '\0') {
        restart_login(session);
        return;
    }
    session.attempts++;
    int index = session.user_index;
    if (index >= 0) {
        const user_entry& user = session.config->users[index];
        if (same_text(session.login_password, user.password, sizeof user.password)) {
            // Both typed texts are wiped before the welcome pause, so they do not stay in the
            // session.
            memset(session.login_name, 0, sizeof session.login_name);
            memset(session.login_password, 0, sizeof session.login_password);
            print_out("\r\n\r\nWelcome to the ZTK, %.*s !\r\n", USER_NAME_LEN, user.name);
            console_pause(welcome_pause_ms);
            open_main_menu(session, user.write_right ? 1 : 0, index);
            return;
        }
    }
    // Logging has to come before restart_login, which clears the typed name.
    log_login_event("Failed login", session.login_name, session.attempts);
    if (session.attempts > most_attempts) {
        print_out("\r\nsorry...\r\n");
        console_pause(welcome_pause_ms);
        end_session(session, 0);
        return;
    }
    restart_login(session);
}

}  // namespace

int log_login_event(const char* text, const char* name, int attempts) {
    // The name as typed, but nothing a terminal would act on.
    char shown[LOGIN_TEXT_LEN + 1];
    log_text_copy(name, shown, sizeof shown);
    char line[96];
    snprintf(line, sizeof line, "%s of user \"%s\" (attempt %d)", text, shown, attempts);
    // The line is passed as an argument and not as the format, so a percent sign in a name is
    // printed as it is.
    log_console_tag("console", "%s", line);
    log_message("console: %s", line);
    return 0;
}

void start_login(console_session& session) {
    if (user_count(session) == 0) {
        open_main_menu(session, 1, 0);
        return;
    }
    print_out("Login: ");
    session.state = STATE_LOGIN_NAME;
}

void login_key(console_session& session, uint8_t key) {
    bool name_state = session.state == STATE_LOGIN_NAME;
    char* text = name_state ? session.login_name : session.login_password;
    if (is_erase_key(key)) {
        erase_last_character(text);
        return;
    }
    if (is_return_key(key)) {
        if (name_state)
            name_complete(session);
        else
            password_complete(session);
        return;
    }
    size_t length = strlen(text);
    if (name_state) {
        if (length < LOGIN_TEXT_LEN) {
            // No terminator is written: this relies on the next byte being zero already, as the
            // memset in restart_login leaves it.
            text[length] = (char)key;
            print_out("%c", key);
        }
    } else if (is_printable_key(key) && length < LOGIN_TEXT_LEN) {
        text[length] = (char)key;
        print_out("*");
    }
}
