// Root device, boot options and file-system checks of the start-up.
#include "rack/vigild/start_decisions.h"

#include <stdio.h>
#include <string.h>

#include "rack/lib/console_log.h"
#include "rack/vigild/command_runner.h"

namespace {

// Linux block device majors. On the first IDE disk the minor is the partition's number, so minor 2
// is hda2; on a RAM disk it is the disk's number.
enum { MAJOR_RAM_DISK = 1, MAJOR_FIRST_IDE = 3 };

// run_command's result for a check that could not be forked or was killed.
constexpr int RUN_FAILED = -1;

// The words are local writable arrays because argv takes char*, and they need to live just until
// `run` returns. The 16 bytes for the device hold "/dev/hda3" (9 characters and the zero) with
// room to spare.
int check_partition(int (*run)(const char* path, char* const argv[]), const char* device) {
    char name[] = "fsck.ext2";
    char flags[] = "-fpy";
    char partition[16];
    snprintf(partition, sizeof partition, "%s", device);
    char* argv[] = {name, flags, partition, nullptr};
    int result = run("/sbin/fsck.ext2", argv);
    // A check that could not run says nothing of the partition: once more.
    if (result == RUN_FAILED)
        result = run("/sbin/fsck.ext2", argv);
    // A second -1 is handed on as it is, for check_not_run to judge. 127 is not tried again, since
    // the test above is for -1.
    return result;
}

// The checker did not run to an exit status of its own: it could not be
// started (127), or twice not forked or killed (-1). A reboot would not make
// it run, so the start-up goes on without the check rather than loop.
bool check_not_run(int result) {
    if (result != COMMAND_NOT_STARTED && result != RUN_FAILED)
        return false;
    log_console(" the checker could not be run (%d); going on unchecked", result);
    return true;
}

// 0 and 1 go on.
bool check_passed(int result) {
    // Callers ask check_not_run first, so -1 and 127 do not arrive here. A result of 2 or more is
    // not passed, and what follows from it is the caller's choice.
    if (result == 0)
        return true;
    if (result == 1) {
        log_console(" an error has been corrected");
        return true;
    }
    return false;
}

// Makes a new file system on hda3, which loses the configuration stored there. A nonzero result of
// mke2fs, also 127 or -1, calls for a reboot; START_GO_ON tells mount_config_memory that another
// mount is worth trying.
start_action format_config_partition(int (*run)(const char* path, char* const argv[])) {
    log_console(" We're trying to format device");
    char name[] = "mke2fs";
    char device[] = "/dev/hda3";
    char* argv[] = {name, device, nullptr};
    if (run("/sbin/mke2fs", argv) == 0)
        return START_GO_ON;
    // the unit's own text, kept as stored logs and peers match it
    log_console(" Error formating device. It may not help, but we will try a reboot");
    return START_REBOOT;
}

}  // namespace

// `root` is written on two paths: from BOOTDEV on a RAM disk and from the minor on IDE. After
// START_EXIT or an unknown major it keeps what the caller had in it.
start_action decide_root_device(unsigned major, unsigned minor, const char* bootdev, const char* initrd, char* root,
                                size_t root_size, const char** initrd_out) {
    *initrd_out = nullptr;
    if (major == MAJOR_RAM_DISK) {
        // A RAM disk's own numbers do not tell which disk partition is meant, so BOOTDEV has to
        // name it.
        if (!bootdev) {
            log_console("No rootdevice found running from RAM disk.");
            return START_EXIT;
        }
        if (!initrd) {
            log_console("No initrd found running from RAM disk.");
            return START_EXIT;
        }
        log_console("Running from RAM-Disk %d with initrd %s", (int)minor, initrd);
        snprintf(root, root_size, "%s", bootdev);
        *initrd_out = initrd;
        return START_GO_ON;
    }
    if (major == MAJOR_FIRST_IDE) {
        // Major 3 and minor 2 give "/dev/hda2". With BOOTDEV unset that is accepted; with BOOTDEV
        // "/dev/hda1" the start-up waits forever, and `root` already holds the detected name.
        snprintf(root, root_size, "/dev/hda%d", (int)minor);
        if (bootdev && strcmp(bootdev, root) != 0) {
            log_console("Detected root device %s does not match expected one %s.", root, bootdev);
            return START_WAIT_FOREVER;
        }
        return START_GO_ON;
    }
    log_console("Root is not on a valid IDE or RAM device (%d %d)", (int)major, (int)minor);
    return START_WAIT_FOREVER;
}

start_action decide_alternate_root(const char* root, const char** alternate) {
    *alternate = nullptr;
    // The match is of the whole name: "/dev/hda3", or another device taken from BOOTDEV, leaves
    // *alternate null.
    if (strcmp(root, "/dev/hda1") == 0)
        *alternate = "/dev/hda2";
    else if (strcmp(root, "/dev/hda2") == 0)
        *alternate = "/dev/hda1";
    if (*alternate)
        return START_GO_ON;
    log_console("Could not figure out alternate root device.");
    return START_WAIT_FOREVER;
}

boot_options parse_boot_options(int argc, char* const* argv) {
    boot_options options;
    // Each known word sets a field of its own to a fixed value, so order and repetition do not
    // change the result; the direction shows just in the order of the messages. With argc 0 or 1
    // the defaults stand.
    for (int i = argc - 1; i >= 1; --i) {
        const char* option = argv[i];
        if (strcmp(option, "auto") == 0)
            continue;
        if (strcmp(option, "ztkdebug") == 0)
            options.debug_mode = 1;
        else if (strcmp(option, "noprog") == 0)
            options.program_controller = 0;
        else if (strcmp(option, "mainscal") == 0)
            options.calibration_mode = 1;
        else if (strcmp(option, "default") == 0)
            options.erase_at_start = 1;
        else
            log_console("Unknown boot option %s", option);
    }
    return options;
}

// *config_checked is written after the check of hda3. When hda1 or hda2 already calls for a reboot
// it keeps the caller's value, so it has a meaning only after hda3 was reached.
start_action check_file_systems(int (*run)(const char* path, char* const argv[]), bool* config_checked) {
    static const char* const system_partitions[] = {"/dev/hda1", "/dev/hda2"};
    for (int i = 0; i < 2; ++i) {
        log_console("checking partition %d", i + 1);
        int result = check_partition(run, system_partitions[i]);
        if (check_not_run(result))
            continue;
        // For the system partitions 2 is treated like the higher results: a reboot and no
        // formatting, as a format would erase the system itself.
        if (!check_passed(result)) {
            log_console(" the error was serious (%d). We're going to reboot", result);
            return START_REBOOT;
        }
    }
    log_console("checking config memory");
    int result = check_partition(run, "/dev/hda3");
    *config_checked = !check_not_run(result);
    if (!*config_checked || check_passed(result))
        return START_GO_ON;
    // 2 means that the repair worked but needs a reboot, so the configuration is kept. A higher
    // result such as 4 goes on to the format below, and a successful format lets the start-up
    // continue.
    if (result == 2) {
        log_console(" an error was corrected, but we have to reboot");
        return START_REBOOT;
    }
    log_console(" the error was serious (%d). We're going to reboot", result);
    return format_config_partition(run);
}

start_action mount_config_memory(int (*mount_config)(), bool config_checked,
                                 int (*run)(const char* path, char* const argv[])) {
    if (mount_config() == 0)
        return START_GO_ON;
    // The order of the three conditions matters: the partition is formatted only if its check did
    // not run, and mounted again only if the format worked. A checked partition that does not
    // mount keeps its contents and leads to the reboot.
    if (!config_checked && format_config_partition(run) == START_GO_ON && mount_config() == 0)
        return START_GO_ON;
    log_console("Failed to mount config memory");
    return START_REBOOT;
}
