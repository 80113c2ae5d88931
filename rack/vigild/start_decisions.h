// The start-up's decisions that depend only on what the daemon finds: the
// root device, the alternate root, the boot options and what the
// file-system checks' results call for. Each logs its own messages.
#pragma once
#include <stddef.h>

enum start_action { START_GO_ON, START_EXIT, START_WAIT_FOREVER, START_REBOOT };

// From the device numbers of "/" and the kernel's BOOTDEV and INITRD (null
// when unset): the root device into `root` and, on a RAM disk, the initrd
// name into `initrd` (else null).
start_action decide_root_device(unsigned major, unsigned minor, const char* bootdev, const char* initrd, char* root,
                                size_t root_size, const char** initrd_out);
// "/dev/hda2" for "/dev/hda1" and the reverse; anything else waits forever.
start_action decide_alternate_root(const char* root, const char** alternate);

struct boot_options {
    int debug_mode = 0;
    int program_controller = 1;
    int calibration_mode = 0;
    int erase_at_start = 0;
};
// The program arguments after the name, from the last to the first.
boot_options parse_boot_options(int argc, char* const* argv);

// Checks hda1 to hda3 with `run` (run_command's contract), formatting hda3
// when its check finds it unusable; a checker that cannot be run leaves its
// partition unchecked (config_checked false for hda3). START_GO_ON or
// START_REBOOT.
start_action check_file_systems(int (*run)(const char* path, char* const argv[]), bool* config_checked);
// Mounts hda3 with `mount_config` (0 on success); an unchecked partition
// that does not mount is formatted and mounted again. START_GO_ON or
// START_REBOOT.
start_action mount_config_memory(int (*mount_config)(), bool config_checked,
                                 int (*run)(const char* path, char* const argv[]));
