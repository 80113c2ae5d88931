/*
 * Finds a device's mount points in a mount table and unmounts them.
 */
#include "rack/vigild/mounts.h"

#include <mntent.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>

#include <string>
#include <vector>

int unmount_device_in(const char* mount_table, const char* device) {
    FILE* table = setmntent(mount_table, "r");
    // An unreadable table counts as no mounts.
    if (!table)
        return 0;
    std::vector<std::string> points;
    while (mntent* entry = getmntent(table))
        if (strcmp(entry->mnt_fsname, device) == 0)
            points.push_back(entry->mnt_dir);
    // The list is complete before the first umount, which changes /proc/mounts.
    endmntent(table);
    int unmounted = 0;
    // A later mount may lie inside an earlier one and keep it busy.
    for (auto point = points.rbegin(); point != points.rend(); ++point)
        if (umount(point->c_str()) == 0)
            ++unmounted;
    return unmounted;
}

int unmount_device(const char* device) { return unmount_device_in("/proc/mounts", device); }
