/*
 * Prints the start and the footers of the console screens; the saving footer offers Return only to
 * a session with the write right, matching what that login may do.
 */
#include "rack/console/screen.h"

#include "rack/console/terminal.h"
#include "rack/lib/console_log.h"

void screen_begin(const char* title) {
    term_clear_screen();
    print_out("\r\n");
    print_centered(SCREEN_WIDTH, "%s", title);
}

void footer_help_quit() { print_out("\r\n [?] Help\r\n [Q] Quit\r\n"); }

void footer_saving(const console_session& session) {
    print_out("\r\n [?]      Help\r\n [Q]      Quit Without Saving\r\n");
    if (session.write_right)
        print_out(" [Return] Quit With Saving\r\n");
}

void footer_quit() { print_out("\r\n [Q] Quit\r\n"); }
