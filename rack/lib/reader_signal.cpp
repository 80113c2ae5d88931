#include "rack/lib/reader_signal.h"

#include <signal.h>

int signal_reader(int32_t reader_pid, int signal_number) {
    if (reader_pid < 1)
        return -1;
    return kill((pid_t)reader_pid, signal_number) == 0 ? 0 : -1;
}
