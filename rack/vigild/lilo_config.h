// The boot-loader step of a software update: root + "/etc/lilo.conf"
// boots the new system by default and keeps the old one as the second
// choice; then the loader's installer runs.
#pragma once

// The boot-loader password (lilo's format keeps it in clear: the file is
// created 0600). A build setting.
#ifndef RACK_LILO_PASSWORD
#define RACK_LILO_PASSWORD "qzmtk"
#endif

// new_initrd and old_initrd may be null (old_boot_dir is needed with an
// old_initrd). 0, or -1 when a file is missing, the configuration cannot
// be written or neither installer succeeds.
int write_lilo_config(const char* root, const char* new_device, const char* old_device, const char* new_initrd,
                      const char* old_initrd, const char* old_boot_dir);
