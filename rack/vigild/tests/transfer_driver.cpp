// A test driver for the transfer machines between processes, run in the
// rack test root (tests/e2e/vigild_transfers_test.py). The daemon's main
// loop is stood in for by commands; its clock is a virtual one that starts
// at the real time and only moves when told.
//
//   transfer_driver run      creates the areas as the daemon does, loads the
//                            configuration, sends the network log to the
//                            LOGDEST addresses, prints "ready", then serves
//                            commands from standard input, one per line:
//                              hup        the SIGHUP pass's transfer starts
//                              wait       passes until no transfer runs
//                                         (at most 60 s of real time)
//                              pass       one pass, sockets waited for 0.2 s
//                              advance S  the clock moves S seconds, then a pass
//                              log TEXT   log_message(TEXT)
//                              quit       removes the areas and ends
//                            each answered by "ok hup_pending=N reboots=N".
//   transfer_driver request update|get|put FILE ADDRESS
//                            writes a request into sysstat as the console
//                            does (under the lock).
//   transfer_driver show     prints "update STATE ERROR BLOCKS",
//                            "config STATE ERROR BLOCKS" and
//                            "change_counter N" from the areas.
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/config_file.h"
#include "rack/lib/network_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/tests/virtual_clock.h"
#include "rack/vigild/daemon_state.h"
#include "rack/vigild/syslog_sender.h"
#include "rack/vigild/transfer_steps.h"

extern int reboot_requests;

namespace {

constexpr int lock_attempts = 5;

bool running(const transfer_record& record) {
    return record.state == TRANSFER_GET_RUNNING || record.state == TRANSFER_PUT_RUNNING;
}

// One pass of the main loop's transfer part.
void pass(VirtualClock& clock, int wait_ms) {
    pollfd sockets[2] = {{update_machine.socket, POLLIN, 0}, {config_machine.socket, POLLIN, 0}};
    if (poll(sockets, 2, wait_ms) > 0) {
        uint32_t now = (uint32_t)clock.now();
        if (update_machine.socket > 0 && (sockets[0].revents & (POLLIN | POLLERR)))
            update_packet(now);
        if (config_machine.socket > 0 && (sockets[1].revents & (POLLIN | POLLERR)))
            config_packet(now);
    }
    transfer_timeouts((uint32_t)clock.now());
}

int run() {
    attach_status_memory();
    attach_config_memory(0);
    read_config(0);
    install_syslog_sender();
    VirtualClock clock(time(nullptr));
    printf("ready\n");
    fflush(stdout);
    char line[512];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (strcmp(line, "hup") == 0) {
            if (lock_get(status_memory, lock_attempts)) {
                start_transfers((uint32_t)clock.now());
                lock_release(status_memory);
            }
        } else if (strcmp(line, "wait") == 0) {
            time_t give_up = time(nullptr) + 60;
            while ((running(status_memory->update_transfer) || running(status_memory->config_transfer)) &&
                   time(nullptr) < give_up)
                pass(clock, 50);
        } else if (strcmp(line, "pass") == 0) {
            pass(clock, 200);
        } else if (strncmp(line, "advance ", 8) == 0) {
            clock.advance(atoi(line + 8));
            pass(clock, 0);
        } else if (strncmp(line, "log ", 4) == 0) {
            log_message("%s", line + 4);
        } else if (strcmp(line, "quit") == 0) {
            break;
        } else {
            printf("unknown command\n");
            fflush(stdout);
            continue;
        }
        printf("ok hup_pending=%d reboots=%d\n", (int)hup_pending, reboot_requests);
        fflush(stdout);
    }
    destroy_config_memory();
    destroy_status_memory();
    return 0;
}

template <typename T>
T* attach(int key_id) {
    T* area = static_cast<T*>(attach_shared_area(key_id, sizeof(T)));
    if (!area) {
        fprintf(stderr, "areas missing\n");
        exit(1);
    }
    return area;
}

int request(const char* kind, const char* file, const char* address) {
    sysstat* status = attach<sysstat>(SYSSTAT_KEY_ID);
    bool update = strcmp(kind, "update") == 0;
    transfer_record& record = update ? status->update_transfer : status->config_transfer;
    if (!lock_get(status, lock_attempts))
        return 1;
    snprintf(record.file_name, sizeof record.file_name, "%s", file);
    inet_pton(AF_INET, address, record.server);
    record.error = 0;
    record.block_count = 0;
    record.state = strcmp(kind, "put") == 0 ? TRANSFER_PUT_REQUESTED : TRANSFER_GET_REQUESTED;
    lock_release(status);
    return 0;
}

int show() {
    sysstat* status = attach<sysstat>(SYSSTAT_KEY_ID);
    sysconfig* config = attach<sysconfig>(SYSCONFIG_KEY_ID);
    for (auto [name, record] : {std::pair<const char*, transfer_record*>{"update", &status->update_transfer},
                                {"config", &status->config_transfer}})
        printf("%s %d %d %d\n", name, record->state, record->error, record->block_count);
    printf("change_counter %u\n", config->change_counter);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "run") == 0)
        return run();
    if (argc == 5 && strcmp(argv[1], "request") == 0)
        return request(argv[2], argv[3], argv[4]);
    if (argc == 2 && strcmp(argv[1], "show") == 0)
        return show();
    fprintf(stderr, "usage: transfer_driver run | request update|get|put FILE ADDRESS | show\n");
    return 2;
}
