// Stand-in for the chip-card reader program: aux starts it as
// "/bin/reader <line>". It attaches sysconfig, leaves its process id and
// the reader fields there, and speaks a plain text protocol on the line
// (9600 baud, 8 data bits, even parity, 2 stop bits):
// - a line of up to 8 printable characters ended by CR or LF is the key of
//   a card put into the reader: card key, card-inside byte and new-key flag;
// - an empty line is the card taken out;
// - SIGUSR1 shows the LED byte the daemon left: "LED <n>\r\n" on the line;
// - SIGTERM ends it.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "rack/lib/shared_areas.h"

namespace {

constexpr size_t key_length = 8;
constexpr useconds_t hangup_pause_us = 100000;
constexpr tcflag_t reader_line_bits = B9600 | CS8 | PARENB | CSTOPB | CLOCAL | CREAD;

volatile sig_atomic_t stop_requested;
volatile sig_atomic_t led_requested;

void on_signal(int number) {
    if (number == SIGTERM)
        stop_requested = 1;
    else
        led_requested = 1;
}

// Both signals arrive only inside ppoll, so none is lost between a check
// and the wait. Under the daemon they come in ignored: install both.
void install_handlers(sigset_t* wait_mask) {
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGUSR1, &action, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, wait_mask);
    sigdelset(wait_mask, SIGTERM);
    sigdelset(wait_mask, SIGUSR1);
}

int open_line(const char* path) {
    int fd = open(path, O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct termios settings;
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        settings.c_cflag = reader_line_bits;
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &settings);
    }
    return fd;
}

void post_key(reader_block& reader, const char* key, size_t length) {
    if (length == 0) {
        reader.card_inside = 0;
        memset(reader.card_key, 0, sizeof reader.card_key);
        return;
    }
    memset(reader.card_key, 0, sizeof reader.card_key);
    memcpy(reader.card_key, key, length);
    reader.card_inside = 1;
    reader.new_key = 1;
}

void show_led(reader_block& reader, int fd) {
    reader.led_on = reader.led_colour != 0;
    char text[16];
    int length = snprintf(text, sizeof text, "LED %u\r\n", reader.led_colour);
    if (write(fd, text, length) < 0) {
        // A line that takes nothing shows nothing.
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s LINE\n", argv[0]);
        return 2;
    }
    sigset_t wait_mask;
    install_handlers(&wait_mask);
    auto* config = static_cast<sysconfig*>(attach_shared_area(SYSCONFIG_KEY_ID, sizeof(sysconfig)));
    if (!config) {
        fprintf(stderr, "reader: no sysconfig area\n");
        return 1;
    }
    int fd = open_line(argv[1]);
    if (fd < 0) {
        fprintf(stderr, "reader: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    reader_block& reader = config->reader;
    reader.reader_pid = getpid();
    reader.connected = 1;
    reader.card_inside = 0;

    char key[key_length];
    size_t length = 0;
    char previous = 0;
    while (!stop_requested) {
        if (led_requested) {
            led_requested = 0;
            show_led(reader, fd);
        }
        struct pollfd line = {fd, POLLIN, 0};
        if (ppoll(&line, 1, nullptr, &wait_mask) <= 0)
            continue;
        char byte;
        if (read(fd, &byte, 1) != 1) {
            usleep(hangup_pause_us);   // the other side went away: do not spin
            continue;
        }
        bool line_feed_after_return = byte == '\n' && previous == '\r';
        previous = byte;
        if (line_feed_after_return)
            continue;
        if (byte == '\r' || byte == '\n') {
            post_key(reader, key, length);
            length = 0;
        } else if (byte >= ' ' && byte < 0x7f && length < key_length) {
            key[length++] = byte;
        }
    }
    reader.connected = 0;
    reader.card_inside = 0;
    return 0;
}
