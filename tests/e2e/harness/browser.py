"""What a scenario that drives Debian's chromium through playwright-core needs."""

import os


def missing_browser_prerequisite(node_modules, programs=()):
    """Why such a scenario cannot run here (root, programs, the npm package), or None."""
    if os.geteuid() != 0:
        return "namespaces need root"
    for program in (*programs, "/usr/bin/chromium", "/usr/bin/node"):
        if not os.path.exists(program):
            return program + " missing"
    if not node_modules or not os.path.isdir(os.path.join(node_modules, "playwright-core")):
        return "playwright-core not installed (npm)"
    return None
