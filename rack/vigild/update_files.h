// Creating the tree of a software update under the new root ("/mnt").
// Paths are absolute paths of the new system; a relative path or a ".."
// component is refused, every parent is resolved inside the root (a
// symbolic link made by the update never leads out of it) and the last
// component is never followed. The functions that create with a given mode
// give exactly that mode (the creation mask is 0 meanwhile).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// root + "/.date": the time as 4 bytes, little-endian. 0 or -1.
int write_date_file(const char* root, uint32_t time);
// root + "/.version": the text without line end. 0 or -1.
int write_version_file(const char* root, const char* text);
int update_mkdir(const char* root, const char* path, mode_t mode, uid_t user, gid_t group);
// type 'b' or 'c'; the device number is major * 256 + minor.
int update_mknod(const char* root, const char* path, mode_t mode, uid_t user, gid_t group, uint32_t major,
                 uint32_t minor, char type);
// A new file (it must not exist), open for writing; -1 on failure.
int update_create_file(const char* root, const char* path, mode_t mode);
int update_set_owner(const char* root, const char* path, uid_t user, gid_t group);

// Opens root + path, resolved inside the root and not following its last
// component, with `flags` (O_CREAT may be among them); -1 with errno set.
int open_in_root(const char* root, const char* path, int flags, mode_t mode);
// Writes all of data; 0, or -1 on a failed or empty write.
int write_whole(int fd, const void* data, size_t length);
// 1 when root + path exists (resolved as above), else 0.
int exists_in_root(const char* root, const char* path);
