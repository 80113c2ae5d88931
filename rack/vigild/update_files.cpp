/*
 * Creates the directories, device nodes and files of an update below a given root and sets their
 * owners, without letting a path lead out of that root. Every path goes through open_parent, which
 * checks its text and resolves the parent directory with openat2; the last component is then used
 * relative to the descriptor it returns. make_owned holds the make-then-chown sequence that
 * update_mkdir and update_mknod share, while a plain file is made by update_create_file and given
 * its owner later by update_set_owner. No state is kept between calls.
 */
#include "rack/vigild/update_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "rack/lib/console_log.h"

namespace {

const char module_name[] = "tftp";

// The creation mask is 0 while an object is made with an exact mode.
class zero_mask {
public:
    // umask belongs to the whole process, so keep the life of this object as short as the one
    // creating call it surrounds.
    zero_mask() : saved_(umask(0)) {}
    ~zero_mask() { umask(saved_); }

private:
    mode_t saved_;
};

// root + path for messages.
struct full_path {
    // Too long a path is cut by snprintf, which is acceptable because the text goes into messages
    // and is never opened.
    char text[PATH_MAX];
    full_path(const char* root, const char* path) { snprintf(text, sizeof text, "%s%s", root, path); }
};

// An absolute path without "." or ".." components whose last component
// names something: the only paths an update may use.
bool acceptable(const char* path) {
    if (path[0] != '/')
        return false;
    const char* component = path + 1;
    for (;;) {
        const char* slash = strchr(component, '/');
        size_t length = slash ? (size_t)(slash - component) : strlen(component);
        if ((length == 1 && component[0] == '.') || (length == 2 && component[0] == '.' && component[1] == '.'))
            return false;
        // The last component must not be empty, so "/" and "/etc/" are refused. An empty one in
        // the middle, as in "/a//b", passes, and so does "/..x", whose component is three
        // characters long.
        if (!slash)
            return length > 0;
        component = slash + 1;
    }
}

// The parent directory of path, opened inside the root; *name is the last
// component. -1 (errno set) when the path is refused or the parent missing.
int open_parent(const char* root, const char* path, const char** name) {
    if (!acceptable(path)) {
        errno = EINVAL;
        return -1;
    }
    // acceptable() has made sure of a leading slash, so strrchr finds one. *name points into path
    // and is valid only as long as path is.
    const char* last = strrchr(path, '/');
    *name = last + 1;
    char parent[PATH_MAX];
    size_t length = (size_t)(last - path);
    // Two extra bytes are needed, for the leading "." and the final NUL.
    if (length + 2 > sizeof parent) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The "." makes the parent relative to root_fd and never empty: "/dev/null" gives "./dev" and
    // "null", while "/init" gives "." and "init", the root itself.
    parent[0] = '.';
    memcpy(parent + 1, path, length);
    parent[length + 1] = '\0';
    int root_fd = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_fd < 0)
        return -1;
    // The zeroed struct matters, since openat2 refuses a nonzero mode when nothing is created.
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // RESOLVE_IN_ROOT makes absolute links and ".." inside links count from root_fd, so a link to
    // "/etc" means the new root's own /etc.
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    int fd = (int)syscall(SYS_openat2, root_fd, parent, &how, sizeof how);
    // close may overwrite errno, and callers tell a refused path from a missing parent by it.
    int saved = errno;
    close(root_fd);
    errno = saved;
    return fd;
}

int set_owner_at(int parent, const char* name, uid_t user, gid_t group) {
    return fchownat(parent, name, user, group, AT_SYMLINK_NOFOLLOW);
}

void log_refused(int line, const char* text) {
    log_console("%s %d: Refusing path %s (not absolute, a . or .. component, or no name)", module_name, line, text);
}

// Creates (or replaces the content of) a small file in the root.
int write_root_file(const char* root, const char* path, const void* data, size_t length) {
    int fd = open_in_root(root, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return -1;
    int result = write_whole(fd, data, length);
    // A write error can surface only at close, so a failing close fails the file too.
    if (close(fd) != 0)
        result = -1;
    return result;
}

// Makes one directory or node with `make` under its parent resolved in
// the root, the creation mask 0, then gives it its owner. The messages
// take the module name, the line and the full path.
template <typename Maker>
int make_owned(const char* root, const char* path, uid_t user, gid_t group, const char* make_failed,
               const char* owner_failed, Maker make) {
    full_path full(root, path);
    const char* name;
    int parent = open_parent(root, path, &name);
    if (parent < 0) {
        // EINVAL is what open_parent sets for a path it refuses; the refusal is logged in addition
        // to the general message.
        if (errno == EINVAL)
            log_refused(__LINE__, full.text);
        log_console(make_failed, module_name, __LINE__, full.text);
        return -1;
    }
    int result = 0;
    {
        zero_mask mask;
        // The object must exist before fchownat can name it. A name already taken makes mkdirat
        // and mknodat fail, so nothing is replaced.
        if (make(parent, name) != 0) {
            log_console(make_failed, module_name, __LINE__, full.text);
            result = -1;
        } else if (set_owner_at(parent, name, user, group) != 0) {
            log_console(owner_failed, module_name, __LINE__, full.text);
            result = -1;
        }
    }
    close(parent);
    return result;
}

}  // namespace

int write_whole(int fd, const void* data, size_t length) {
    const char* at = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t written = write(fd, at, length);
        // A short write just continues with the remainder, but a write of 0 bytes counts as
        // failure, or the loop might never end.
        if (written <= 0)
            return -1;
        at += written;
        length -= (size_t)written;
    }
    return 0;
}

int open_in_root(const char* root, const char* path, int flags, mode_t mode) {
    const char* name;
    int parent = open_parent(root, path, &name);
    if (parent < 0)
        return -1;
    // O_NOFOLLOW guards the last component, which openat2 did not resolve.
    int fd = openat(parent, name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    int saved = errno;
    close(parent);
    errno = saved;
    return fd;
}

int exists_in_root(const char* root, const char* path) {
    // With O_PATH and O_NOFOLLOW a symbolic link is opened itself, so a dangling link counts as
    // existing. A refused path or missing parent gives 0.
    int fd = open_in_root(root, path, O_PATH, 0);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

int write_date_file(const char* root, uint32_t time) {
    // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
    uint8_t bytes[4] = {(uint8_t)time, (uint8_t)(time >> 8), (uint8_t)(time >> 16), (uint8_t)(time >> 24)};
    return write_root_file(root, "/.date", bytes, sizeof bytes);
}

int write_version_file(const char* root, const char* text) {
    return write_root_file(root, "/.version", text, strlen(text));
}

int update_mkdir(const char* root, const char* path, mode_t mode, uid_t user, gid_t group) {
    return make_owned(root, path, user, group, "%s %d: Failed to make directory %s",
                      "%s %d: Failed to change owner for directory %s",
                      [mode](int parent, const char* name) { return mkdirat(parent, name, mode); });
}

int update_mknod(const char* root, const char* path, mode_t mode, uid_t user, gid_t group, uint32_t major,
                 uint32_t minor, char type) {
    if (type != 'b' && type != 'c') {
        full_path full(root, path);
        log_console("%s %d: Node-type for %s is not c or b. Your update may be corrupt.", module_name, __LINE__,
                    full.text);
        return -1;
    }
    mode_t kind = type == 'c' ? S_IFCHR : S_IFBLK;
    // The cast widens major before the multiplication; major 8, minor 1 gives 2049.
    dev_t device = (dev_t)major * 256 + minor;
    return make_owned(root, path, user, group, "%s %d: Failed to make node %s", "%s %d: Failed to change owner for %s",
                      [=](int parent, const char* name) {
                          // File type bits in the record's mode are dropped, so the type letter
                          // alone decides the kind of node.
                          return mknodat(parent, name, (mode & 07777) | kind, device);
                      });
}

int update_create_file(const char* root, const char* path, mode_t mode) {
    full_path full(root, path);
    int fd;
    {
        zero_mask mask;
        // O_EXCL fails on an existing name, so an earlier file's content and mode are never
        // reused. The caller owns the returned descriptor.
        fd = open_in_root(root, path, O_WRONLY | O_CREAT | O_EXCL, mode);
    }
    if (fd < 0) {
        if (errno == EINVAL)
            log_refused(__LINE__, full.text);
        log_console("%s %d: Can't create file %s", module_name, __LINE__, full.text);
    }
    return fd;
}

int update_set_owner(const char* root, const char* path, uid_t user, gid_t group) {
    full_path full(root, path);
    const char* name;
    int parent = open_parent(root, path, &name);
    int result = parent >= 0 ? set_owner_at(parent, name, user, group) : -1;
    if (parent >= 0)
        close(parent);
    if (result != 0)
        log_console("Failed to change owner, group for %s", full.text);
    return result;
}
