#include "rack/lib/reader_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "rack/lib/aux_service.h"

namespace {

// Whether /proc/<pid>/cmdline starts with the reader's path as argument 0.
bool runs_reader(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char argument[sizeof READER_PROGRAM];
    ssize_t got = read(fd, argument, sizeof argument);
    close(fd);
    return got == (ssize_t)sizeof argument && memcmp(argument, READER_PROGRAM, sizeof argument) == 0;
}

}  // namespace

int signal_reader(pid_t pid, int signal_number) {
    if (pid <= 0)
        return -1;
    // The descriptor pins the process: if it ends and its id is reused
    // after the check, the signal goes nowhere.
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0)
        return -1;
    int result = -1;
    if (runs_reader(pid) && syscall(SYS_pidfd_send_signal, pidfd, signal_number, nullptr, 0) == 0)
        result = 0;
    close(pidfd);
    return result;
}
