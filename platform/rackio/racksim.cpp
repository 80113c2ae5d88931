// racksim: a terminal view of the simulated I/O board. It shows the LCD
// text, the status LEDs, relays, buzzer and inputs, and turns keystrokes
// into key presses and input changes.
//
// The command line is in `usage` below.
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "rack/rackio/rackio.h"
#include "rack/rackio/rackio_backend.h"
#include "platform/rackio/sim_board.h"

using namespace rackio;

namespace {

const char usage[] =
    "usage:\n"
    "  racksim [--board FILE]            interactive view (q leaves)\n"
    "  racksim [--board FILE] --once     print the view once\n"
    "  racksim [--board FILE] --lcd      print the 16 LCD characters (UTF-8)\n"
    "  racksim [--board FILE] --cursor   print \"cursor P on C blink B\"\n"
    "  racksim [--board FILE] --press select|menu|next|previous [--hold MS]\n"
    "  racksim [--board FILE] --input LINE=0|1     (lines 1-14)\n"
    "  racksim [--board FILE] --overload 0|1\n"
    "  racksim [--board FILE] --temperature N=HUNDREDTHS   (sensors 1-4, in 0.01 degrees C)\n"
    "  racksim [--board FILE] --humidity N=PERCENT          (sensors 1-4)\n"
    "  racksim [--board FILE] --mains N=RAW                 (channels 1-3, the A/D byte)\n"
    "  racksim [--board FILE] --sensor-fault none|sync|checksum|absent\n"
    "  racksim [--board FILE] --sensor-version V\n"
    "FILE is the board file, by default the one RACKIO_SIM names; there is no other default.\n";

constexpr unsigned default_hold_ms = 200;
// Bounds the wait for a key, so changes that other processes make to the board appear in the view
// without a keystroke.
constexpr int refresh_ms = 100;

struct key_name {
    const char* name;
    uint8_t bit;
};
// The names that --press accepts, compared exactly by press_by_name. The usage text lists the same
// four, so change both together.
constexpr key_name key_names[] = {
    {"select", key_select}, {"menu", key_menu}, {"next", key_next}, {"previous", key_previous}};

const char* on_off(bool on, const char* on_text) { return on ? on_text : "."; }

// The order of the tests decides what is shown when several faults are set: absence hides a bad
// sync, and a bad sync hides a bad checksum.
const char* sensor_state(const sim_sensor& sensor) {
    if (sensor.absent)
        return "controller absent";
    if (sensor.sync[0] != sensor_sync || sensor.sync[1] != sensor_sync)
        return "bad sync";
    return sensor.bad_checksum ? "bad checksum" : "ok";
}

constexpr const char* reverse_video = "\x1b[7m";
constexpr const char* normal_video = "\x1b[0m";

// The LCD row; with `mark_cursor` the cursor cell in reverse video while
// the display's cursor or blinking is on.
std::string lcd_row(const sim_lcd& lcd, bool mark_cursor) {
    char plain[17], utf8[SIM_LCD_UTF8_SIZE];
    sim_lcd_visible(&lcd, plain);
    sim_lcd_visible_utf8(&lcd, utf8);
    // -1 matches no cell, so the row holds no escape sequences when marking is not asked for, the
    // display is off, or neither the cursor nor blinking is on. That keeps the output of --once
    // plain.
    int cursor = mark_cursor && lcd.display_on && (lcd.cursor_on || lcd.blink_on) ? sim_lcd_cursor_position(&lcd) : -1;
    std::string row;
    const char* cell = utf8;
    for (int i = 0; i < 16; i++) {
        // Both strings describe the same 16 cells. A cell whose plain byte equals its first UTF-8
        // byte is one byte long, as 'A' is; any other is taken as a two-byte sequence. A wrong
        // length here would shift every cell after it.
        size_t length = plain[i] == *cell ? 1 : 2;
        if (i == cursor)
            row += reverse_video;
        row.append(cell, length);
        if (i == cursor)
            row += normal_video;
        cell += length;
    }
    return row;
}

// Works on a single snapshot, so all parts of the view belong to the same moment and the board is
// locked only while it is copied, not while the text is built.
std::string render(sim_board* board, bool mark_cursor) {
    sim_board copy;
    sim_snapshot(board, &copy);
    uint8_t outputs = copy.latch[port_outputs - port_base];
    char line[256];
    std::string view;
    view += "+----------------+\n|";
    view += lcd_row(copy.lcd, mark_cursor);
    view += "|\n+----------------+\n";
    snprintf(line, sizeof line, "LED0 %s  LED1 %s  LED2 %s  buzzer %s\n", on_off(outputs & status_led_0, "on"),
             on_off(outputs & status_led_1, "on"), on_off(outputs & status_led_2, "on"),
             on_off(outputs & buzzer, "on"));
    view += line;
    view += "relays";
    // The relays are the low four bits of the output latch, K1 in bit 0: a low half of 0x5 shows
    // K1 and K3 on.
    for (int k = 0; k < 4; k++) {
        snprintf(line, sizeof line, " K%d %s", k + 1, on_off(outputs & (1 << k), "on"));
        view += line;
    }
    view += "\ninputs ";
    // The lowest line comes first, the reverse of a written binary number: digital_active 0x05
    // prints as 10100000. The alert and ups groups below follow the same order.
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
    int16_t temperature[4];
    uint8_t humidity[4], mains[3];
    sim_sensor_decode_block(&copy.sensor, temperature, humidity, mains);
    view += "sensors";
    for (int16_t t : temperature) {
        // Temperatures are kept in hundredths of a degree, so 2000 prints as 20.00.
        snprintf(line, sizeof line, " %.2f", t / 100.0);
        view += line;
    }
    snprintf(line, sizeof line, "  humidity %u %u %u %u  mains %u %u %u  %s\n", humidity[0], humidity[1],
             humidity[2], humidity[3], mains[0], mains[1], mains[2], sensor_state(copy.sensor));
    view += line;
    return view;
}

// Returns as soon as the press and its release time are stored in the board. Processes that read
// the key port see the key down until that time, even after racksim has exited. An unknown name
// gives status 2, which ends the option loop in main.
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

// One sensor value: kind "temperature" (1-4, hundredths of a degree),
// "humidity" (1-4, percent) or "mains" (1-3, raw A/D byte).
int set_sensor(sim_board* board, const char* kind, const char* assignment) {
    int16_t temperature[4];
    uint8_t humidity[4], mains[3];
    // sim_set_sensors replaces all the readings together, so the present ones are fetched first
    // and only the named channel is changed.
    sim_sensor_values(board, temperature, humidity, mains);
    bool is_temperature = strcmp(kind, "temperature") == 0;
    // The count also tells the kinds apart further down: a kind other than temperature is humidity
    // with 4 channels and mains with 3.
    unsigned channels = strcmp(kind, "mains") == 0 ? 3 : 4;
    // The limits are those of the stored type, so the casts below can't change an accepted value.
    long low = is_temperature ? INT16_MIN : 0, high = is_temperature ? INT16_MAX : UINT8_MAX;
    unsigned channel;
    long value;
    char end;
    // The final %c catches anything left after the number. "2=2150" converts two items and passes;
    // "2=21.5" converts three and is refused.
    if (sscanf(assignment, "%u=%ld%c", &channel, &value, &end) != 2 || channel < 1 || channel > channels ||
        value < low || value > high) {
        fprintf(stderr, "racksim: --%s wants N=VALUE with N 1 to %u and VALUE %ld to %ld\n", kind, channels, low,
                high);
        return 2;
    }
    if (is_temperature)
        temperature[channel - 1] = (int16_t)value;
    else if (channels == 4)
        humidity[channel - 1] = (uint8_t)value;
    else
        mains[channel - 1] = (uint8_t)value;
    sim_set_sensors(board, temperature, humidity, mains);
    return 0;
}

// Writes all three fault settings on every call, so a new fault replaces the previous one and
// "none" clears them all. For "sync" just the second sync byte is changed. The name is checked
// first, so an unknown one leaves the board as it was.
int set_sensor_fault(sim_board* board, const char* fault) {
    bool none = strcmp(fault, "none") == 0;
    if (!none && strcmp(fault, "sync") != 0 && strcmp(fault, "checksum") != 0 && strcmp(fault, "absent") != 0) {
        fprintf(stderr, "racksim: --sensor-fault wants none, sync, checksum or absent\n");
        return 2;
    }
    sim_set_sensor_sync(board, sensor_sync, strcmp(fault, "sync") == 0 ? 0xAB : sensor_sync);
    sim_set_sensor_checksum_error(board, strcmp(fault, "checksum") == 0);
    sim_set_sensor_absent(board, strcmp(fault, "absent") == 0);
    return 0;
}

// Keystroke to board action: s/Enter select, m menu, n next, p previous,
// 1-8 toggle the digital inputs, o the overload line.
bool handle_key(sim_board* board, char c) {
    switch (c) {
    case 'q':
        return false;
    case 's':
    // Enter arrives as a carriage return or a newline, depending on whether the terminal
    // translates it.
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
    // The present state is read from the shared board and not remembered here, so the toggle also
    // follows changes made by other processes.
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

// Each turn draws the board, waits up to refresh_ms for a key and acts on it. The loop ends on q,
// at the end of input, or when reading or writing fails.
int interactive(sim_board* board) {
    struct termios saved;
    // This fails when standard input is no terminal, such as a pipe. The settings are then neither
    // changed nor restored, and keys are read as plain bytes.
    bool terminal = tcgetattr(0, &saved) == 0;
    if (terminal) {
        struct termios raw = saved;
        // Without ICANON a key arrives without waiting for Enter, and without ECHO it doesn't
        // print into the view.
        raw.c_lflag &= ~(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &raw);
    }
    bool running = true;
    while (running) {
        // The escape sequences move to the top left corner and clear the screen, so each view
        // replaces the one before.
        std::string view = "\x1b[H\x1b[2J" + render(board, true) +
                           "keys: s select  m menu  n next  p previous  1-8 inputs  o overload  q quit\n";
        if (write(1, view.data(), view.size()) < 0)
            break;
        struct pollfd input = {0, POLLIN, 0};
        if (poll(&input, 1, refresh_ms) > 0) {
            char c;
            ssize_t got = read(0, &c, 1);
            // A closed input also counts as ready for poll; read then returns 0, and leaving here
            // keeps the loop from spinning on it.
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

// Goes through the arguments twice. The first pass finds the board file and the hold time, so
// --board and --hold work in any position and the last of each wins; the second runs the commands
// in order. The exit status is 1 when the board can't be opened and 2 for a bad command line.
int main(int argc, char** argv) {
    const char* path = rackio_sim_path();
    unsigned hold_ms = default_hold_ms;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(usage, stdout);
            return 0;
        }
        if (strcmp(argv[i], "--board") == 0 && i + 1 < argc)
            path = argv[i + 1];
        if (strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
            hold_ms = (unsigned)atoi(argv[i + 1]);
    }
    if (!path) {
        fprintf(stderr, "racksim: no board file: give --board FILE or set RACKIO_SIM\n%s", usage);
        return 2;
    }
    sim_board* board = sim_board_attach(path);
    if (!board) {
        fprintf(stderr, "racksim: can't open board file %s\n", path);
        return 1;
    }
    // -1 means that no command has run yet, 0 that the last one succeeded, and more than 0 an
    // error. The loop goes on after a success, so "--press menu --lcd" does both, and stops at the
    // first error. If it is still -1 afterwards, the interactive view opens.
    int status = -1;
    for (int i = 1; i < argc && status <= 0; i++) {
        const char* option = argv[i];
        // Null for the last argument, so an option that needs a value doesn't match there.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (strcmp(option, "--once") == 0) {
            fputs(render(board, false).c_str(), stdout);
            status = 0;
        } else if (strcmp(option, "--lcd") == 0) {
            char text[SIM_LCD_UTF8_SIZE];
            sim_lcd_text_utf8(board, text);
            printf("%s\n", text);
            status = 0;
        } else if (strcmp(option, "--cursor") == 0) {
            sim_board copy;
            sim_snapshot(board, &copy);
            printf("cursor %d on %d blink %d\n", sim_lcd_cursor_position(&copy.lcd), copy.lcd.cursor_on,
                   copy.lcd.blink_on);
            status = 0;
        } else if (strcmp(option, "--press") == 0 && value) {
            status = press_by_name(board, value, hold_ms);
        } else if (strcmp(option, "--input") == 0 && value) {
            status = set_input(board, value);
        } else if (strcmp(option, "--overload") == 0 && value) {
            sim_set_overload(board, atoi(value));
            status = 0;
        } else if ((strcmp(option, "--temperature") == 0 || strcmp(option, "--humidity") == 0 ||
                    strcmp(option, "--mains") == 0) && value) {
            // Skipping the two dashes turns the option into the kind that set_sensor compares,
            // such as "mains".
            status = set_sensor(board, option + 2, value);
        } else if (strcmp(option, "--sensor-fault") == 0 && value) {
            status = set_sensor_fault(board, value);
        } else if (strcmp(option, "--sensor-version") == 0 && value) {
            sim_set_sensor_version(board, (uint8_t)atoi(value));
            status = 0;
        }
    }
    if (status < 0)
        status = interactive(board);
    // This just removes the mapping; the file keeps the board's state for the next run and for
    // other processes.
    sim_board_detach(board);
    return status;
}
