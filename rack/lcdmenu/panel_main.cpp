/*
 * Runs the panel as one polling loop over a single panel_state. The LCD and both shared areas come
 * first, and the loop starts once a copy of sysstat succeeds or SIGPWR arrives. A pass handles the
 * keys, redraws the shown item, steps the idle display when no menu is open and renews the copy at
 * intervals. The signal handler only sets a flag, which the loop reads at the start of a pass.
 */
#include "rack/lcdmenu/panel_main.h"

#include <errno.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "rack/lcdmenu/lcd.h"
#include "rack/lcdmenu/panel.h"
#include "rack/lib/shared_areas.h"

namespace {

constexpr long poll_ms = 10;
constexpr long message_extra_ms = 100;
constexpr long copy_interval_s = 3;
constexpr unsigned reset_pause_s = 1;

volatile sig_atomic_t power_down = 0;

void on_power(int) { power_down = 1; }

void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    // nanosleep leaves the unslept time in pause, so an interrupted wait resumes with the
    // remainder unless SIGPWR has come.
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR && !power_down) {
    }
}

}  // namespace

int panel_main() {
    if (lcd_init() != 0)
        return 1;
    struct sigaction power = {};
    power.sa_handler = on_power;
    power.sa_flags = SA_RESTART;
    sigemptyset(&power.sa_mask);
    sigaction(SIGPWR, &power, nullptr);
    join_config_memory();
    join_status_memory();

    panel_state panel;
    while (!copy_status_memory(panel)) {
        show_line("  Copy Sysstat  ");
        if (power_down)
            break;
    }
    panel.last_copy = panel.last_idle = time(nullptr);
    refresh_after_copy(panel);
    lcd_clear();
    show_line("   ZTK ready.   ");

    for (;;) {
        if (power_down) {
            power_down = 0;
            show_line("Resetting System");
            sleep(reset_pause_s);
            return 0;
        }
        time_t now = time(nullptr);
        int status = handle_keys(panel, read_keys(), now);
        if (status >= 0)
            return status;
        refresh_shown_item(panel);
        sleep_ms(poll_ms);
        if (!panel.node) {
            idle_step(panel, now);
            if (panel.unacknowledged > 0)
                sleep_ms(message_extra_ms);
        }
        now = time(nullptr);
        if (now - panel.last_copy >= copy_interval_s) {
            // Set before the attempt, so a failed copy waits another 3 seconds.
            panel.last_copy = now;
            if (copy_status_memory(panel))
                refresh_after_copy(panel);
        }
    }
}
