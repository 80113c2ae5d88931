"""Ending what a scenario started: each program leads a process group of its
own (start_new_session), gets SIGTERM, gets SIGKILL when it has not ended
within a few seconds, and is reaped; whatever of its group outlives it is
killed too."""

import os
import signal
import subprocess

# A program told to stop ends within seconds; past this it is killed.
STOP_GRACE = 5
# The bound on reaping a killed process (it cannot refuse; a loaded machine may be slow).
REAP_TIMEOUT = 120


def signal_group(process, signum):
    """Sends `signum` to the process group `process` leads; False when the group is gone."""
    try:
        os.killpg(process.pid, signum)
        return True
    except ProcessLookupError:
        return False


def stop_group(process, grace=STOP_GRACE):
    """Ends `process` (a Popen that leads its own group) and its group: SIGTERM,
    SIGKILL after `grace` seconds, a bounded reap. Whether SIGTERM sufficed."""
    ended_by_term = True
    if process.poll() is None:
        signal_group(process, signal.SIGTERM)
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            ended_by_term = False
            signal_group(process, signal.SIGKILL)
            process.wait(timeout=REAP_TIMEOUT)
    # Children that outlived their parent (their group stays the same).
    signal_group(process, signal.SIGKILL)
    return ended_by_term
