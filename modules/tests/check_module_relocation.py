#!/usr/bin/python3
"""Relocation check: every module of the folder relocated by the operating
system's relocator (VexRelocator, run by module_relocate) against one table of
symbols: the names the operating system defines (the driver-kernel API, the
driver C library, compiler support, the groups' outside names) and every
module's exports, each name entered once, from the first module that defines
it (the manifest marks such names as shared).

A module must relocate with status 0, apart from what the manifest lists for
it: linker-script names (undefined: only the PROM image has them) and
relocations the relocator does not take. Anything else is reported by
module, and a relocation type by module, section and type.

usage: check_module_relocation.py --groups GROUPS.json --folder MODULE-FOLDER --relocate PROGRAM
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import elf32  # noqa: E402
import groups as module_groups  # noqa: E402

UNDEFINED = re.compile(r"symbol (\S+) is undefined at")
UNHANDLED = re.compile(r"Unhandled (rel|rela), info is: (0x[0-9a-fA-F]+|\d+)")
BOUND = 600  # seconds for the whole folder; a hang is a fault


def table_names(entries, objects, groups):
    """The table's names: the operating system's, then the modules' exports
    in manifest order; each once."""
    system = module_groups.system_names(groups)
    names = {}
    for m in entries:
        for name in sorted(objects[m["module"]].undefined()):
            if system.match(name):
                names.setdefault(name, None)
    for m in entries:
        for name in sorted(objects[m["module"]].defined()):
            names.setdefault(name, None)
    return list(names)


def read_report(output):
    """{path: (status, [lines said])} from module_relocate's output."""
    report, current = {}, None
    for line in output.splitlines():
        if line.startswith("module "):
            path, status = line[len("module "):].rsplit(" status ", 1)
            current = report[path] = (int(status), [])
        elif line.startswith("said ") and current is not None:
            current[1].append(line[len("said "):])
    return report


def judge(m, obj, status, said):
    """The faults of one module's relocation."""
    name, faults, expected = m["module"], [], 0
    listed_kinds = {entry.split(" ", 1)[1] for entry in m["untaken_relocations"]}
    for line in said:
        undefined, unhandled = UNDEFINED.search(line), UNHANDLED.search(line)
        if undefined and undefined.group(1) in m["linker_script_names"]:
            expected += 1
        elif undefined:
            faults.append(f"{name}: undefined {undefined.group(1)} ({line})")
        elif unhandled:
            kind = elf32.relocation_name(int(unhandled.group(2), 0) & 0xFF)
            if unhandled.group(1) == "rela":
                kind = "RELA " + kind
            if kind in listed_kinds:
                expected += 1
                continue
            sections = sorted({s for s, k in obj.untaken_relocations() if k == kind}) or ["?"]
            faults += [f"{name}: {section}: relocation {kind}, which the relocator does not take"
                       for section in sections]
        else:
            faults.append(f"{name}: the relocator said: {line}")
    if not faults and status != -expected:
        faults.append(f"{name}: status {status} (expected {-expected})")
    return faults


def main():
    parser = module_groups.folder_parser()
    parser.add_argument("--relocate", required=True)
    args = parser.parse_args()
    groups, entries, paths, objects = module_groups.open_folder(args)

    with tempfile.NamedTemporaryFile("w", suffix=".symbols") as table:
        table.write("\n".join(table_names(entries, objects, groups)) + "\n")
        table.flush()
        run = subprocess.run([args.relocate, table.name, *(paths[m["module"]] for m in entries)],
                             capture_output=True, text=True, timeout=BOUND)
    if run.returncode != 0:
        print(run.stdout + run.stderr)
        print(f"module_relocate failed ({run.returncode})")
        return 1
    report = read_report(run.stdout)
    faults = []
    for m in entries:
        path = paths[m["module"]]
        if path not in report:
            faults.append(f"{m['module']}: not relocated")
            continue
        status, said = report[path]
        faults += judge(m, objects[m["module"]], status, said)
        if status:
            print(f"{m['module']}: status {status}: {' '.join(m['linker_script_names'] + m['untaken_relocations'])}")

    return module_groups.finish(faults, f"{len(entries)} modules relocated")


if __name__ == "__main__":
    sys.exit(main())
