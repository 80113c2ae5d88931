"""What a scenario made goes on any end of the scenario: a normal end, an
exception, Ctrl-C, or SIGTERM and SIGHUP (ctest's bound on the run, a user's
kill). Namespaces, sandboxes and emulator runs register their removal here
while they exist; on SIGTERM or SIGHUP every removal runs at once (newest
first) and the scenario exits with 128 + the signal's number, whatever it
was waiting for; at a normal exit the removals still pending run too."""

import atexit
import os
import signal
import sys

_removals = []
_hooked = False


def _remove_all():
    while _removals:
        removal = _removals.pop()
        try:
            removal()
        except Exception as error:  # the rest must still go
            print(f"teardown: {error!r}", file=sys.stderr)


def _terminated(signum, _frame):
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)
    print(f"teardown: signal {signum}: removing what the scenario made", file=sys.stderr, flush=True)
    _remove_all()
    sys.stderr.flush()
    os._exit(128 + signum)


def _hook():
    global _hooked
    if _hooked:
        return
    _hooked = True
    atexit.register(_remove_all)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(sig) in (signal.SIG_DFL, None):
            signal.signal(sig, _terminated)


def register(removal):
    """Runs `removal` (no arguments) on any end of the scenario unless `unregister`ed first."""
    _hook()
    _removals.append(removal)


def unregister(removal):
    if removal in _removals:
        _removals.remove(removal)
