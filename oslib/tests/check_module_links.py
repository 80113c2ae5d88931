#!/usr/bin/python3
"""Link check of the KORAL-side modules.

Each module may leave undefined only the driver-kernel API, the driver C
library, compiler support, what the modules it builds on define and the names
its group takes from outside the system ("outside": patterns of the names that
the operating system or the PROM kernel define); no module may need static
constructors; and a partial link of every module with the driver-kernel API
objects leaves undefined nothing beyond what those objects leave undefined by
themselves (the kernel image's own routines) and the groups' outside names.

usage: check_module_links.py --groups GROUPS.json --modules DIR... --api OBJ...
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

DRIVER_C_LIBRARY = {"write", "free", "_ZdlPv", "_ZdaPv", "_ZdlPvj", "_ZdaPvj", "_assert_Koral"}
# The C library's slots are taken from Koral_driverTLSCalls in a loaded image:
# the API objects keep theirs for themselves.
API_PRIVATE = ["_get_tls", "_set_tls"]
COMPILER_SUPPORT = re.compile(r"^__(u)?(div|mod)di3$")
DRIVER_API = re.compile(r"^(Koral_driver\w+|Koral_getPromInterface|KoralDriverSocket_\w+)$")
CONSTRUCTOR_SECTIONS = (".init_array", ".ctors", ".init")


def symbols(path, undefined):
    args = ["nm", "-u" if undefined else "--defined-only", path]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip() and not line.endswith(":")}


def sections(path):
    out = subprocess.run(["readelf", "-SW", path], check=True, capture_output=True, text=True).stdout
    return set(re.findall(r"\]\s+(\S+)", out))


def module_path(directories, module):
    for directory in directories:
        candidate = os.path.join(directory, module + ".o")
        if os.path.exists(candidate):
            return candidate
    raise SystemExit(f"module {module} not found in {' '.join(directories)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--groups", required=True)
    parser.add_argument("--modules", nargs="+", required=True)
    parser.add_argument("--api", nargs="+", required=True)
    args = parser.parse_args()
    with open(args.groups) as f:
        groups = json.load(f)

    module_group = {m: g for g, group in groups.items() for m in group["modules"]}
    path = {m: module_path(args.modules, m) for m in module_group}
    outside = {g: re.compile("^(" + "|".join(group.get("outside", [])) + ")$") for g, group in groups.items()}
    any_outside = [pattern for group in groups.values() for pattern in group.get("outside", [])]
    anywhere_outside = re.compile("^(" + "|".join(any_outside) + ")$")
    defined = {m: symbols(p, False) for m, p in path.items()}
    faults = []

    for module, group in module_group.items():
        reachable = [group] + groups[group]["builds_on"]
        allowed = set().union(*(defined[m] for g in reachable for m in groups[g]["modules"]))
        for name in sorted(symbols(path[module], True)):
            if not (name in allowed or name in DRIVER_C_LIBRARY or DRIVER_API.match(name)
                    or COMPILER_SUPPORT.match(name) or outside[group].match(name)):
                faults.append(f"{module}: undefined {name}")
        for section in sections(path[module]) & set(CONSTRUCTOR_SECTIONS):
            faults.append(f"{module}: has {section} (static constructors)")

    with tempfile.TemporaryDirectory() as tmp:
        api = []
        for i, obj in enumerate(args.api):
            copy = os.path.join(tmp, f"api{i}.o")
            localize = [f"--localize-symbol={s}" for s in API_PRIVATE]
            subprocess.run(["objcopy", *localize, obj, copy], check=True)
            api.append(copy)
        api_alone = os.path.join(tmp, "api.o")
        subprocess.run(["ld", "-r", "-m", "elf_i386", "-o", api_alone, *api], check=True)
        whole = os.path.join(tmp, "whole.o")
        link = subprocess.run(["ld", "-r", "-m", "elf_i386", "-o", whole, *path.values(), *api],
                              capture_output=True, text=True)
        if link.returncode != 0:
            faults.append("partial link failed: " + link.stderr.strip())
        else:
            for name in sorted(symbols(whole, True) - symbols(api_alone, True)):
                if anywhere_outside.match(name):
                    continue
                faults.append(f"partial link: undefined {name}")

    for fault in faults:
        print(fault)
    print(f"{len(module_group)} modules checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
