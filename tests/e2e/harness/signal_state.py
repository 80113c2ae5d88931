"""A process's signal state as /proc shows it: what it catches and what
is still waiting to be delivered."""


def _mask(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1], 16)
    raise AssertionError(f"no {field} in /proc/{pid}/status")


def _has(pid, field, signum):
    return bool(_mask(pid, field) >> (signum - 1) & 1)


def catches(pid, signum):
    """Whether the process has a handler installed for `signum`."""
    return _has(pid, "SigCgt", signum)


def pending(pid, signum):
    """Whether `signum` was sent to the process (or its thread group) and not delivered yet."""
    return _has(pid, "SigPnd", signum) or _has(pid, "ShdPnd", signum)
