// The daemon's own state beyond daemon_state.h, its signal handlers and
// its children.
#pragma once
#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

#include "rack/vigild/daemon_state.h"

enum child_slot { CHILD_CONSOLE, CHILD_LCDMENU, CHILD_AUX, CHILD_WEBSERVER, CHILD_SLOTS };
// -1 not running; the web server's slot holds 1 once it has ended.
extern volatile pid_t child_pids[CHILD_SLOTS];
extern volatile sig_atomic_t power_down_request;
extern volatile sig_atomic_t continue_flag;
extern int debug_mode;
extern uint32_t last_seen_counter;
extern int telnet_socket;
extern int snmp_socket;
extern int bootp_socket;

void sig_hup(int);
void sig_power(int);
void sig_child(int);
void sig_segv(int);
void sig_stop_wait(int);
void sig_cont(int);
void sig_ignore(int);
// Every signal 1-32 ignored, then the daemon's handlers.
void install_signal_handlers();

void release_shared_memory();
// port 0 means 23. A listening TCP socket (backlog 5), or -1.
int open_listen_socket(int port);
void reset_child_pids();
void start_console();
void start_lcdmenu();
void start_aux();
void start_webserver();

// The programs the children run; tests point them elsewhere.
struct child_program {
    const char* path;
    const char* name;
};
extern child_program child_programs[CHILD_SLOTS];
