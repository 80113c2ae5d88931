// A test harness for the SNMP agent between processes, run in the rack test
// root (tests/e2e/snmp_agent_test.py) in place of the daemon's main loop.
//
//   snmp_harness run [--clock SECONDS]
//       Does the daemon's start-up steps for the agent: creates the areas,
//       reads the configuration, becomes daemon_pid, fills snmp_config,
//       registers the MIB-II system group, the system-text handlers and the
//       twelve groups, binds UDP 161 and sends the cold-start trap; prints
//       "ready". Then loops: one datagram to snmp_parse_packet, the
//       monitoring engine's pass, on SIGHUP snmp_agent_init under the
//       configuration lock (prints "reconfigured"). With --clock the
//       daemon's clock stands at SECONDS until told otherwise.
//       Commands on standard input, each answered with one line:
//         clock SECONDS   set the fixed clock                     -> ok
//         passes N        N engine passes at once                 -> ok
//         overload        the overload trap                       -> ok
//         grant U         user slot U's card accepted, its trap   -> ok
//         refuse KEY      an unknown card, the refused-card trap  -> ok
//         counts          -> "hup H pwr P": signals received
//         quit            removes the areas and ends
//   snmp_harness config KEY=VALUE...
//       A second process: changes the configuration area as a client does
//       (lock, fields, change counter, release, SIGHUP to daemon_pid).
//       Keys: read-community, write-community, trap-community, contact,
//       name, trapdest (comma list; also sets the count), trapcount,
//       access, authtraps; "nosignal" sends no SIGHUP.
//   snmp_harness show     prints name, contact, location and the lock word.
//   snmp_harness hold     holds the configuration lock, prints "held",
//                         releases it at the first line or end of input.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/config_file.h"
#include "rack/lib/mains_cal.h"
#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/start_time.h"
#include "rack/lib/vigild_signal.h"
#include "rack/vigild/filter_engine.h"
#include "rack/vigild/filter_trap.h"
#include "rack/vigild/input_sampling.h"
#include "rack/vigild/io_board.h"
#include "rack/vigild/outputs.h"
#include "rack/vigild/sensor_controller.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/snmp_agent.h"

namespace {

constexpr int lock_attempts = 5;
constexpr int datagram_max = 1800;
constexpr uint16_t agent_port = 161;
constexpr int poll_ms = 20;
constexpr uint8_t expected_controller_version = 14;

volatile sig_atomic_t hup_pending = 0;
volatile sig_atomic_t hup_count = 0;
volatile sig_atomic_t power_count = 0;

time_t fixed_time = 0;
time_t fixed_clock() { return fixed_time; }

void on_hup(int) {
    hup_pending = 1;
    hup_count = hup_count + 1;
}
void on_power(int) { power_count = power_count + 1; }

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

[[noreturn]] void fail(const char* what) {
    fprintf(stderr, "snmp_harness: %s\n", what);
    exit(1);
}

void answer(const char* text) {
    printf("%s\n", text);
    fflush(stdout);
}

// The daemon's start-up steps up to the agent's record, under the lock.
void start_areas() {
    attach_status_memory();
    attach_config_memory(1);
    read_config(1);
    cal_file_read(MAINS_CAL_FILE, &config_memory->calibration, MAINS_CHANNELS);
    if (lock_get(config_memory, lock_attempts) != 1)
        fail("configuration lock");
    config_memory->start_time = starttime;
    config_memory->daemon_pid = (uint32_t)getpid();
    status_memory->daemon_pid = (uint32_t)getpid();
    memset(&snmp_config, 0, sizeof snmp_config);
    if (snmp_agent_init() != 0)
        fail("snmp_agent_init");
    for (message_entry& entry : status_memory->message_ring)
        entry.time = (uint32_t)rack_now();
    reset_filter_engine();
    for (filter_entry& filter : config_memory->filters)
        filter.confirm_request = 0;
    reset_alert_debounce();
    lock_release(config_memory);
}

void start_engine() {
    io_init();
    clear_outputs();
    mc_read_sensors();
    mc_read_version(expected_controller_version);
    status_memory->controller_version = sensor_controller_version;
}

int open_agent_socket() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(agent_port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("UDP 161");
    return fd;
}

void start_agent() {
    if (mib2_init() != 0)
        fail("mib2_init");
    if (!replace_system_callbacks())
        fail("replace_system_callbacks");
    if (!register_mib_groups())
        fail("registrations");
}

void reconfigure() {
    if (lock_get(config_memory, lock_attempts) != 1)
        return;   // retried on the next pass
    snmp_agent_init();
    config_memory->reconfigure_request = 0;
    lock_release(config_memory);
    hup_pending = 0;
    answer("reconfigured");
}

void engine_pass() {
    sample_inputs();
    evaluate_filters();
    update_outputs();
}

void serve_datagram(int fd) {
    uint8_t datagram[datagram_max];
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    ssize_t length = recvfrom(fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender), &sender_length);
    if (length > 0)
        snmp_parse_packet(fd, datagram, (int)length, &sender, check_community, 0);
}

// One command line; false for quit.
bool command(char* line) {
    line[strcspn(line, "\n")] = '\0';
    char argument[64] = "";
    if (strcmp(line, "quit") == 0)
        return false;
    if (sscanf(line, "clock %63s", argument) == 1) {
        fixed_time = (time_t)strtoll(argument, nullptr, 10);
        answer("ok");
    } else if (sscanf(line, "passes %63s", argument) == 1) {
        for (int n = atoi(argument); n > 0; n--)
            engine_pass();
        answer("ok");
    } else if (strcmp(line, "overload") == 0) {
        send_filter_trap(1000, "OVERLOAD");
        answer("ok");
    } else if (sscanf(line, "grant %63s", argument) == 1) {
        int slot = atoi(argument);
        if (slot >= 0 && slot < MAX_USERS)
            config_memory->reader.access_mark[slot] = 1;
        send_access_trap(slot);
        answer("ok");
    } else if (sscanf(line, "refuse %63s", argument) == 1) {
        user_entry& unknown = config_memory->unknown_user;
        snprintf(unknown.key, sizeof unknown.key, "%s", argument);
        config_memory->reader.access_mark[MAX_USERS] = 0;
        send_access_trap(MAX_USERS);
        answer("ok");
    } else if (strcmp(line, "counts") == 0) {
        printf("hup %d pwr %d\n", (int)hup_count, (int)power_count);
        fflush(stdout);
    } else {
        answer("unknown command");
    }
    return true;
}

int run(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[2], "--clock") == 0) {
        fixed_time = (time_t)strtoll(argv[3], nullptr, 10);
        rack_clock_source = fixed_clock;
    }
    install(SIGHUP, on_hup);
    install(SIGPWR, on_power);
    starttime = (uint32_t)rack_now();
    start_areas();
    start_engine();
    start_agent();
    int fd = open_agent_socket();
    snmp_trap_coldstart();
    answer("ready");

    char line[128];
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (poll(watched, 2, poll_ms) > 0) {
            if (watched[0].revents & POLLIN)
                serve_datagram(fd);
            if (watched[1].revents & (POLLIN | POLLHUP)) {
                if (fgets(line, sizeof line, stdin) == nullptr || !command(line))
                    break;
            }
        }
        if (hup_pending)
            reconfigure();
        engine_pass();
    }
    close(fd);
    destroy_config_memory();
    destroy_status_memory();
    return 0;
}

template <size_t N>
void set_text(char (&field)[N], const char* text) {
    snprintf(field, N, "%s", text);
}

void set_destinations(sysconfig* config, char* list) {
    int count = 0;
    for (char* address = strtok(list, ","); address && count < MAX_TRAP_DESTINATIONS; address = strtok(nullptr, ","))
        inet_pton(AF_INET, address, config->trap_destinations[count++]);
    config->trap_destination_count = count;
}

sysconfig* attach_config() {
    auto* config = static_cast<sysconfig*>(attach_shared_area(SYSCONFIG_KEY_ID, sizeof(sysconfig)));
    if (config == nullptr)
        fail("the configuration area is missing");
    return config;
}

int configure(int argc, char** argv) {
    sysconfig* config = attach_config();
    if (lock_get(config, lock_attempts) != 1)
        fail("configuration lock");
    bool signal_daemon = true;
    for (int i = 2; i < argc; i++) {
        char* value = strchr(argv[i], '=');
        if (strcmp(argv[i], "nosignal") == 0) {
            signal_daemon = false;
            continue;
        }
        if (value == nullptr)
            fail(argv[i]);
        *value++ = '\0';
        const char* key = argv[i];
        if (strcmp(key, "read-community") == 0) set_text(config->read_community, value);
        else if (strcmp(key, "write-community") == 0) set_text(config->write_community, value);
        else if (strcmp(key, "trap-community") == 0) set_text(config->trap_community, value);
        else if (strcmp(key, "contact") == 0) set_text(config->contact, value);
        else if (strcmp(key, "name") == 0) set_text(config->name, value);
        else if (strcmp(key, "trapdest") == 0) set_destinations(config, value);
        else if (strcmp(key, "trapcount") == 0) config->trap_destination_count = atoi(value);
        else if (strcmp(key, "access") == 0) config->snmp_access = atoi(value);
        else if (strcmp(key, "authtraps") == 0) config->auth_traps = atoi(value);
        else fail(key);
    }
    config->change_counter++;
    lock_release(config);
    if (signal_daemon && signal_vigild(config->daemon_pid, SIGHUP) != 0)
        return 1;
    return 0;
}

int show() {
    const sysconfig* config = attach_config();
    printf("name=%.64s\ncontact=%.64s\nlocation=%.64s\nlock=%u\n", config->name, config->contact, config->location,
           config->lock_pid);
    return 0;
}

int hold() {
    sysconfig* config = attach_config();
    if (lock_get(config, lock_attempts) != 1)
        fail("configuration lock");
    answer("held");
    char line[16];
    char* ignored = fgets(line, sizeof line, stdin);   // a line or the end of input
    (void)ignored;
    lock_release(config);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "run") == 0)
        return run(argc, argv);
    if (argc >= 2 && strcmp(argv[1], "config") == 0)
        return configure(argc, argv);
    if (argc == 2 && strcmp(argv[1], "show") == 0)
        return show();
    if (argc == 2 && strcmp(argv[1], "hold") == 0)
        return hold();
    fprintf(stderr, "usage: snmp_harness run [--clock SECONDS] | config KEY=VALUE... | show | hold\n");
    return 2;
}
