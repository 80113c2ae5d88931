/*
 * Draws the main menu and turns its keys into a submenu, the help page or the quit question.
 * Submenus are opened by letter through enter_family, while help and quit question are states
 * handled here. The session ends only after a second key, 'y', confirms the question, and then
 * with status 0.
 */
#include "rack/console/main_menu.h"

#include <time.h>

#include "rack/console/menu_frame.h"
#include "rack/console/prompt.h"
#include "rack/console/screen.h"
#include "rack/console/terminal.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network.h"

#ifndef RACK_SUPPORT_EMAIL
// This and the next two texts are defaults; a build that defines the macros itself replaces them.
#define RACK_SUPPORT_EMAIL "support@zetrak.test"
#endif
#ifndef RACK_SUPPORT_HOTLINE
#define RACK_SUPPORT_HOTLINE "+49 30 0000000 (Mon-Fri 8:00-17:00)"
#endif
#ifndef RACK_SUPPORT_DOWNLOAD
#define RACK_SUPPORT_DOWNLOAD "ftp.zetrak.test"
#endif

namespace {

constexpr uint8_t unknown_controller_version = 99;
constexpr unsigned denied_pause_ms = 2000;

void show_main_help() {
    screen_begin("ZTK Main Menu Help");
    print_out("\r\n");
    print_out("\r\n Every menu item is chosen with the one key shown in brackets; no Return\r\n"
              " is needed. Items marked '>' open a submenu.\r\n\r\n"
              "     Main Menu --> Network, System, Users, I/O, Filter, Message Log\r\n"
              "                      |\r\n"
              "                      +--> settings and their help screens\r\n\r\n"
              " Changing settings needs the 'write' right of your user entry. Changes are\r\n"
              " kept in the menu until you leave it with [Return] 'Quit With Saving';\r\n"
              " [Q] leaves without saving.\r\n\r\n");
    print_out(" Support:  E-Mail   %s\r\n", RACK_SUPPORT_EMAIL);
    print_out("           Hotline  %s\r\n", RACK_SUPPORT_HOTLINE);
    print_out("           Download %s\r\n", RACK_SUPPORT_DOWNLOAD);
    footer_quit();
}

void main_menu_key(console_session& session, uint8_t key) {
    switch (menu_key(key)) {
    case 'u':
        // User administration is the one submenu refused here without the write right; the others
        // open regardless of it.
        if (!session.write_right) {
            print_out("\r\n !!! Access denied !!!");
            console_pause(denied_pause_ms);
            // The redraw clears the screen and with it the message, which is why the pause comes
            // first.
            show_main_menu(session);
            return;
        }
        enter_family(session, 'u');
        return;
    case 'n':
    case 's':
    case 'i':
    case 'f':
    case 'm':
        // The mapped key is passed on and not the raw byte, so enter_family gets exactly one of
        // the letters in the case labels.
        enter_family(session, (char)menu_key(key));
        return;
    case '?':
        show_main_help();
        session.state = STATE_MAIN_HELP;
        return;
    case KEY_CTRL_L:
        show_main_menu(session);
        return;
    case 'q':
        print_out("\r\n Do you really want to quit ?");
        // The question is added below the menu without a redraw; the state alone makes the next
        // key an answer.
        session.state = STATE_QUIT_QUESTION;
        return;
    }
}

void main_help_key(console_session& session, uint8_t key) {
    if (key == KEY_CTRL_L) {
        show_main_help();
    } else if (key == 'q') {
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
    }
}

// Handles the answer to the quit question. Keys other than 'y' and 'n' are ignored, so the
// question stays open until one of them arrives.
void quit_question_key(console_session& session, uint8_t key) {
    switch (menu_key(key)) {
    case 'n':
        show_main_menu(session);
        session.state = STATE_MAIN_MENU;
        return;
    case 'y': {
        print_out("\r\n\r\n Exiting console\r\n\r\n");
        // An index outside the table, such as the -1 that stands for no match, falls back to entry
        // 0 so that the lookup stays inside the array.
        int index = session.user_index >= 0 && session.user_index < MAX_USERS ? session.user_index : 0;
        print_out("Goodbye, %.*s.\r\n", USER_NAME_LEN, session.config->users[index].name);
        end_session(session, 0);
        return;
    }
    }
}

const menu_state_entry main_menu_states[] = {
    {STATE_MAIN_MENU, main_menu_key, nullptr},
    {STATE_MAIN_HELP, main_help_key, nullptr},
    {STATE_QUIT_QUESTION, quit_question_key, nullptr},
};

}  // namespace

// The count is a literal and must be changed together with the rows of main_menu_states.
extern const menu_family main_menu_family = {main_menu_states, 3, 0, nullptr};

void show_main_menu(const console_session& session) {
    term_clear_screen();
    print_out("\r\n");
    time_t built = (time_t)read_build_date();
    struct tm date;
    // The build date is shown in UTC. tm_year counts from 1900 and tm_mon from 0, so March 2024 is
    // held as 124 and 2 and needs the additions below.
    gmtime_r(&built, &date);
    uint8_t controller = session.status->controller_version;
    if (controller == unknown_controller_version)
        print_centered(SCREEN_WIDTH, "%s-?? (%04d/%02d/%02d-%02d:%02d)", session.version, date.tm_year + 1900,
                       date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min);
    else
        print_centered(SCREEN_WIDTH, "%s-%d (%04d/%02d/%02d-%02d:%02d)", session.version, controller,
                       date.tm_year + 1900, date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min);
    print_out("\r\n\r\n");
    // The name is read from the live configuration, not the working copy, so an edit that is not
    // written back does not show here. The precision bounds a name without a terminator.
    print_out("%.*s\r\n", SYSTEM_TEXT_LEN, session.config->name);
    print_out("Serial: %s\r\n", get_mac_string());
    print_out("\r\n\r\n");
    print_out(" [N] Network Configuration             > \r\n");
    print_out(" [S] System Configuration and Update   > \r\n");
    print_out(" [U] User Administration               > \r\n");
    print_out(" [I] I/O Configuration                 > \r\n");
    print_out(" [F] Filter Configuration              > \r\n");
    print_out(" [M] Message Log                       > \r\n");
    print_out("\r\n");
    print_out(" [?] Help\r\n");
    print_out(" [Q] Quit Session\r\n");
}
