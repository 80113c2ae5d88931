"""The module groups (groups.json) and the module folder's manifest."""
import json
import os
import re


def load(path):
    with open(path) as f:
        return json.load(f)


def group_of(groups, name, sources):
    """A module's group: the one naming it, else the one whose folder holds its
    first source most closely; None when no group takes it."""
    for group, rules in groups.items():
        if name in rules.get("modules", []):
            return group
    best, length = None, -1
    for group, rules in groups.items():
        for folder in rules.get("sources_under", []):
            prefix = folder.rstrip("/") + "/"
            if sources and sources[0].startswith(prefix) and len(prefix) > length:
                best, length = group, len(prefix)
    return best


def pattern(names):
    """One regular expression matching any of the patterns given (nothing when none)."""
    return re.compile("^(" + "|".join(names) + ")$") if names else re.compile(r"(?!x)x")


def read_manifest(folder):
    """The manifest's entries and each module's path in the folder."""
    manifest = load(os.path.join(folder, "manifest.json"))
    return manifest["modules"], {m["module"]: os.path.join(folder, m["file"]) for m in manifest["modules"]}


# What the operating system defines for every module: the driver-kernel API,
# the driver C library and the compiler's support routines.
DRIVER_API = r"Koral_driver\w+|Koral_getPromInterface|KoralDriverSocket_\w+"
DRIVER_C_LIBRARY = r"write|free|_ZdlPv|_ZdaPv|_ZdlPvj|_ZdaPvj|_assert_Koral"
COMPILER_SUPPORT = r"__(u)?(div|mod)di3"


def system_names(groups, group=None):
    """The names the operating system defines: for one group (its `outside`
    names too), or for any module (every group's `outside` names)."""
    chosen = [groups[group]] if group else groups.values()
    outside = [name for rules in chosen for name in rules.get("outside", [])]
    return pattern([DRIVER_API, DRIVER_C_LIBRARY, COMPILER_SUPPORT] + outside)
