// One pass of the daemon's main loop.
#include "rack/vigild/main_loop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rack/snmp/koral_snmp.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/config_defaults.h"
#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"
#include "rack/lib/network_log.h"
#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/bootp_steps.h"
#include "rack/vigild/daemon.h"
#include "rack/vigild/filter_engine.h"
#include "rack/vigild/filter_trap.h"
#include "rack/vigild/input_sampling.h"
#include "rack/vigild/io_board.h"
#include "rack/vigild/message_ring.h"
#include "rack/vigild/mounts.h"
#include "rack/vigild/network_setup.h"
#include "rack/vigild/outputs.h"
#include "rack/vigild/sensor_controller.h"
#include "rack/vigild/snmp/snmp_agent.h"
#include "rack/vigild/transfer_steps.h"

// Starts at 0, so the first pass normally runs the timed step at once.
uint32_t last_timed_step = 0;
int overload_latched = 0;
// Indexed by alert input 0-3. A pulse lasts over many passes, so its start time is kept here.
reset_pulse reset_pulses[4] = {};

namespace {

constexpr int lock_attempts = 5;
constexpr uint32_t erase_request = 0xFFFFFFFFu;
constexpr int first_alert_input = 8;
constexpr uint32_t reset_pulse_seconds = 50;
constexpr uint32_t timed_step_seconds = 2;
constexpr int snmp_datagram_max = 1800;
// The index just after the last user slot, so a refusal cannot be mistaken for a user.
constexpr int refused_card_slot = MAX_USERS;
constexpr int overload_priority = 2;
constexpr int power_down_rounds = 5;
constexpr int exit_after_power_down = 10;
constexpr int reader_device = 1;

bool update_running() { return status_memory->update_transfer.state == TRANSFER_GET_RUNNING; }

// A clock set back counts as elapsed.
bool later_than(uint32_t now, uint32_t then, uint32_t seconds) { return now < then || now - then > seconds; }

// Sends SIGPWR to one child after a sync and a short wait. A slot of -1 has no process and must be
// skipped, because kill with pid -1 would signal every process it may reach.
void signal_for_power_down(child_slot slot) {
    if (child_pids[slot] == -1)
        return;
    sync();
    rack_sleep(1);
    kill(child_pids[slot], SIGPWR);
}

// Puts the configuration back to defaults. A failed removal is at most logged, and the defaults
// are loaded all the same.
void erase_request_step() {
    if (remove_config() != 0 && debug_mode)
        log_message("Can't remove running config");
    config_memory->aux.requested_id = 0;
    rack_sleep(2);
    init_config_defaults(0);
    read_config(0);
}

// Applies a changed configuration to the network and the SNMP agent and then saves it. A change is
// a counter that differs from the last one seen, a counter of 1, or a reconfigure request.
void change_step() {
    sysconfig& config = *config_memory;
    if (config.change_counter == last_seen_counter && config.change_counter != 1 && config.reconfigure_request == 0)
        return;
    // Without the lock nothing is applied, and hup_pending stays set, so the next pass tries
    // again.
    if (lock_get(config_memory, lock_attempts) != 1)
        return;
    if (configure_network() == 0 && debug_mode)
        log_console("Can't reconfigure network");
    if (snmp_agent_init() != 0 && debug_mode)
        log_console("Can't reconfigure snmp");
    // A counter of 1 always counts as a change in the test above; moving it to 2 makes the next
    // comparison depend on last_seen_counter.
    if (config.change_counter == 1)
        config.change_counter = 2;
    last_seen_counter = config.change_counter;
    config.reconfigure_request = 0;
    write_config();
    config.reconfigure_request = 0;
    hup_pending = 0;
}

// The state field and LED 2 follow the line at every step, while the message and trap go out once
// per overload. The latch is released only when the line is seen inactive, so a lasting overload
// does not fill the message ring.
void overload_step() {
    sysconfig& config = *config_memory;
    if (!read_overload()) {
        config.overload_state = 0;
        set_status_led(2, 0);
        overload_latched = 0;
        return;
    }
    config.overload_state = 1;
    set_status_led(2, 1);
    if (overload_latched)
        return;
    overload_latched = 1;
    insert_message(MESSAGE_CODE_OVERLOAD, overload_priority, "OVERLOAD");
    send_filter_trap(MESSAGE_CODE_OVERLOAD, "OVERLOAD");
    if (config.message_log)
        log_message("%d OVERLOAD", MESSAGE_CODE_OVERLOAD);
}

void serve_snmp() {
    uint8_t datagram[snmp_datagram_max];
    sockaddr_in sender{};
    socklen_t sender_length = sizeof sender;
    ssize_t length = recvfrom(snmp_socket, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&sender),
                              &sender_length);
    // Nothing could be read, so the request is dropped and the pass goes on.
    if (length < 0)
        return;
    snmp_parse_packet(snmp_socket, datagram, static_cast<int>(length), &sender, check_community, 0);
    // The 14 bytes after the address family, in network order: port 161 shows as 00a1 in front of
    // the four address bytes.
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&sender) + 2;   // port, address, zero fill
    log_message("got an snmp request from 0x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x%02x", a[0], a[1],
                a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13]);
}

// false: the pass ends here.
bool serve_telnet() {
    int flags = fcntl(telnet_socket, F_GETFL);
    // The client may have gone between select and accept; a blocking accept would then stall the
    // whole daemon.
    fcntl(telnet_socket, F_SETFL, flags | O_NONBLOCK);
    int connection = accept(telnet_socket, nullptr, nullptr);
    fcntl(telnet_socket, F_SETFL, flags & ~O_NONBLOCK);
    if (connection < 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(connection);
        return false;
    }
    if (pid == 0) {
        // The child gets its own session and drops the daemon's other descriptors, so that telnetd
        // does not hold its sockets open.
        setsid();
        for (int fd = 1024; fd >= 3; --fd)
            if (fd != connection)
                close(fd);
        // telnetd expects the connection as its standard input and output.
        dup2(connection, 0);
        close(connection);
        dup2(0, 1);
        dup2(0, 2);
        execl("/usr/sbin/in.telnetd", "telnetd", static_cast<char*>(nullptr));
        close(0);
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied
        // from the daemon.
        _exit(1);
    }
    // The parent's copy has to go too, or the connection would stay open after telnetd ends.
    close(connection);
    return true;
}

}  // namespace

// Gives the console and LCD children time to end, unmounts the disks and restarts the machine.
// LEDs 0 and 1 are lit while it waits. With both children present a round sleeps three times, so
// the five rounds make fifteen one-second sleeps.
void power_down() {
    sync();
    set_status_led(0, 1);
    set_status_led(1, 1);
    for (int round = 0; round < power_down_rounds; ++round) {
        signal_for_power_down(CHILD_CONSOLE);
        signal_for_power_down(CHILD_LCDMENU);
        rack_sleep(1);
    }
    for (unsigned led = 0; led < STATUS_LEDS; ++led)
        set_status_led(led, 0);
    // umount(2) takes mount points: each device is unmounted where it is mounted.
    static const char* const devices[] = {"/dev/hda3", "/dev/hda2", "/dev/hda1"};
    for (const char* device : devices)
        unmount_device(device);
    // reboot(2) does not write back cached data itself, so the sync has to come before it.
    sync();
    reboot(RB_AUTOBOOT);
    // Reached only when the reboot call fails.
    exit(exit_after_power_down);
}

// Starts each of the four children whose slot holds -1. It runs in every pass, so an ended child
// comes back as soon as its slot is -1 again.
void supervise_children() {
    if (child_pids[CHILD_CONSOLE] == -1)
        start_console();
    if (child_pids[CHILD_LCDMENU] == -1)
        start_lcdmenu();
    if (child_pids[CHILD_AUX] == -1)
        start_aux();
    if (child_pids[CHILD_WEBSERVER] == -1)
        start_webserver();
}

void hup_pass() {
    // The erase comes first so that change_step works on the defaults and not on the old settings.
    if (config_memory->change_counter == erase_request)
        erase_request_step();
    change_step();
    if (lock_get(status_memory, lock_attempts) == 1) {
        start_transfers(static_cast<uint32_t>(rack_now()));
        lock_release(status_memory);
    } else {
        // start_transfers needs the status lock; if it cannot be had, the next pass repeats the
        // SIGHUP work.
        hup_pending = 1;
    }
}

void timed_step(uint32_t now) {
    sysconfig& config = *config_memory;
    for (int alert = 0; alert < ALERT_INPUTS; ++alert) {
        // A reference into the shared configuration: setting it to 0 below tells the requester
        // that the pulse is over.
        int32_t& request = config.inputs[first_alert_input + alert].alert_reset_request;
        if (request != 1)
            continue;
        reset_pulse& pulse = reset_pulses[alert];
        // Only the first step of a request stores the time and asserts the line; later steps just
        // check the age.
        if (!pulse.asserted) {
            pulse.since = now;
            alert_reset_on(alert);
            pulse.asserted = 1;
        }
        // A pulse begun at 1000 ends at the first step at 1051 or later. A clock set back ends it
        // early instead of stretching it.
        if (later_than(now, pulse.since, reset_pulse_seconds)) {
            alert_reset_off(alert);
            pulse.asserted = 0;
            request = 0;
        }
    }
    if (!update_running())
        mc_read_sensors();
    if (config.aux_voltage_reset_request == 1) {
        aux_voltage_reset();
        // Cleared after the pulse, so one request gives one pulse.
        config.aux_voltage_reset_request = 0;
    }
    overload_step();
    last_timed_step = now;
}

// Compares a newly read card key with the user table and records a grant or a refusal. Each key is
// judged once, since both outcomes clear new_key.
void card_check(uint32_t now) {
    sysconfig& config = *config_memory;
    reader_block& reader = config.reader;
    // While an update runs or access is still granted, new_key is left alone, so the key waits for
    // a later pass.
    if (config.aux.id != reader_device || reader.card_key[0] == '\0' || update_running() ||
        reader.access_granted == 1 || reader.new_key != 1)
        return;
    // The shared field may be filled to its last byte without a terminating zero, so the copy has
    // one byte more.
    char key[sizeof reader.card_key + 1];
    memcpy(key, reader.card_key, sizeof reader.card_key);
    key[sizeof reader.card_key] = '\0';
    // The count comes from shared memory and is limited to 0..MAX_USERS before it bounds the loop.
    int count = config.user_count < 0 ? 0 : config.user_count > MAX_USERS ? MAX_USERS : config.user_count;
    for (int user = 0; user < count; ++user) {
        user_entry& entry = config.users[user];
        // Only a whole key matches: "12" does not match "123". An entry without a terminating zero
        // is never accepted.
        if (strncmp(entry.key, key, sizeof entry.key) != 0 || memchr(entry.key, '\0', sizeof entry.key) == nullptr)
            continue;
        reader.access_mark[user] = 1;
        reader.grant_time = static_cast<int32_t>(now);
        reader.access_granted = 1;
        log_message("access granted to user %.*s", (int)sizeof entry.name, entry.name);
        reader.new_key = 0;
        send_access_trap(user);
        return;
    }
    user_entry& refused = config.unknown_user;
    memset(refused.key, 0, sizeof refused.key);
    // The key is cut to the field's size; the memset before it leaves the terminating zero.
    memcpy(refused.key, key, strlen(key) < sizeof refused.key ? strlen(key) : sizeof refused.key - 1);
    reader.access_mark[refused_card_slot] = 0;
    reader.new_key = 0;
    log_message("access denied to an unknown chip-card key");
    send_access_trap(refused_card_slot);
}

// Runs each duty once without waiting for input. An early return skips the transfer time-outs and
// the BOOTP step of this pass only.
void main_loop_pass() {
    if (power_down_request)
        power_down();
    supervise_children();
    if (hup_pending)
        hup_pass();

    fd_set readable;
    FD_ZERO(&readable);
    int highest = -1;
    auto watch = [&](int fd) {
        // FD_SET on a negative number is undefined, so closed sockets are left out here.
        if (fd < 0)
            return;
        FD_SET(fd, &readable);
        if (fd > highest)
            highest = fd;
    };
    watch(telnet_socket);
    watch(snmp_socket);
    if (bootp_socket > 0)
        watch(bootp_socket);
    if (update_machine.socket > 0)
        watch(update_machine.socket);
    if (config_machine.socket > 0)
        watch(config_machine.socket);

    // The order matters: filters judge the samples just taken, and outputs follow the filter
    // results. During an update all three rest, and the outputs keep their state.
    if (!update_running()) {
        sample_inputs();
        evaluate_filters();
        update_outputs();
    }
    uint32_t now = static_cast<uint32_t>(rack_now());
    if (later_than(now, last_timed_step, timed_step_seconds))
        timed_step(now);
    card_check(static_cast<uint32_t>(rack_now()));

    // A zero time-out makes select only poll, so a quiet network does not hold up the monitoring.
    timeval zero = {0, 0};
    int ready = select(highest + 1, &readable, nullptr, nullptr, &zero);
    // After a failed select the contents of the set are undefined and must not be tested.
    if (ready < 0)
        return;
    if (ready > 0) {
        now = static_cast<uint32_t>(rack_now());
        if (bootp_socket > 0 && FD_ISSET(bootp_socket, &readable))
            bootp_reply_step(bootp_socket);
        if (snmp_socket >= 0 && FD_ISSET(snmp_socket, &readable))
            serve_snmp();
        if (update_machine.socket > 0 && FD_ISSET(update_machine.socket, &readable))
            update_packet(now);
        if (config_machine.socket > 0 && FD_ISSET(config_machine.socket, &readable))
            config_packet(now);
        if (telnet_socket >= 0 && FD_ISSET(telnet_socket, &readable) && !serve_telnet())
            return;
    }
    transfer_timeouts(static_cast<uint32_t>(rack_now()));
    bootp_request_step(bootp_socket);
}

void main_loop() {
    for (;;)
        main_loop_pass();
}
