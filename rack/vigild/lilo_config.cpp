/*
 * Writes a boot-loader configuration with two entries, the new system and the old one, and then
 * runs the loader's installer on it. Everything that can be checked beforehand, the boot sector
 * file and the old RAM disk, is checked before the existing configuration is truncated. Write
 * errors are gathered and tested once at the end, so the installer runs only on a completely
 * written file.
 */
#include "rack/vigild/lilo_config.h"

#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "rack/vigild/command_runner.h"
#include "rack/vigild/update_files.h"

namespace {

const char config_path[] = "/etc/lilo.conf";

void append_line(FILE* out, const char* text) { fprintf(out, " append = \"%s\"\n", text); }

// One boot entry: root device and append line, plain or from a RAM disk.
void write_entry(FILE* out, const std::string& image, const char* label, const char* device,
                 const std::string* initrd_path, const char* initrd_name, const char* alias) {
    fprintf(out, "image = %s\n", image.c_str());
    fprintf(out, " label = %s\n", label);
    std::string append = std::string("BOOTDEV=") + device;
    // With a RAM disk the kernel's root is /dev/ram, and the real device is passed on only as
    // BOOTDEV. For example, device /dev/hda2 with initrd_name x gives "BOOTDEV=/dev/hda2
    // INITRD=x".
    if (initrd_name) {
        fprintf(out, " root = /dev/ram\n");
        fprintf(out, " initrd = %s\n", initrd_path->c_str());
        append += std::string(" INITRD=") + initrd_name;
    } else {
        fprintf(out, " root  = %s\n", device);
    }
    append_line(out, append.c_str());
    fprintf(out, " alias = %s\n", alias);
    // With "restricted", the global password is asked for only when parameters are typed at the
    // boot prompt.
    fprintf(out, " restricted\n");
}

}  // namespace

int write_lilo_config(const char* root, const char* new_device, const char* old_device, const char* new_initrd,
                      const char* old_initrd, const char* old_boot_dir) {
    if (!exists_in_root(root, "/boot/boot.b"))
        return -1;
    std::string old_initrd_path;
    if (old_initrd) {
        struct stat status;
        if (!old_boot_dir)
            return -1;
        // Joined without a separator, so the slash must come from one of the two strings.
        old_initrd_path = std::string(old_boot_dir) + old_initrd;
        if (stat(old_initrd_path.c_str(), &status) != 0)
            return -1;
    }
    int fd = open_in_root(root, config_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return -1;
    // An earlier file of that name keeps no wider mode.
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        return -1;
    }
    // From here on the stream owns fd, and fclose closes it.
    FILE* out = fdopen(fd, "w");
    if (!out) {
        close(fd);
        return -1;
    }
    fprintf(out, "boot=/dev/hda\n");
    fprintf(out, "password=%s\n", RACK_LILO_PASSWORD);
    fprintf(out, "serial=0,9600\n");
    fprintf(out, "backup=/dev/null\n");
    fprintf(out, "map=%s/boot/map\n", root);
    fprintf(out, "install=%s/boot/boot.b\n", root);
    // lilo counts delay and timeout in tenths of a second: 5 and 10 seconds.
    for (const char* line : {"compact", "read-only", "delay=50", "timeout=100", "prompt", "# single-key"})
        fprintf(out, "%s\n", line);
    if (exists_in_root(root, "/etc/issue.boot"))
        fprintf(out, "message=%s/etc/issue.boot\n", root);
    fprintf(out, "vga=normal\n");
    fprintf(out, "#\n");
    // Without a new RAM disk this path is just root and a slash, and write_entry does not use it.
    std::string new_initrd_path = std::string(root) + "/" + (new_initrd ? new_initrd : "");
    // No "default" line is written, so lilo boots the first entry; the new system must stay ahead
    // of the old one.
    write_entry(out, std::string(root) + "/vmlinuz", "ZTK-Boot", new_device, &new_initrd_path, new_initrd, "r");
    std::string old_image = old_initrd ? std::string(old_boot_dir) + "/vmlinuz" : std::string("/vmlinuz");
    write_entry(out, old_image, "ZTK-Old", old_device, &old_initrd_path, old_initrd, "o");
    // The stream's error flag is sticky, so one test covers all the fprintf calls above.
    bool failed = ferror(out) != 0;
    if (fflush(out) != 0 || fsync(fileno(out)) != 0)
        failed = true;
    // fclose stands first in the condition so that the stream is closed even after a failure.
    if (fclose(out) != 0 || failed)
        return -1;

    std::string lilo = std::string(root) + "/sbin/lilo";
    std::string config = std::string(root) + config_path;
    char* argv[] = {const_cast<char*>("lilo"), const_cast<char*>("-C"), const_cast<char*>(config.c_str()), nullptr};
    // The new system's own installer is tried first; if it fails, the running system's installer
    // gets the same configuration.
    if (run_command(lilo.c_str(), argv) == 0)
        return 0;
    return run_command("/sbin/lilo", argv) == 0 ? 0 : -1;
}
