// Signals to the chip-card reader program, whose process id the reader
// writes into sysconfig itself.
#pragma once
#include <stdint.h>

// Sends `signal_number` to the reader's process id when the id is above 0
// (0 or less: no reader has written its id, or it was stopped). 0 when
// sent, -1 when not; callers ignore a signal that cannot be delivered.
int signal_reader(int32_t reader_pid, int signal_number);
