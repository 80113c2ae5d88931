"""A bounded wait on a condition, for scenarios that poll."""

import time


def wait_for(what, check, timeout, shown=lambda: ""):
    """Polls `check` until it returns something true (returned) or `timeout`
    seconds pass (AssertionError naming `what`, with `shown()`)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    raise AssertionError(f"never saw {what}\n{shown()}")
