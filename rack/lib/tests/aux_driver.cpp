// Test driver of the AUX service: steps the service and the UPS protocol on
// the shared sysconfig area as commands on standard input say, one reply
// line each on standard output. Runs inside a rack test root (see
// tests/e2e/harness/aux_rig.py).
//
//   create            create both areas as the daemon does (defaults loaded)
//   attach            attach the existing sysconfig area
//   request N         set the requested device id
//   set-id N          set the record's device id (as the configuration reader)
//   set-pid N         set the reader process-id field
//   led N             the door logic's LED change: LED byte N, SIGUSR1 to the
//                     reader through signal_reader; replies its result
//   step [N]          N service steps (default 1)
//   run               service steps until SIGTERM
//   query VAR         ups_query_var and ups_parse_reply for line 0: the result
//   poll              one ups_poll pass
//   reload            the daemon's reload: request 0, 2 s, defaults, file
//   show              id requested fd open running pid new-key key failures
//   termios           c_cflag (hex), VMIN and VTIME of the record's line
//   line-fds          how many of this process's descriptors are the line
//   dump PATH         the whole sysconfig area into PATH
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <dirent.h>

#include <iostream>
#include <sstream>
#include <string>

#include "rack/lib/aux_service.h"
#include "rack/lib/config_defaults.h"
#include "rack/lib/config_file.h"
#include "rack/lib/reader_signal.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/ups_protocol.h"

namespace {

volatile sig_atomic_t stop_requested;

void on_stop(int) { stop_requested = 1; }

int line_descriptors(const aux_device& record) {
    char path[sizeof record.path + 1] = {};
    memcpy(path, record.path, sizeof record.path);
    struct stat line;
    if (stat(path, &line) != 0)
        return -1;
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return -1;
    while (dirent* entry = readdir(fds)) {
        struct stat target;
        char link[300];
        snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        if (entry->d_name[0] != '.' && stat(link, &target) == 0 && S_ISCHR(target.st_mode) &&
            target.st_rdev == line.st_rdev)
            count++;
    }
    closedir(fds);
    return count;
}

bool dump(const char* path) {
    FILE* out = fopen(path, "wb");
    if (!out)
        return false;
    bool written = fwrite(config_memory, sizeof(sysconfig), 1, out) == 1;
    return fclose(out) == 0 && written;
}

std::string run_command(const std::string& line) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (name == "create") {
        attach_status_memory();
        attach_config_memory(0);
        return "ok";
    }
    if (name == "attach") {
        config_memory = static_cast<sysconfig*>(attach_shared_area(SYSCONFIG_KEY_ID, sizeof(sysconfig)));
        return config_memory ? "ok" : "error no area";
    }
    if (!config_memory)
        return "error not attached";
    sysconfig* config = config_memory;
    aux_device* record = &config->aux;
    long number = 1;
    if (name == "request" && words >> number) {
        record->requested_id = (uint32_t)number;
    } else if (name == "set-id" && words >> number) {
        record->id = (uint32_t)number;
    } else if (name == "set-pid" && words >> number) {
        config->reader.reader_pid = (int32_t)number;
    } else if (name == "led" && words >> number) {
        config->reader.led_colour = (uint8_t)number;
        return std::to_string(signal_reader(config->reader.reader_pid, SIGUSR1));
    } else if (name == "step") {
        words >> number;
        for (long i = 0; i < number; i++)
            aux_service(record, config);
    } else if (name == "run") {
        signal(SIGTERM, on_stop);
        while (!stop_requested)
            aux_service(record, config);
    } else if (name == "query" && words >> number) {
        ups_query_var(&config->ups, (int)number, record);
        return std::to_string(ups_parse_reply(&config->ups, record, 0));
    } else if (name == "poll") {
        ups_poll(config, record);
    } else if (name == "reload") {
        record->requested_id = 0;
        sleep(2);
        init_config_defaults(0);
        read_config(0);
    } else if (name == "show") {
        char key[sizeof config->reader.card_key + 1] = {};
        memcpy(key, config->reader.card_key, sizeof config->reader.card_key);
        std::ostringstream out;
        out << record->id << ' ' << record->requested_id << ' ' << record->fd << ' ' << record->open << ' '
            << config->reader.reader_running << ' ' << config->reader.reader_pid << ' '
            << (int)config->reader.new_key << ' ' << (key[0] ? key : "-") << ' ' << ups_failure_count();
        return out.str();
    } else if (name == "termios") {
        struct termios settings;
        if (tcgetattr(record->fd, &settings) != 0)
            return "error no line";
        char text[64];
        snprintf(text, sizeof text, "%x %d %d", (unsigned)settings.c_cflag, settings.c_cc[VMIN],
                 settings.c_cc[VTIME]);
        return text;
    } else if (name == "line-fds") {
        return std::to_string(line_descriptors(*record));
    } else if (name == "dump") {
        std::string path;
        words >> path;
        return dump(path.c_str()) ? "ok" : "error dump";
    } else {
        return "error unknown command " + line;
    }
    return "ok";
}

}  // namespace

int main() {
    // The line signals input (O_ASYNC); under the daemon aux inherits SIGIO
    // ignored, as every signal the daemon does not handle.
    signal(SIGIO, SIG_IGN);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::cout << run_command(line) << std::endl;
        if (stop_requested)
            break;
    }
    return 0;
}
