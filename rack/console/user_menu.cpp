/*
 * Runs the user table of the console as a set of key handlers, one of them active at a time
 * according to session.state. Entering takes a fresh working copy, the handlers change just that
 * copy, and Return in the table hands the changes to write_back. An add passes through name,
 * password and right; all three steps fill the entry at index user_count, and the last one raises
 * the count, so an add that is broken off does not become a user. Handlers end by going back to
 * the table, which is then drawn anew.
 */
#include "rack/console/user_menu.h"

#include <string.h>

#include "rack/console/address_entry.h"
#include "rack/console/main_menu.h"
#include "rack/console/help_screens.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/work_config.h"
#include "rack/console/write_back.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"

namespace {

constexpr unsigned message_pause_ms = 1000;
constexpr int reader_lock_attempts = 5;

void back_to_users(console_session& session) {
    show_user_admin(session, session.selected);
    session.state = STATE_USER_ADMIN;
}

// The free entry that an add fills: the one at the user count.
user_entry* free_entry(console_session& session) {
    // The count is checked at both ends before it serves as an index. With MAX_USERS entries taken
    // there is no free one, and callers must handle the null.
    int count = session.work.user_count;
    return count >= 0 && count < MAX_USERS ? &session.work.users[count] : nullptr;
}

// Null when the selection stands on an undefined row, which is a normal case: the + and - keys
// walk through all MAX_USERS rows. With 3 users, selected == 3 marks row 4 and gives null.
user_entry* selected_user(console_session& session) {
    int selected = session.selected;
    return selected >= 0 && selected < session.work.user_count && selected < MAX_USERS
               ? &session.work.users[selected]
               : nullptr;
}

// Blanks the half-filled entry before going back, so that a typed name or password does not stay
// in the working copy, where changed_users in the write-back would count it as a changed entry.
// With a full table there is nothing to blank.
void abandon_add(console_session& session) {
    if (user_entry* entry = free_entry(session))
        *entry = user_entry{};
    back_to_users(session);
}


void user_undefined(console_session& session) {
    print_out(" User undefined !");
    console_pause(message_pause_ms);
    back_to_users(session);
}

// Passes the position counted from 1, hence the + 1 on the index. A false result is reported as an
// undefined user and leaves the selection alone.
void delete_selected(console_session& session) {
    sysconfig& work = session.work;
    if (!remove_list_entry(work.users, work.user_count, session.selected + 1)) {
        user_undefined(session);
        return;
    }
    // The selection may rest at most on the row just after the last user. If the count falls from
    // 4 to 3 while index 3 is selected, it stays there, now on an undefined row.
    if (session.selected > work.user_count)
        session.selected = work.user_count;
    back_to_users(session);
}

void user_admin_key(console_session& session, uint8_t key) {
    if (is_return_key(key)) {
        // WRITE_BACK_ENDED means that the session is already over, so no screen may be drawn and
        // no state set after it. The other results all lead to the main menu.
        if (write_back(session, WRITE_BACK_USERS) == WRITE_BACK_ENDED)
            return;
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    }
    switch (menu_key(key)) {
    case '+':
    case 14:   // Ctrl-N
        // Wraps over the whole table, not over the defined users: after index MAX_USERS - 1 comes
        // 0, and '-' goes the opposite way.
        session.selected = session.selected >= MAX_USERS - 1 ? 0 : session.selected + 1;
        back_to_users(session);
        return;
    case '-':
    case 16:   // Ctrl-P
        session.selected = session.selected <= 0 ? MAX_USERS - 1 : session.selected - 1;
        back_to_users(session);
        return;
    case '?':
        show_screen_help(STATE_USER_HELP);
        session.state = STATE_USER_HELP;
        return;
    case 'a':
        // Checked before the prompt opens, so that nobody types a name for which there is no
        // entry.
        if (!free_entry(session)) {
            print_out("\r\n Sorry, no more users\r\n");
            console_pause(message_pause_ms);
            back_to_users(session);
            return;
        }
        print_out(" Enter username: ");
        prompt_begin(session, PROMPT_USER_NAME);
        session.state = STATE_NEW_USER_NAME;
        return;
    case 'd':
        delete_selected(session);
        return;
    case 'l':
    case 'u': {
        user_entry* user = selected_user(session);
        if (!user) {
            user_undefined(session);
            return;
        }
        bool learn = menu_key(key) == 'l';
        // The precision limits the read to USER_NAME_LEN characters, so a name that fills its
        // field needs no closing zero byte. Nothing changes yet; the state set below decides which
        // handler gets the answer.
        print_out(learn ? " Learn new chipcard for user '%.*s' ? (y/n)" : " Unlearn chipcard from user '%.*s' ? (y/n)",
                  USER_NAME_LEN, user->name);
        session.state = learn ? STATE_LEARN_CARD_QUESTION : STATE_UNLEARN_CARD_QUESTION;
        return;
    }
    case 'q':
        // Leaves without write_back. The edits stay in session.work until the next get_work_config
        // overwrites them with the live configuration.
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    }
}

void user_help_key(console_session& session, uint8_t key) {
    if (menu_key(key) == 'q')
        back_to_users(session);
}

// Refuses a name or password the configuration file cannot keep; the add
// is then abandoned.
bool refused(console_session& session, const char* what) {
    if (user_text_storable(session.prompt))
        return false;
    print_out("\r\n The %s must not be empty or hold blanks\r\n", what);
    console_pause(message_pause_ms);
    // A refused password drops the whole add, including the name stored one step before.
    abandon_add(session);
    return true;
}

// Return in the name prompt stores the name and asks for the password;
// Return in the password prompt stores it and asks for the right.
void new_user_text_key(console_session& session, uint8_t key) {
    // Serves both text states, and session.state tells which prompt is being answered. Until the
    // prompt is finished each key is just passed on.
    prompt_result result = prompt_key(session, key);
    if (result == PROMPT_MORE)
        return;
    // Looked up anew on each key instead of being kept between them. As user_count does not change
    // during an add, the name and the password land in the same entry.
    user_entry* entry = free_entry(session);
    if (result == PROMPT_ESCAPE || !entry) {
        abandon_add(session);
        return;
    }
    bool name = session.state == STATE_NEW_USER_NAME;
    if (refused(session, name ? "user name" : "password"))
        return;
    if (name) {
        *entry = user_entry{};
        // The entry was blanked just above, so no card key, password or right of an earlier
        // occupant is carried over to the new user.
        copy_prompt(entry->name, USER_NAME_LEN, session.prompt);
        show_user_admin(session, session.selected);
        print_out(" Enter Password: ");
        prompt_begin(session, PROMPT_USER_PASSWORD);
        session.state = STATE_NEW_USER_PASSWORD;
    } else {
        copy_prompt(entry->password, USER_PASSWORD_LEN, session.prompt);
        print_out("           [R]eadonly or [W]rite");
        session.state = STATE_NEW_USER_RIGHTS;
    }
}

void new_user_rights_key(console_session& session, uint8_t key) {
    user_entry* entry = free_entry(session);
    if (key == KEY_ESCAPE || !entry) {
        abandon_add(session);
        return;
    }
    // Any other key leaves the state as it is, so the question stays open and the next key is
    // taken as a new answer.
    if (key != 'w' && key != 'r') {
        print_out("Please specify r or w");
        return;
    }
    entry->write_right = key == 'w' ? 1 : 0;
    // This is what turns the filled entry into a user, so it comes after the right is set. From
    // here on free_entry points to the following entry, and an abandon_add would no longer blank
    // this one.
    session.work.user_count++;
    back_to_users(session);
}

void learn_card_key(console_session& session, uint8_t key) {
    if (key == 'q' || key == 'n') {
        back_to_users(session);
        return;
    }
    // Keys other than y, n and q are ignored here and the question stays, whereas unlearn_card_key
    // takes every key but y as a no.
    if (key != 'y')
        return;
    user_entry* user = selected_user(session);
    void* reader_lock = &session.config->aux.reader_lock;
    // The lock is held over both the test for a card and the copying of its key, so the two belong
    // together as long as the writer of the reader block takes the same lock.
    if (!lock_get(reader_lock, reader_lock_attempts)) {
        print_out("\r Chipcard reader is busy - try again              ");
        console_pause(message_pause_ms);
        back_to_users(session);
        return;
    }
    const reader_block& reader = session.config->reader;
    if (!reader.card_inside) {
        print_out("\r No chipcard in reader - try again                 ");
        console_pause(message_pause_ms);
    } else if (user) {
        // The whole field is cleared first, as a shorter key would otherwise keep the tail of the
        // one it replaces.
        memset(user->key, 0, sizeof user->key);
        size_t length = strnlen(reader.card_key, sizeof reader.card_key);
        // A key longer than USER_KEY_LEN is cut, and one of exactly that length is stored without
        // a closing zero byte, which readers of the field must allow for.
        memcpy(user->key, reader.card_key, length < (size_t)USER_KEY_LEN ? length : (size_t)USER_KEY_LEN);
    }
    // Reached with and without a card in the reader; the busy branch above returns without it
    // because it does not hold the lock.
    lock_release(reader_lock);
    back_to_users(session);
}

void unlearn_card_key(console_session& session, uint8_t key) {
    user_entry* user = selected_user(session);
    if (key == 'y' && user)
        memset(user->key, 0, sizeof user->key);
    back_to_users(session);
}

void enter_users(console_session& session) {
    // On failure the message is already printed and the state is left untouched, so the menu from
    // which the user came stays in charge.
    if (get_work_config(session) != 0)
        return;
    session.selected = 0;
    back_to_users(session);
}

const menu_state_entry user_states[] = {
    {STATE_USER_ADMIN, user_admin_key, nullptr},
    {STATE_USER_HELP, user_help_key, nullptr},
    {STATE_NEW_USER_NAME, new_user_text_key, nullptr},
    {STATE_NEW_USER_PASSWORD, new_user_text_key, nullptr},
    {STATE_NEW_USER_RIGHTS, new_user_rights_key, nullptr},
    {STATE_LEARN_CARD_QUESTION, learn_card_key, nullptr},
    {STATE_UNLEARN_CARD_QUESTION, unlearn_card_key, nullptr},
};

}  // namespace

// A const object at namespace scope has internal linkage by default; extern makes this one visible
// to other source files.
extern const menu_family user_menu_family = {user_states, sizeof user_states / sizeof user_states[0], 'u',
                                             enter_users};

bool user_text_storable(const char* text) { return text[0] != '\0' && strchr(text, ' ') == nullptr; }

void show_user_admin(const console_session& session, int selected) {
    const sysconfig& work = session.work;
    bool key_column = work.aux.id == AUX_CHIPCARD_READER;
    screen_begin("User Administration");
    print_out("\r\n\r\n");
    print_out("     No Username          Password          Rights        ");
    if (key_column)
        print_out("Chipcard Key");
    print_out("\r\n");
    for (int i = 0; i < MAX_USERS; i++) {
        // All MAX_USERS entries are drawn, including those past user_count. The password column is
        // a fixed row of stars, so not even the length of a password shows.
        const user_entry& user = work.users[i];
        const char* marker = i == selected ? "-->" : "   ";
        bool defined = i < work.user_count;
        // Both row forms end in the same column: the right takes 8 characters plus 3 blanks, which
        // is 11, the length of "(undefined)".
        if (defined)
            print_out("%s %2d: %-17.*s %-17s %s   ", marker, i + 1, USER_NAME_LEN, user.name, "***********",
                      user.write_right ? "write   " : "readonly");
        else
            print_out("%s %2d: %-17s %-17s %s", marker, i + 1, "(undefined)", "(undefined)", "(undefined)");
        if (key_column) {
            // One byte longer than the key and zeroed, so that a key filling all USER_KEY_LEN
            // bytes still ends in a zero when printed with %s.
            char key[USER_KEY_LEN + 1] = {};
            memcpy(key, user.key, USER_KEY_LEN);
            if (key[0] == '\0')
                print_out("     (undefined)");
            else
                print_out(defined ? "     %8s" : "   %8s", key);
        }
        print_out("\r\n");
    }
    print_out("\r\n");
    print_out(" [A] Add User          [L] Learn Chipcard         [-] Previous User\r\n");
    print_out(" [D] Delete User       [U] Unlearn Chipcard       [+] Next User\r\n");
    print_out("\r\n");
    print_out(" [?]      Help\r\n");
    print_out(" [Q]      Quit Without Saving\r\n");
    print_out(" [Return] Quit With Saving\r\n");
}
