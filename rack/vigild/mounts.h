// Unmounting by device name: umount(2) takes mount points, so the device's
// mount points come from /proc/mounts.
#pragma once

// Unmounts every mount of `device`, the latest first; the number unmounted.
int unmount_device(const char* device);
// The same over another mount table (tests).
int unmount_device_in(const char* mount_table, const char* device);
