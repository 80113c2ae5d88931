/*
 * Runs the system menu: time and date entry, erasing the configuration, rebooting, and the way
 * into the TFTP submenus. Handlers listed in system_states take one key at a time and move the
 * session by drawing a screen and setting its state. Erase and reboot are not done here; after a
 * confirming question the daemon is signalled, and a failed signal ends the session with status 1.
 * The clock entries take effect as soon as they are completed, without waiting for Return on the
 * menu.
 */
#include "rack/console/system_menu.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "rack/console/main_menu.h"
#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/rtc.h"
#include "rack/console/screen.h"
#include "rack/console/tftp_menus.h"
#include "rack/console/work_config.h"
#include "rack/console/write_back.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/console_log.h"
#include "rack/lib/vigild_signal.h"

namespace {

constexpr int erase_attempts = 5;

// What differs between time and date entry, so apply_clock_entry can serve both. Each pattern must
// read exactly three unsigned numbers, in the order in which that function assigns them.
struct clock_texts {
    const char* pattern;
    const char* usage;
    const char* invalid;
    const char* changed;
    const char* failed;
};

const clock_texts time_texts = {"%u:%u:%u", "Please enter the time hh:mm:ss", "\r\nInvalid time!!!",
                                "\r\nSystem time changed", "\r\nFailed to change time !!!"};
const clock_texts date_texts = {"%u/%u/%u", "Please enter the date dd/mm/yyyy", "\r\nInvalid date!!!",
                                "\r\nSystem date changed", "\r\n: Failed to change date !!!"};

void back_to_system_menu(console_session& session) {
    show_system_menu(session);
    session.state = STATE_SYSTEM_MENU;
}

void back_to_main_menu(console_session& session) {
    show_main_menu(session);
    session.state = STATE_MAIN_MENU;
}

void show_system_help() {
    screen_begin("System Configuration and Update Help");
    print_out("\r\n\r\n"
              " [C] and [U] open the submenus that load or save the configuration and\r\n"
              " update the system software by TFTP.\r\n\r\n"
              " [E] erases the configuration: all parameters are set to their standard\r\n"
              " values.\r\n\r\n"
              " [T] and [D] set the time and the date (UTC).\r\n\r\n"
              " [R] reboots the unit. After a software update the unit must be rebooted\r\n"
              " to run the new software.\r\n");
    footer_quit();
}

// Keys are handled in two groups. Navigation, help and Return come first for everyone; the keys
// that change the clock, erase or reboot come after the write right check.
void system_menu_key(console_session& session, uint8_t key) {
    if (is_return_key(key)) {
        if (write_back(session, WRITE_BACK_SYSTEM) == WRITE_BACK_ENDED)
            return;
        back_to_main_menu(session);
        return;
    }
    switch (menu_key(key)) {
    case KEY_CTRL_L:
        show_system_menu(session);
        return;
    case '?':
        // The state stays STATE_SYSTEM_MENU, so the menu keys keep working while the help is
        // shown, and Q there leads to the main menu.
        show_system_help();
        return;
    case 'c':
        show_tftp_config(session);
        session.state = STATE_TFTP_CONFIG;
        return;
    case 'u':
        show_tftp_update(session);
        session.state = STATE_TFTP_UPDATE;
        return;
    case 'q':
        back_to_main_menu(session);
        return;
    }
    // A new key that changes the unit belongs below this check, or a read-only login could use it.
    if (!session.write_right)
        return;
    switch (menu_key(key)) {
    case 't':
        print_out("\r\n Enter time (hh:mm:ss) :");
        prompt_begin(session, PROMPT_TIME_DATE);
        session.state = STATE_TIME_ENTRY;
        return;
    case 'd':
        print_out("\r\n Enter date (dd/mm/yyyy) :");
        prompt_begin(session, PROMPT_TIME_DATE);
        session.state = STATE_DATE_ENTRY;
        return;
    case 'e':
        print_out("\r\n Are you sure ? (y/n)");
        session.state = STATE_ERASE_QUESTION;
        return;
    case 'r':
        print_out("\r\n Are you sure ? (y/n)");
        session.state = STATE_REBOOT_QUESTION;
        return;
    }
}

// Only n and y are answered; other keys leave the question open.
void erase_question_key(console_session& session, uint8_t key) {
    switch (menu_key(key)) {
    case 'n':
        back_to_system_menu(session);
        return;
    case 'y':
        // The shared area is changed only while its lock is held. When the lock cannot be had,
        // nothing is marked or signalled, and after the message the main menu follows just as on
        // success.
        if (!lock_get(session.config, erase_attempts)) {
            print_out("\r\n Can't erase configuration. Someone else is editing\r\n");
        } else {
            print_out("\r\n\r\n Configuration erased.\r\n");
            // The configuration fields are not touched here: the special counter value marks the
            // request, and SIGHUP then tells the daemon to look. Marker first, signal second, or
            // the daemon could wake and find no request.
            session.config->change_counter = CHANGE_COUNTER_ERASE;
            // Released before the signal, so this process no longer holds the lock when the daemon
            // reacts.
            lock_release(session.config);
            if (signal_vigild(session.config->daemon_pid, SIGHUP) != 0) {
                print_out("\r\n Can't signal vigild");
                end_session(session, 1);
                return;
            }
        }
        console_pause(1000);
        back_to_main_menu(session);
        return;
    }
}

void reboot_question_key(console_session& session, uint8_t key) {
    switch (menu_key(key)) {
    case 'n':
        back_to_system_menu(session);
        return;
    case 'y':
        print_out("  y \r\n\r\n");
        // A delivered SIGPWR ends the console with status 0, a failed one with status 1; the menu
        // is not shown again in either case.
        if (signal_vigild(session.config->daemon_pid, SIGPWR) != 0) {
            print_out("\r\n Can't signal vigild");
            end_session(session, 1);
            return;
        }
        end_session(session, 0);
        return;
    }
}

// Serves both the time and the date state. Escape returns without touching the clocks, and
// unfinished input just waits for the next key.
void clock_entry_key(console_session& session, uint8_t key) {
    int result = edit_field_key(key, session.prompt, prompt_limit(PROMPT_TIME_DATE));
    if (result == PROMPT_ESCAPE) {
        back_to_system_menu(session);
        return;
    }
    if (result != PROMPT_DONE)
        return;
    // The state tells which of the two entries this is, so it must be read before
    // back_to_system_menu overwrites it.
    apply_clock_entry(session.prompt, session.state == STATE_DATE_ENTRY);
    // The buffer is shared with the other text entries, so the used line is cleared.
    memset(session.prompt, 0, sizeof session.prompt);
    back_to_system_menu(session);
}

void enter_system_menu(console_session& session) {
    // When the working copy cannot be obtained, the screen and the state stay as they were.
    if (get_work_config(session) != 0)
        return;
    back_to_system_menu(session);
}

const menu_state_entry system_states[] = {
    {STATE_SYSTEM_MENU, system_menu_key, nullptr},
    {STATE_ERASE_QUESTION, erase_question_key, nullptr},
    {STATE_REBOOT_QUESTION, reboot_question_key, nullptr},
    {STATE_TIME_ENTRY, clock_entry_key, nullptr},
    {STATE_DATE_ENTRY, clock_entry_key, nullptr},
};

}  // namespace

// The 5 is the number of rows in system_states and must be changed along with the table.
extern const menu_family system_menu_family = {system_states, 5, 's', enter_system_menu};

void show_system_menu(const console_session& session) {
    char date_text[32] = "?\?/?\?/?\?\?\?";
    char time_text[32] = "?\?:?\?:?\?";
    time_t now = time(nullptr);
    struct tm broken;
    if (now != (time_t)-1 && gmtime_r(&now, &broken)) {
        // tm_mon counts from 0 and tm_year from 1900, so month 2 and year 124 print as 03/2024.
        snprintf(date_text, sizeof date_text, "%02d/%02d/%04d", broken.tm_mday, broken.tm_mon + 1,
                 broken.tm_year + 1900);
        snprintf(time_text, sizeof time_text, "%02d:%02d:%02d", broken.tm_hour, broken.tm_min, broken.tm_sec);
    }
    screen_begin("System Configuration and Update");
    print_out("\r\n\r\n");
    print_out(" [C] Configuration via TFTP   >\r\n");
    print_out(" [U] Update via TFTP          >\r\n");
    print_out(" [E] Erase configuration\r\n");
    print_out(" [T] Set time (%s)\r\n", time_text);
    print_out(" [D] Set date (%s)\r\n", date_text);
    print_out(" [R] Reboot\r\n");
    print_out("\r\n");
    footer_saving(session);
}

void apply_clock_entry(const char* line, bool date) {
    const clock_texts& texts = date ? date_texts : time_texts;
    time_t now = time(nullptr);
    struct tm broken;
    // The current UTC time fills the half that was not typed: a new time keeps today's date, and a
    // new date keeps the time of day.
    if (now == (time_t)-1 || !gmtime_r(&now, &broken))
        return;
    unsigned first = 0, second = 0, third = 0;
    // Fewer than three numbers, such as "12:30", print the usage and change nothing.
    if (sscanf(line, texts.pattern, &first, &second, &third) != 3) {
        print_out("%s", texts.usage);
        console_pause(2000);
        return;
    }
    if (date) {
        broken.tm_mday = (int)first;
        broken.tm_mon = (int)second - 1;
        broken.tm_year = (int)third - 1900;
    } else {
        broken.tm_hour = (int)first;
        broken.tm_min = (int)second;
        broken.tm_sec = (int)third;
    }
    // timegm carries fields that are out of range: 31/02/2023 becomes 3 March 2023, and 25:00:00
    // becomes 01:00:00 on the next day.
    time_t value = timegm(&broken);
    if (value == (time_t)-1)
        print_out("%s", texts.invalid);
    else
        print_out("%s", set_rtc(value) == 1 ? texts.changed : texts.failed);
    console_pause(1000);
}
