#include "rack/lib/aux_service.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "rack/lib/console_log.h"
#include "rack/lib/reader_signal.h"
#include "rack/lib/sysconfig.h"
#include "rack/lib/ups_protocol.h"

namespace {

constexpr tcflag_t line_control_bits = CLOCAL | HUPCL | CREAD;
constexpr int reader_exec_failed = 127;

bool is_ups(uint32_t id) { return id == AUX_APC_SMARTUPS || id == AUX_NETPRO_UPS; }

// Forks and executes the reader program on the record's line. The child
// reports a failed exec through a close-on-exec pipe, so the parent knows
// whether the program runs. 1 running, 0 not.
int start_reader(const aux_device* record) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0)
        return 0;
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return 0;
    }
    if (child == 0) {
        close(report[0]);
        char path[sizeof record->path + 1];
        memcpy(path, record->path, sizeof record->path);
        path[sizeof record->path] = '\0';
        char* const argv[] = {const_cast<char*>(READER_PROGRAM), path, nullptr};
        execv(READER_PROGRAM, argv);
        int error = errno;
        log_console("Fehler beim Starten von /bin/reader");
        if (write(report[1], &error, sizeof error) < 0) {
            // The parent then sees the pipe end and takes the reader as started.
        }
        _exit(reader_exec_failed);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    do
        got = read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == (ssize_t)sizeof error) {
        waitpid(child, nullptr, 0);
        return 0;
    }
    return 1;
}

// Opens and sets up the UPS line: 0, or 1 when it cannot be opened.
int open_ups_line(aux_device* record) {
    ups_line_changed();
    char path[sizeof record->path + 1];
    memcpy(path, record->path, sizeof record->path);
    path[sizeof record->path] = '\0';
    record->fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (record->fd < 0) {
        int error = errno;
        fprintf(stderr, "com open failed: %s\n", strerror(error));
        log_console("com open failed - Error %d : %s", error, strerror(error));
        sleep(1);
        return 1;
    }
    record->open = 1;
    // Reads wait up to VTIME from now on.
    fcntl(record->fd, F_SETFL, O_ASYNC);
    struct termios settings;
    if (tcgetattr(record->fd, &settings) == 0) {
        settings.c_iflag = 0;
        settings.c_oflag = 0;
        settings.c_lflag = 0;
        settings.c_cflag = record->line_bits | line_control_bits;
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = (cc_t)(record->vtime & 0xff);
        tcflush(record->fd, TCIFLUSH);
        tcsetattr(record->fd, TCSANOW, &settings);
    }
    return 0;
}

void stop_reader(aux_device* record, sysconfig* config) {
    signal_reader(config->reader.reader_pid, SIGTERM);
    config->reader.reader_pid = -1;
    record->open = 0;
    config->reader.reader_running = 0;
}

}  // namespace

int aux_select_device(aux_device* record, int id) {
    if (id >= 0 && id < (int)AUX_DEVICE_COUNT)
        *record = aux_device_table[id];
    return id;
}

int aux_open(aux_device* record, int id, sysconfig* config) {
    if (id == AUX_NONE) {
        record->fd = 0;
        record->open = 0;
        memset(&config->ups, 0, sizeof config->ups);
        return 0;
    }
    if (record->open == 1)
        return 0;
    aux_select_device(record, id);
    if (id == AUX_CHIPCARD_READER) {
        if (start_reader(record)) {
            record->open = 1;
            config->reader.reader_running = 1;
        }
    } else if (is_ups(id) && open_ups_line(record) != 0) {
        return 1;
    }
    if (is_ups(record->id))
        ups_reset_status(&config->ups, record->id);
    return 0;
}

void aux_close(aux_device* record) {
    // Whatever the id says now: a reload may have replaced it while the
    // line stayed open.
    if (record->open == 1 && record->fd > 0)
        close(record->fd);
    aux_select_device(record, AUX_NONE);
}

void aux_service(aux_device* record, sysconfig* config) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
        // Ended reader programs.
    }
    uint32_t requested = record->requested_id;
    if (requested >= AUX_DEVICE_COUNT)
        return;
    if (record->id == requested) {
        if (is_ups(record->id))
            ups_poll(config, record);
        return;
    }
    if (config->reader.reader_pid > 0)
        stop_reader(record, config);
    else
        aux_close(record);
    aux_open(record, (int)requested, config);
}
