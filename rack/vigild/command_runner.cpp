/*
 * Runs one external program at a time and waits for it, without a shell in between. Both public
 * calls build or pass on an argument list and use the same fork, exec and wait sequence, differing
 * in PATH search and in the log that receives the messages. The signal state is saved before the
 * fork, so parent and child can each put it back: the child before its exec, the parent after the
 * wait.
 */
#include "rack/vigild/command_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rack/lib/console_log.h"
#include "rack/lib/network_log.h"

namespace {

typedef void (*message_logger)(const char* format, ...);

const char chroot_path[] = "/sbin/chroot";
const char module_name[] = "tftp";

// The daemon's handlers and mask while a program runs.
struct saved_signals {
    struct sigaction interrupt;
    struct sigaction quit;
    sigset_t mask;
};

int hold_signals(saved_signals* saved) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (sigaction(SIGINT, &ignore, &saved->interrupt) != 0)
        return -1;
    if (sigaction(SIGQUIT, &ignore, &saved->quit) != 0) {
        // A half-done change is undone here, as the caller returns without calling
        // restore_signals.
        if (sigaction(SIGINT, &saved->interrupt, nullptr) != 0)
            exit(71);
        return -1;
    }
    // The daemon's SIGCHLD handler reaps with waitpid(-1); were it to run during the wait, it
    // could take this program's status and leave the waitpid in run_program with ECHILD.
    sigset_t child;
    if (sigemptyset(&child) != 0 || sigaddset(&child, SIGCHLD) != 0)
        exit(73);
    if (sigprocmask(SIG_BLOCK, &child, &saved->mask) != 0)
        exit(72);
    return 0;
}

// In the parent every failure ends the daemon with its own status; the
// child has nothing to report it to.
void restore_signals(const saved_signals* saved, bool exit_on_failure) {
    if (sigaction(SIGINT, &saved->interrupt, nullptr) != 0 && exit_on_failure)
        exit(80);
    if (sigaction(SIGQUIT, &saved->quit, nullptr) != 0 && exit_on_failure)
        exit(81);
    if (sigprocmask(SIG_SETMASK, &saved->mask, nullptr) != 0 && exit_on_failure)
        exit(82);
}

[[noreturn]] void run_child(const saved_signals* saved, const char* path, char* const argv[], bool search,
                            message_logger log, const char* label) {
    // Ignored signals and the mask survive an exec, so the program would otherwise start with
    // SIGINT and SIGQUIT ignored and SIGCHLD blocked.
    restore_signals(saved, false);
    close(1);
    close(2);
    // open and dup return the lowest free descriptor: with 0 in use, these calls give exactly 1
    // and 2.
    if (open("/dev/null", O_WRONLY) != 1) {
        log_message("child can't open /dev/null for fd 1");
        _exit(1);
    }
    if (dup(1) != 2) {
        log("child can't dup fd 1");
        _exit(1);
    }
    if (search)
        execvp(path, argv);
    else
        execv(path, argv);
    log("can't exec command %s", label);
    // _exit leaves out exit handlers inherited from the daemon, which must not run in its copy.
    _exit(COMMAND_NOT_STARTED);
}

// The exit status, or -1 (ended by a signal, or not forked).
int run_program(const char* path, char* const argv[], bool search, message_logger log, const char* label) {
    saved_signals saved;
    if (hold_signals(&saved) != 0)
        return -1;
    pid_t child = fork();
    if (child < 0) {
        log("can't fork %s", label);
        restore_signals(&saved, true);
        return -1;
    }
    if (child == 0)
        run_child(&saved, path, argv, search, log, label);
    int status = 0;
    bool waited = true;
    while (waitpid(child, &status, 0) != child) {
        log("Error on waiting for %s", label);
        // Only an interrupted wait can succeed when tried again.
        if (errno != EINTR) {
            waited = false;
            break;
        }
    }
    restore_signals(&saved, true);
    if (!waited)
        return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        log("Terminated by signal number %d", WTERMSIG(status));
    return -1;
}

}  // namespace

int run_command(const char* path, char* const argv[]) {
    return run_program(path, argv, true, log_message, path);
}

int run_chrooted(const char* root, char* command) {
    // Two leading words, the command's words and the closing null.
    char* argv[2 + CHROOT_WORDS_MAX + 1];
    int count = 0;
    argv[count++] = const_cast<char*>("chroot");
    argv[count++] = const_cast<char*>(root);
    char* rest = nullptr;
    // Runs of blanks count as one separator, so two blanks in a row give no empty word.
    for (char* word = strtok_r(command, " ", &rest); word; word = strtok_r(nullptr, " ", &rest)) {
        if (count == 2 + CHROOT_WORDS_MAX) {
            // A cut command could do something else than the one written.
            log_console("%s %d: Command has more than %d words", module_name, __LINE__, CHROOT_WORDS_MAX);
            return -1;
        }
        argv[count++] = word;
    }
    argv[count] = nullptr;
    return run_program(chroot_path, argv, false, log_console, command) == 0 ? 0 : -1;
}
