// Running external programs without a shell, in the manner of system():
// the daemon waits, its interrupt and quit keys ignored and SIGCHLD held
// back meanwhile, the program's standard output and error on /dev/null.
#pragma once

// Runs `path` (searched along PATH when it has no slash) with `argv`
// (argv[0] the name it sees, null-terminated). The exit status (0 to 255;
// 127 when it could not be started), -1 when it was ended by a signal or
// could not be forked. Messages go to the network log.
int run_command(const char* path, char* const argv[]);

// Runs `command` (split in place at blanks, at most 17 words) as
// "/sbin/chroot root word...". 0 when it exits with status 0, else -1; a
// longer command is refused.
int run_chrooted(const char* root, char* command);

enum { CHROOT_WORDS_MAX = 17, COMMAND_NOT_STARTED = 127 };
