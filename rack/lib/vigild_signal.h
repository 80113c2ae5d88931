// Signals to the daemon, whose process id the clients read from shared memory.
#pragma once
#include <stdint.h>

// Sends `signal_number` to the daemon. A process id below 1 (0 would signal
// our own group, 0xFFFFFFFF every process) or a failed kill logs
// "Can't signal vigild" and gives -1; the caller then exits with status 1.
int signal_vigild(uint32_t daemon_pid, int signal_number);
