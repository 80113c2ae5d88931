// Signals to the chip-card reader program, whose process id the program
// itself leaves in shared memory.
#pragma once
#include <sys/types.h>

// Sends `signal_number` to `pid` only when that process runs /bin/reader:
// 0 sent, -1 not (no such process, another program, or not permitted).
int signal_reader(pid_t pid, int signal_number);
