// racksim: a terminal view of the simulated I/O board. It shows the LCD
// text, the status LEDs, relays, buzzer and inputs, and turns keystrokes
// into key presses and input changes.
//
//   racksim [--board FILE]            interactive view (q leaves)
//   racksim [--board FILE] --once     print the view once
//   racksim [--board FILE] --lcd      print the 16 LCD characters
//   racksim [--board FILE] --press select|menu|next|previous [--hold MS]
//   racksim [--board FILE] --input LINE=0|1     (lines 1-14)
//   racksim [--board FILE] --overload 0|1
//
// FILE defaults to $RACKIO_SIM, else /dev/rackio-sim.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/rackio/rackio.h"
#include "platform/rackio/sim_board.h"

using namespace rackio;

namespace {

constexpr unsigned default_hold_ms = 200;
constexpr int refresh_ms = 100;

struct key_name {
    const char* name;
    uint8_t bit;
};
constexpr key_name key_names[] = {
    {"select", key_select}, {"menu", key_menu}, {"next", key_next}, {"previous", key_previous}};

const char* on_off(bool on, const char* on_text) { return on ? on_text : "."; }

std::string render(sim_board* board) {
    sim_board copy;
    sim_snapshot(board, &copy);
    char lcd[17];
    sim_lcd_visible(&copy.lcd, lcd);
    uint8_t outputs = copy.latch[port_outputs - port_base];
    char line[256];
    std::string view;
    view += "+----------------+\n|";
    view += lcd;
    view += "|\n+----------------+\n";
    snprintf(line, sizeof line, "LED0 %s  LED1 %s  LED2 %s  buzzer %s\n", on_off(outputs & status_led_0, "on"),
             on_off(outputs & status_led_1, "on"), on_off(outputs & status_led_2, "on"),
             on_off(outputs & buzzer, "on"));
    view += line;
    view += "relays";
    for (int k = 0; k < 4; k++) {
        snprintf(line, sizeof line, " K%d %s", k + 1, on_off(outputs & (1 << k), "on"));
        view += line;
    }
    view += "\ninputs ";
    for (int n = 0; n < 8; n++)
        view += (copy.digital_active >> n) & 1 ? '1' : '0';
    view += "  alert ";
    for (int n = 0; n < 4; n++)
        view += (copy.alert_active >> n) & 1 ? '1' : '0';
    view += "  ups ";
    for (int n = 0; n < 2; n++)
        view += (copy.ups_active >> n) & 1 ? '1' : '0';
    snprintf(line, sizeof line, "  overload %s\n", copy.overload ? "ON" : "off");
    view += line;
    return view;
}

int press_by_name(sim_board* board, const char* name, unsigned hold_ms) {
    for (const key_name& key : key_names) {
        if (strcmp(key.name, name) == 0) {
            sim_press_keys(board, key.bit, hold_ms);
            return 0;
        }
    }
    fprintf(stderr, "racksim: unknown key %s\n", name);
    return 2;
}

int set_input(sim_board* board, const char* assignment) {
    unsigned line;
    int active;
    if (sscanf(assignment, "%u=%d", &line, &active) != 2 || line < 1 || line > 14) {
        fprintf(stderr, "racksim: --input wants LINE=0|1 with LINE 1 to 14\n");
        return 2;
    }
    sim_set_input(board, line - 1, active);
    return 0;
}

// Keystroke to board action: s/Enter select, m menu, n next, p previous,
// 1-8 toggle the digital inputs, o the overload line.
bool handle_key(sim_board* board, char c) {
    switch (c) {
    case 'q':
        return false;
    case 's':
    case '\r':
    case '\n':
        sim_press_keys(board, key_select, default_hold_ms);
        break;
    case 'm':
        sim_press_keys(board, key_menu, default_hold_ms);
        break;
    case 'n':
        sim_press_keys(board, key_next, default_hold_ms);
        break;
    case 'p':
        sim_press_keys(board, key_previous, default_hold_ms);
        break;
    case 'o': {
        sim_board copy;
        sim_snapshot(board, &copy);
        sim_set_overload(board, !copy.overload);
        break;
    }
    default:
        if (c >= '1' && c <= '8') {
            sim_board copy;
            sim_snapshot(board, &copy);
            unsigned line = (unsigned)(c - '1');
            sim_set_input(board, line, !((copy.digital_active >> line) & 1));
        }
    }
    return true;
}

int interactive(sim_board* board) {
    struct termios saved;
    bool terminal = tcgetattr(0, &saved) == 0;
    if (terminal) {
        struct termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &raw);
    }
    bool running = true;
    while (running) {
        std::string view = "\x1b[H\x1b[2J" + render(board) +
                           "keys: s select  m menu  n next  p previous  1-8 inputs  o overload  q quit\n";
        if (write(1, view.data(), view.size()) < 0)
            break;
        struct pollfd input = {0, POLLIN, 0};
        if (poll(&input, 1, refresh_ms) > 0) {
            char c;
            ssize_t got = read(0, &c, 1);
            if (got <= 0)
                break;
            running = handle_key(board, c);
        }
    }
    if (terminal)
        tcsetattr(0, TCSANOW, &saved);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* path = getenv("RACKIO_SIM");
    if (!path)
        path = RACKIO_SIM_DEFAULT_PATH;
    unsigned hold_ms = default_hold_ms;
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "--board") == 0)
            path = argv[i + 1];
        if (strcmp(argv[i], "--hold") == 0)
            hold_ms = (unsigned)atoi(argv[i + 1]);
    }
    sim_board* board = sim_board_attach(path);
    if (!board) {
        fprintf(stderr, "racksim: can't open board file %s\n", path);
        return 1;
    }
    int status = -1;
    for (int i = 1; i < argc && status <= 0; i++) {
        const char* option = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(option, "--once") == 0) {
            fputs(render(board).c_str(), stdout);
            status = 0;
        } else if (strcmp(option, "--lcd") == 0) {
            char text[17];
            sim_lcd_text(board, text);
            printf("%s\n", text);
            status = 0;
        } else if (strcmp(option, "--press") == 0 && value) {
            status = press_by_name(board, value, hold_ms);
        } else if (strcmp(option, "--input") == 0 && value) {
            status = set_input(board, value);
        } else if (strcmp(option, "--overload") == 0 && value) {
            sim_set_overload(board, atoi(value));
            status = 0;
        }
    }
    if (status < 0)
        status = interactive(board);
    sim_board_detach(board);
    return status;
}
