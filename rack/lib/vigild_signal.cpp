/*
 * Sends a signal with kill after reading the id as signed, so ids from 0x80000000 up turn negative
 * and never reach kill.
 */
#include "rack/lib/vigild_signal.h"

#include <signal.h>

#include "rack/lib/console_log.h"

int signal_vigild(uint32_t daemon_pid, int signal_number) {
    pid_t pid = (pid_t)(int32_t)daemon_pid;
    if (pid < 1 || kill(pid, signal_number) != 0) {
        log_console("Can't signal vigild");
        return -1;
    }
    return 0;
}
