#include "rack/console/console_main.h"

#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>

#include "rack/console/input_loop.h"
#include "rack/console/login.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/syslog_sender.h"

namespace {

// No echo, no line mode, no signal keys, no CR/NL mapping; one byte at a time.
void raw_terminal() {
    struct termios settings;
    if (tcgetattr(0, &settings) != 0)
        return;
    settings.c_iflag = 0;
    settings.c_oflag = 0;
    settings.c_lflag = 0;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &settings);
}

console_session session;

}  // namespace

int console_main() {
    raw_terminal();
    session.config = join_config_memory();
    session.status = join_status_memory();
    // Refused logins go to the configuration's log destinations too.
    install_syslog_sender();
    setenv("TZ", "UTC", 1);
    tzset();
    if (read_file_string(CONSOLE_VERSION_FILE, session.version, sizeof session.version) != 0)
        strcpy(session.version, "Unknown");
    print_out("\r\nConsole ready.\r\n\r\n");
    start_login(session);
    return run_input_loop(session, 0);
}
