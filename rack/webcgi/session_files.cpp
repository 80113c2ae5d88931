// Login sessions: one file per session in the session directory, holding the
// read and write communities; its last-access time is the session's clock.
#include "rack/webcgi/request.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Zero-initialised, so it reads as an empty string until an id is copied in.
char session_id[SESSION_ID_LEN + 1];

namespace {

const char session_prefix[] = "session";

void session_path(const char* id, char* path, size_t size)
{
    snprintf(path, size, "%s/%s%s", web_paths.session_dir, session_prefix, id);
}

// Guards every path built from a caller's id: exactly six letters or digits leave no room for '/'
// or '.', so the name cannot lead out of the session directory. Null is refused too.
bool valid_id(const char* id)
{
    if (id == nullptr || strlen(id) != SESSION_ID_LEN)
        return false;
    for (int i = 0; i < SESSION_ID_LEN; ++i)
        if (!isalnum(static_cast<unsigned char>(id[i])))
            return false;
    return true;
}

// A single write may take only part of the bytes, so the loop goes on from where it stopped. An
// interrupted call is repeated; a result of 0 counts as failure, which keeps the loop from
// spinning.
bool write_all(int fd, const char* bytes, size_t length)
{
    while (length) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= written;
    }
    return true;
}

// Copies text up to its NUL (or the end) into a community buffer; returns what follows.
const char* take_community(const char* text, const char* end, char* community)
{
    size_t length = 0;
    while (text < end && *text) {
        // Characters past the 32nd are dropped but still stepped over, so the returned pointer
        // lands on the next field. The buffer needs WEB_COMMUNITY_LEN + 1 bytes.
        if (length < WEB_COMMUNITY_LEN)
            community[length++] = *text;
        ++text;
    }
    community[length] = 0;
    return text < end ? text + 1 : end;
}

// Looks only at the length (7 + 6 = 13) and the prefix, not at the six characters of the id.
bool is_session_name(const char* name)
{
    return strlen(name) == strlen(session_prefix) + SESSION_ID_LEN &&
           strncmp(name, session_prefix, strlen(session_prefix)) == 0;
}

// The user a session file names behind its communities (empty when none),
// read without renewing its access time.
void session_user(int directory, const char* name, char* user, size_t size)
{
    user[0] = 0;
    int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NOATIME | O_CLOEXEC);
    bool restore_access_time = fd < 0 && errno == EPERM; // not the file's owner
    if (restore_access_time)
        fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    char content[2 * (WEB_COMMUNITY_LEN + 1) + CONFIG_LINE_MAX + 2];
    ssize_t got = -1;
    // The status is taken before the read, so st_atim is still the old access time when it is put
    // back. Otherwise looking at a session here could count as using it.
    if (fstat(fd, &status) == 0) {
        got = read(fd, content, sizeof content - 1);
        const timespec times[2] = {status.st_atim, {0, UTIME_OMIT}};
        if (restore_access_time)
            futimens(fd, times);
    }
    close(fd);
    if (got <= 0)
        return;
    content[got] = 0;
    const char* end = content + got;
    const char* field = content;
    // Steps over the two communities: in "ro", "rw", "ann", each with its NUL, the field moves
    // from offset 0 to 3 to 6. The NUL stored at content[got] keeps strlen within the buffer, and
    // a file that ends earlier leaves the user empty.
    for (int skipped = 0; skipped < 2 && field < end; ++skipped)
        field += strlen(field) + 1;
    if (field < end)
        snprintf(user, size, "%s", field);
}

struct user_session {
    time_t last_use;
    char name[sizeof session_prefix + SESSION_ID_LEN];
};

// Removes the session files unused for more than max_idle seconds. With a user,
// also removes that user's least recently used sessions until a new one keeps it
// within SESSIONS_PER_USER. -1 when the directory cannot be read.
int walk_session_files(time_t max_idle, const char* user)
{
    DIR* directory = opendir(web_paths.session_dir);
    if (directory == nullptr)
        return -1;
    time_t now = time(nullptr);
    user_session sessions[SESSION_FILES_SCANNED];
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        struct stat status;
        if (!is_session_name(entry->d_name) ||
            fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        // A file idle for exactly max_idle seconds stays. Expired files go whoever owns them, even
        // when a user is given.
        if (now - status.st_atime > max_idle) {
            unlinkat(dirfd(directory), entry->d_name, 0);
            continue;
        }
        // A plain sweep needs no owners. Once the table is full the walk still goes on, to remove
        // expired files.
        if (user == nullptr || count == SESSION_FILES_SCANNED)
            continue;
        char owner[CONFIG_LINE_MAX + 1];
        session_user(dirfd(directory), entry->d_name, owner, sizeof owner);
        if (strcmp(owner, user) != 0)
            continue;
        sessions[count].last_use = status.st_atime;
        memcpy(sessions[count].name, entry->d_name, sizeof sessions[count].name); // a checked session name
        ++count;
    }
    // Leaves at most one collected session, so the new one makes two. With last uses 100, 200 and
    // 150, the first round removes 100 and the second 150.
    while (count >= SESSIONS_PER_USER) {
        int oldest = 0;
        for (int i = 1; i < count; ++i)
            if (sessions[i].last_use < sessions[oldest].last_use)
                oldest = i;
        unlinkat(dirfd(directory), sessions[oldest].name, 0);
        // The last entry fills the gap; order does not matter, as each round searches afresh. The
        // count drops even if unlinkat fails, so the loop ends.
        sessions[oldest] = sessions[--count];
    }
    closedir(directory);
    return 0;
}

void make_room_for_session(const char* user) { walk_session_files(SESSION_IDLE_LIMIT, user); }

} // namespace

// Stops at the first character that does not fit, so a shorter text is not read past its NUL.
// "abc123&x" gives "abc123", while "abc1234" is refused for its seventh character. On 0 the id is
// left untouched.
int session_id_at(const char* text, char* id)
{
    for (int i = 0; i < SESSION_ID_LEN; ++i)
        if (!isalnum(static_cast<unsigned char>(text[i])))
            return 0;
    if (isalnum(static_cast<unsigned char>(text[SESSION_ID_LEN])))
        return 0;
    memcpy(id, text, SESSION_ID_LEN);
    id[SESSION_ID_LEN] = 0;
    return 1;
}

int new_session_file(const char* user, const char* read_community, const char* write_community, char* id)
{
    // Logins make room one at a time: the lock on the directory is released with it.
    int directory = open(web_paths.session_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0)
        flock(directory, LOCK_EX);
    make_room_for_session(user);
    char path[4096];
    // mkstemp replaces the six X's in place with a name not yet taken, so the end of the path
    // becomes the new id. Their number must equal SESSION_ID_LEN.
    session_path("XXXXXX", path, sizeof path);
    int fd = mkstemp(path);
    // Read community, write community and user, each with its NUL: session_user and read_char rely
    // on this order.
    bool written = fd >= 0 && write_all(fd, read_community, strlen(read_community) + 1) &&
                   write_all(fd, write_community, strlen(write_community) + 1) &&
                   write_all(fd, user, strlen(user) + 1);
    // Kept because the close and unlink calls below may overwrite errno, which the caller reads on
    // failure.
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    // A partly written session must not stay behind, as it could be read as a login.
    if (fd >= 0 && !written)
        unlink(path);
    // Closed only after the file is complete, so the next login waiting for the lock counts this
    // session too.
    if (directory >= 0)
        close(directory);
    errno = error;
    if (!written)
        return 0;
    strcpy(id, path + strlen(path) - SESSION_ID_LEN);
    return 1;
}

int read_char(const char* id, char* read_community, char* write_community)
{
    if (!valid_id(id))
        return 0;
    char path[4096];
    session_path(id, path, sizeof path);
    int fd = open(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return 0;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return 0;
    }
    // Checked before the access time is renewed, so an expired session cannot be revived by asking
    // for it.
    if (time(nullptr) - status.st_atime > SESSION_IDLE_LIMIT) {
        close(fd);
        unlink(path);
        return 0;
    }
    char content[2 * (WEB_COMMUNITY_LEN + 1) + 512];
    size_t length = 0;
    for (;;) {
        // When the buffer is full, room is 0 and the read returns 0, which ends the loop.
        size_t room = sizeof content - length;
        ssize_t got = read(fd, content + length, room < 512 ? room : 512);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        length += got;
    }
    // Reading does not renew the access time on relatime, noatime or tmpfs mounts.
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    futimens(fd, times);
    close(fd);
    const char* end = content + length;
    // The inner call fills the read community and returns where the write community starts. The
    // user behind them is not needed here.
    take_community(take_community(content, end, read_community), end, write_community);
    return 1;
}

int remove_session_file(const char* id)
{
    if (!valid_id(id))
        return 0;
    char path[4096];
    session_path(id, path, sizeof path);
    return unlink(path) == 0;
}

// Without a user only age counts, and the limit is longer than the idle limit that read_char
// applies.
int sweep_tmp_files() { return walk_session_files(SESSION_SWEEP_AGE, nullptr); }

void session_from_referer()
{
    const char* referer = getenv("HTTP_REFERER");
    const char* marker = referer ? strstr(referer, "session=") : nullptr;
    // Skips the 8 characters of "session=". When no proper id follows, session_id keeps its
    // earlier value.
    if (marker)
        session_id_at(marker + 8, session_id);
}
