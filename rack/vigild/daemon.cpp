// The daemon's signal handlers, exit handler and children.
#include "rack/vigild/daemon.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rack/lib/area_lock.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/bound_socket.h"
#include "rack/vigild/io_board.h"

const char* root_device = nullptr;
const char* alternate_root = nullptr;
const char* initrd_name = nullptr;
volatile sig_atomic_t hup_pending = 0;
volatile sig_atomic_t power_down_request = 0;
volatile sig_atomic_t continue_flag = 0;
volatile pid_t child_pids[CHILD_SLOTS] = {-1, -1, -1, -1};
int debug_mode = 0;
uint32_t last_seen_counter = 0;
int telnet_socket = -1;
int snmp_socket = -1;
int bootp_socket = -1;

child_program child_programs[CHILD_SLOTS] = {
    {"/bin/console", "console"},
    {"/bin/lcdmenu", "lcdmenu"},
    {"/bin/aux", "aux"},
    {"/sbin/boa", "boa"},
};

namespace {

constexpr int telnet_port = 23;
constexpr int listen_backlog = 5;

// Forks `program`'s child with SIGCHLD held until its id is stored, so
// that a child ending at once is not reaped before its slot names it.
void start_child(child_slot slot, const char* const* argv) {
    sigset_t chld, saved;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &saved);
    pid_t pid = fork();
    if (pid == 0) {
        // The mask survives an exec, so without this the program would start with SIGCHLD blocked.
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        execv(child_programs[slot].path, const_cast<char* const*>(argv));
        // Reached only when execv fails; the parent then sees an ordinary child end, and _exit
        // keeps inherited exit handlers from running in the copy.
        _exit(0);
    }
    if (pid > 0)
        child_pids[slot] = pid;
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

void start_plain_child(child_slot slot) {
    const char* argv[] = {child_programs[slot].name, nullptr};
    start_child(slot, argv);
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void sig_hup(int) { hup_pending = 1; }

void sig_power(int) {
    power_down_request = 1;
    set_status_led(2, 1);
}

void sig_child(int) {
    // waitpid changes errno (ECHILD once no child is left), and the interrupted code may be about
    // to read its own.
    int saved_errno = errno;
    pid_t pid;
    // Several children ending close together can raise a single SIGCHLD, so the loop takes all
    // that have ended; WNOHANG stops it without blocking while others still run.
    while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
        for (int slot = CHILD_CONSOLE; slot <= CHILD_AUX; ++slot)
            if (child_pids[slot] == pid)
                child_pids[slot] = -1;
        if (child_pids[CHILD_WEBSERVER] == pid)
            child_pids[CHILD_WEBSERVER] = 1;
    }
    errno = saved_errno;
}

void sig_segv(int) { system_reboot(); }

// Holds the daemon inside the handler until SIGCONT's handler sets continue_flag. The empty mask
// lets other signals through, so ended children are still reaped; their return merely repeats the
// test.
void sig_stop_wait(int) {
    continue_flag = 0;
    sigset_t none;
    sigemptyset(&none);
    while (!continue_flag)
        sigsuspend(&none);
    continue_flag = 0;
}

void sig_cont(int) { continue_flag = 1; }

// An empty handler differs from SIG_IGN: the signal still ends a pause or sigsuspend, and an exec
// sets it back to the default.
void sig_ignore(int) {}

void install_signal_handlers() {
    // This pass comes first, since it would overwrite the handlers below. SIGKILL and SIGSTOP
    // cannot be ignored, so their calls fail without effect.
    for (int signal_number = 1; signal_number <= 32; ++signal_number)
        signal(signal_number, SIG_IGN);
    install(SIGALRM, sig_ignore);
    install(SIGINT, sig_ignore);
    install(SIGWINCH, sig_ignore);
    install(SIGTSTP, sig_stop_wait);
    install(SIGHUP, sig_hup);
    install(SIGCONT, sig_cont);
    install(SIGSEGV, sig_segv);
    install(SIGCHLD, sig_child);
    install(SIGPWR, sig_power);
}

void system_reboot() {
    set_status_led(0, 1);
    set_status_led(2, 1);
    // reboot does not write cached file data out, so sync has to come first.
    sync();
    reboot(RB_AUTOBOOT);
    for (;;)
        pause();
}

void release_shared_memory() {
    if (config_memory) {
        // The lock is released through the area's address, so this precedes the destruction.
        lock_release(config_memory);
        destroy_config_memory();
    }
    if (status_memory) {
        lock_release(status_memory);
        destroy_status_memory();
    }
}

int open_listen_socket(int port) {
    // Passed on as it is, 0 would make bind pick any free port.
    if (port == 0)
        port = telnet_port;
    int sock = open_bound_socket(SOCK_STREAM, port);
    if (sock < 0)
        return -1;
    if (listen(sock, listen_backlog) < 0) {
        close(sock);
        return -1;
    }
    return sock;
}

void reset_child_pids() {
    for (int slot = 0; slot < CHILD_SLOTS; ++slot)
        child_pids[slot] = -1;
}

void start_console() { start_plain_child(CHILD_CONSOLE); }
void start_lcdmenu() { start_plain_child(CHILD_LCDMENU); }
void start_aux() { start_plain_child(CHILD_AUX); }

void start_webserver() {
    // Without an executable file no child is forked and the slot keeps its value.
    if (access(child_programs[CHILD_WEBSERVER].path, X_OK) != 0)
        return;
    const char* argv[] = {child_programs[CHILD_WEBSERVER].name, "-c", "/www", nullptr};
    start_child(CHILD_WEBSERVER, argv);
}
