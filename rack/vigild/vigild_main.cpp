// vigild: the rack unit's first process. Start-up in its fixed order, then
// the main loop.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "rack/rackio/rackio.h"
#include "rack/snmp/koral_snmp.h"
#include "rack/lib/area_lock.h"
#include "rack/lib/config_file.h"
#include "rack/lib/console_log.h"
#include "rack/lib/mains_cal.h"
#include "rack/lib/network.h"
#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/start_time.h"
#include "rack/vigild/bootp_client.h"
#include "rack/vigild/bound_socket.h"
#include "rack/vigild/command_runner.h"
#include "rack/vigild/daemon.h"
#include "rack/vigild/filter_engine.h"
#include "rack/vigild/hardware_setup.h"
#include "rack/vigild/input_sampling.h"
#include "rack/vigild/io_board.h"
#include "rack/vigild/main_loop.h"
#include "rack/vigild/network_setup.h"
#include "rack/vigild/outputs.h"
#include "rack/vigild/sensor_controller.h"
#include "rack/vigild/snmp/mib_groups.h"
#include "rack/vigild/snmp/snmp_agent.h"
#include "rack/vigild/start_decisions.h"
#include "rack/vigild/syslog_sender.h"
#include "rack/vigild/transfer_steps.h"

namespace {

constexpr int lock_attempts = 5;
constexpr uint16_t snmp_port = 161;
constexpr uint8_t expected_controller_version = 14;

// root_device is left pointing at this buffer after find_root_device returns, so the buffer needs
// static storage.
char root_device_text[64];

// The loop keeps the noreturn promise even if system_reboot comes back. pause returns after each
// handled signal, so a single call would not be enough.
[[noreturn]] void reboot_after_pause() {
    rack_sleep(1);
    system_reboot();
    for (;;)
        pause();
}

// exit runs release_shared_memory, which main registers with atexit before it takes a step that
// can end here.
[[noreturn]] void fatal() {
    set_status_led(2, 1);
    exit(1);
}

[[noreturn]] void wait_forever() {
    for (;;)
        pause();
}

int mount_config_partition() { return mount("/dev/hda3", "/var/conf", "ext2", 0, nullptr); }

// Carries out a decision made elsewhere. Among the listed actions only START_GO_ON returns, so the
// line after a call can count on start-up going on.
void act_on(start_action action) {
    switch (action) {
    case START_GO_ON:
        return;
    case START_EXIT:
        exit(1);
    case START_WAIT_FOREVER:
        wait_forever();
    case START_REBOOT:
        reboot_after_pause();
    }
}

// Leaves its results in the globals root_device, initrd_name and alternate_root. It must run
// before mount_initial_root, which tests initrd_name and mounts root_device.
void find_root_device() {
    unsigned major_number, minor_number;
    if (rackio_root_device(&major_number, &minor_number) != 0) {
        log_console("Can't stat /. This is considered serious!");
        exit(1);
    }
    act_on(decide_root_device(major_number, minor_number, getenv("BOOTDEV"), getenv("INITRD"), root_device_text,
                              sizeof root_device_text, &initrd_name));
    root_device = root_device_text;
    // Takes root_device as input, so the assignment above has to come first.
    act_on(decide_alternate_root(root_device, &alternate_root));
}

// Builds the null-terminated argument vector for run_command. The first word becomes argv[0] and
// is separate from path. The array has 16 slots and the count is not checked, so pass at most 15
// words; the longest call here passes 5.
int run(const char* path, std::initializer_list<const char*> words) {
    char* argv[16];
    size_t count = 0;
    for (const char* word : words)
        argv[count++] = const_cast<char*>(word);
    argv[count] = nullptr;
    return run_command(path, argv);
}

void mount_initial_root() {
    if (!initrd_name)
        return;
    // mkdir is tried only when the directory is not there yet, so an existing /initbd is no error.
    if (access("/initbd", F_OK) != 0 && mkdir("/initbd", 0755) != 0) {
        log_console("Can't create root directory /initbd (%s)", strerror(errno));
        reboot_after_pause();
    }
    if (mount(root_device, "/initbd", "ext2", MS_RDONLY, nullptr) != 0) {
        log_console("Can't mount %s on /initbd (%s)", root_device, strerror(errno));
        reboot_after_pause();
    }
}

// Attaches the status area and clears both transfer records while holding its lock. It comes
// before start_configuration_and_agent, which writes to the message ring in the same area.
void take_status_area() {
    attach_status_memory();
    if (lock_try(status_memory) != 1) {
        set_status_led(2, 1);
        reboot_after_pause();
    }
    status_memory->daemon_pid = static_cast<uint32_t>(getpid());
    for (transfer_record* transfer : {&status_memory->update_transfer, &status_memory->config_transfer}) {
        transfer->file_name[0] = '\0';
        // Stores the address as the four bytes 127, 0, 0, 1 in network order, not as text.
        inet_pton(AF_INET, "127.0.0.1", transfer->server);
        transfer->state = 0;
        transfer->error = 0;
        transfer->block_count = 0;
    }
    if (lock_release(status_memory) != 1) {
        set_status_led(2, 1);
        reboot_after_pause();
    }
}

// Loads the configuration first, then records this process's start time and pid in the shared area
// under its lock and initialises the SNMP agent. Both shared areas must be attached before the
// agent and filter steps.
void start_configuration_and_agent(const boot_options& options) {
    attach_config_memory(1);
    // Erasing has to come before read_config, otherwise the settings meant to go would be loaded
    // first.
    if (options.erase_at_start)
        remove_config();
    read_config(1);
    setenv("TZ", "UTC", 1);
    config_memory->calibration_mode = options.calibration_mode;
    cal_file_read(MAINS_CAL_FILE, &config_memory->calibration, MAINS_CHANNELS);
    if (lock_get(config_memory, lock_attempts) != 1) {
        set_status_led(2, 1);
        reboot_after_pause();
    }
    config_memory->start_time = starttime;
    // Read under the lock and after read_config, so it matches the counter as it stands once the
    // configuration is loaded.
    last_seen_counter = config_memory->change_counter;
    config_memory->daemon_pid = static_cast<uint32_t>(getpid());
    memset(&snmp_config, 0, sizeof snmp_config);
    if (snmp_agent_init() != 0)
        exit(1);
    // Gives each ring entry the present time, so the slots start with one common age.
    for (message_entry& entry : status_memory->message_ring)
        entry.time = static_cast<uint32_t>(rack_now());
    reset_filter_engine();
    for (filter_entry& filter : config_memory->filters)
        filter.confirm_request = 0;
    reset_alert_debounce();
    lock_release(config_memory);
}

// Needs config_memory, as its bootp field picks the branch: 0 configures the network from here,
// while another value only brings the interfaces up. In the second case a failed command is logged
// and start-up goes on.
void start_network() {
    if (config_memory->bootp == 0) {
        if (configure_network() == 0)
            set_status_led(1, 1);
        return;
    }
    if (run("/sbin/ifconfig", {"ifconfig", "lo", "up", "127.0.0.1"}) != 0)
        log_console("..failed to set ifconfig lo up\n");
    log_console("Network init suppressed, using bootp\r\n");
    // eth0 comes up without an address of its own; the default route on the device below lets
    // packets leave before one is known.
    if (run("/sbin/ifconfig", {"ifconfig", "eth0", "up", "0.0.0.0"}) != 0)
        log_console("..failed to set ifconfig eth0 up\n");
    if (run("/sbin/route", {"route", "add", "default", "dev", "eth0"}) != 0)
        log_console("..failed to set default route\n");
}

// Opens the three sockets and registers the agent's MIB groups. A failure ends the process, since
// the later start-up steps take these as present.
void open_sockets_and_agent() {
    bootp_socket = bootp_open(0);
    if (bootp_socket < 0) {
        log_console("Failed to open bootp socket\r\n");
        rack_sleep(1);
        exit(1);
    }
    telnet_socket = open_listen_socket(0);
    if (telnet_socket < 0)
        fatal();
    // The return conventions differ: mib2_init reports success with 0, the other two report
    // failure with 0. The calls run from left to right and stop at the first failure.
    if (mib2_init() != 0 || replace_system_callbacks() == 0 || register_mib_groups() == 0)
        fatal();
    snmp_socket = open_bound_socket(SOCK_DGRAM, snmp_port);
    if (snmp_socket < 0)
        fatal();
}

// Formats 600 blocks of 1024 bytes, which is 614400 bytes, with no blocks reserved for root.
// Failures are only logged, and the mount is tried even when mke2fs failed.
void make_ram_disk() {
    if (run("/sbin/mke2fs", {"/sbin/mke2fs", "-m0", "-b1024", "/dev/ram1", "600"}) != 0)
        log_console("Konnte /dev/ram1 nicht anlegen!");
    if (mount("/dev/ram1", "/tmp", "ext2", 0, nullptr) != 0)
        log_console("Konnte /dev/ram1 nicht nach /tmp mounten!");
}

}  // namespace

// Runs the start-up steps in dependency order: clocks, root and configuration file systems,
// outputs, shared areas, network, sockets and agent, then the main loop. Before moving a step,
// check which globals and shared areas it reads.
int main(int argc, char** argv) {
    install_syslog_sender();
    timer_setup();
    rtc_setup();
    // Taken after the clock set-up. This single reading seeds the timers below and later
    // config_memory->start_time, so they agree on when the daemon started.
    starttime = static_cast<uint32_t>(rack_now());
    last_timed_step = starttime;
    bootp_last_request = starttime;
    update_machine.start_time = update_machine.last_activity = starttime;
    config_machine.start_time = config_machine.last_activity = starttime;
    // Registered before find_root_device, the first step that can call exit.
    if (atexit(release_shared_memory) != 0)
        exit(1);
    find_root_device();
    boot_options options = parse_boot_options(argc, argv);
    debug_mode = options.debug_mode;
    bool config_checked = true;
    // Writes config_checked, which mount_config_memory receives on the next line, so the two calls
    // cannot be swapped.
    act_on(check_file_systems(run_command, &config_checked));
    act_on(mount_config_memory(mount_config_partition, config_checked, run_command));
    mount_initial_root();
    if (options.program_controller)
        run("/sbin/at-prog", {"/sbin/at-prog"});
    else
        // the unit's own text, kept as stored logs and peers match it
        log_console("programming controller supressed");
    io_init();
    clear_outputs();
    set_status_led(0, 1);
    set_status_led(1, 0);
    set_status_led(2, 0);
    reset_child_pids();
    install_signal_handlers();
    setsid();
    // Mounts /proc only when it is not mounted yet, using /proc/filesystems as the sign.
    if (access("/proc/filesystems", F_OK) != 0 && mount("/proc", "/proc", "proc", 0, nullptr) != 0) {
        set_status_led(2, 1);
        reboot_after_pause();
    }
    take_status_area();
    start_configuration_and_agent(options);
    start_network();
    if (board_variant_by_mac("eth0"))
        use_board_variant_outputs();
    open_sockets_and_agent();
    start_console();
    // Follows open_sockets_and_agent, so the SNMP socket and the MIB groups are in place before
    // the trap.
    snmp_trap_coldstart();
    aux_voltage_reset();
    config_memory->aux_voltage_reset_request = 0;
    overload_latched = 0;
    // Must precede the copy of sensor_controller_version into the status area below.
    mc_read_version(expected_controller_version);
    status_memory->controller_version = sensor_controller_version;
    set_status_led(0, 1);
    // The mount hides whatever /tmp held before, so files that must stay visible there have to be
    // written after this step.
    make_ram_disk();
    main_loop();
}
