"""A scenario that cannot run here says so to ctest: exit status 77, which
every scenario's SKIP_RETURN_CODE counts as "not run" (never as passed)."""

import os
import sys

SKIP_EXIT = 77


def skip(reason):
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIP_EXIT)


def skip_unless_root(what):
    if os.geteuid() != 0:
        skip(f"{what} needs root")
