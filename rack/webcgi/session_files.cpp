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
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

char session_id[SESSION_ID_LEN + 1];

namespace {

const char session_prefix[] = "session";

void session_path(const char* id, char* path, size_t size)
{
    snprintf(path, size, "%s/%s%s", web_paths.session_dir, session_prefix, id);
}

bool valid_id(const char* id)
{
    if (id == nullptr || strlen(id) != SESSION_ID_LEN)
        return false;
    for (int i = 0; i < SESSION_ID_LEN; ++i)
        if (!isalnum(static_cast<unsigned char>(id[i])))
            return false;
    return true;
}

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
        if (length < WEB_COMMUNITY_LEN)
            community[length++] = *text;
        ++text;
    }
    community[length] = 0;
    return text < end ? text + 1 : end;
}

} // namespace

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

void new_session_file(const char* read_community, const char* write_community, char* id)
{
    char path[4096];
    session_path("XXXXXX", path, sizeof path);
    int fd = mkstemp(path);
    if (fd < 0) {
        printf("Error creating session file %s", strerror(errno));
        exit(1);
    }
    bool written = write_all(fd, read_community, strlen(read_community) + 1) &&
                   write_all(fd, write_community, strlen(write_community) + 1);
    if (close(fd) != 0 || !written) {
        int error = errno;
        unlink(path);
        printf("Error creating session file %s", strerror(error));
        exit(1);
    }
    strcpy(id, path + strlen(path) - SESSION_ID_LEN);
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
    if (time(nullptr) - status.st_atime > SESSION_IDLE_LIMIT) {
        close(fd);
        unlink(path);
        return 0;
    }
    char content[2 * (WEB_COMMUNITY_LEN + 1) + 512];
    size_t length = 0;
    for (;;) {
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

int sweep_tmp_files()
{
    DIR* directory = opendir(web_paths.session_dir);
    if (directory == nullptr)
        return -1;
    time_t now = time(nullptr);
    while (const dirent* entry = readdir(directory)) {
        if (strlen(entry->d_name) != strlen(session_prefix) + SESSION_ID_LEN ||
            strncmp(entry->d_name, session_prefix, strlen(session_prefix)) != 0)
            continue;
        struct stat status;
        if (fstatat(dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode) && now - status.st_atime > SESSION_SWEEP_AGE)
            unlinkat(dirfd(directory), entry->d_name, 0);
    }
    closedir(directory);
    return 0;
}

void session_from_referer()
{
    const char* referer = getenv("HTTP_REFERER");
    const char* marker = referer ? strstr(referer, "session=") : nullptr;
    if (marker)
        session_id_at(marker + 8, session_id);
}
