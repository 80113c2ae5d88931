"""The module groups (groups.json) and the module folder's manifest, and what
the folder's checks share."""
import argparse
import json
import os
import re

import elf32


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


def folder_parser():
    """The arguments every check of the folder takes (--groups, --folder)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--groups", required=True)
    parser.add_argument("--folder", required=True)
    return parser


def open_folder(args):
    """The groups, the manifest's entries, each module's path and its ELF reading."""
    entries, paths = read_manifest(args.folder)
    return load(args.groups), entries, paths, {m["module"]: elf32.Elf32(paths[m["module"]]) for m in entries}


def finish(faults, summary):
    """Prints the faults and the summary; the exit status."""
    for fault in faults:
        print(fault)
    print(f"{summary}, {len(faults)} faults")
    return 1 if faults else 0
