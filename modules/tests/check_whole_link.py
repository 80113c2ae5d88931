#!/usr/bin/python3
"""Partial link (ld -r) of every module of the folder together.

The run-time names that oslib's run time (group `runtime`) defines and the
PROM's own sources define as well (allocation, `__cxa_pure_virtual`, the
thread-local slots) are localized in the other modules' copies first: a loaded
system takes oslib's. The link must succeed and leave undefined only what the
operating system defines and the linker-script names the manifest lists.

usage: check_whole_link.py --groups GROUPS.json --folder MODULE-FOLDER
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import elf32  # noqa: E402
import groups as module_groups  # noqa: E402

RUNTIME_GROUP = "runtime"


def main():
    parser = module_groups.folder_parser()
    args = parser.parse_args()
    groups, entries, paths, objects = module_groups.open_folder(args)
    runtime = set().union(*(objects[m["module"]].strong() for m in entries if m["group"] == RUNTIME_GROUP))
    linker_names = set().union(*(m["linker_script_names"] for m in entries))
    system = module_groups.system_names(groups)
    faults = []

    with tempfile.TemporaryDirectory() as tmp:
        inputs = []
        for m in entries:
            name = m["module"]
            copies = sorted(objects[name].strong() & runtime) if m["group"] != RUNTIME_GROUP else []
            if not copies:
                inputs.append(paths[name])
                continue
            localized = os.path.join(tmp, name + ".o")
            subprocess.run(["objcopy", *[f"--localize-symbol={s}" for s in copies], paths[name], localized],
                           check=True)
            print(f"{name}: its copies of {' '.join(copies)} localized")
            inputs.append(localized)
        whole = os.path.join(tmp, "whole.o")
        link = subprocess.run(["ld", "-r", "-m", "elf_i386", "-o", whole, *inputs], capture_output=True, text=True)
        if link.returncode != 0:
            faults.append("partial link failed: " + link.stderr.strip())
        else:
            for name in sorted(elf32.Elf32(whole).undefined()):
                if not (system.match(name) or name in linker_names):
                    faults.append(f"partial link: undefined {name}")
                else:
                    print(f"left undefined: {name}")

    return module_groups.finish(faults, f"{len(entries)} modules linked")


if __name__ == "__main__":
    sys.exit(main())
