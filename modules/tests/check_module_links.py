#!/usr/bin/python3
"""Link check of the KORAL-side modules, module by module.

Each module may leave undefined only the driver-kernel API, the driver C
library, compiler support, what the modules of its group and of the groups it
builds on define, the names its group takes from outside the system
("outside") and the names of the PROM image's linker script that the manifest
lists for it. Static constructors (.init_array) are allowed only where a
publish record (PromKernelPublish) or the boot administrator (its
staticsCreated word) is constructed; .ctors and .init not at all. Every
relocation of a loaded section is one the operating system's relocator takes,
apart from those the manifest lists for the module.

usage: check_module_links.py --groups GROUPS.json --folder MODULE-FOLDER
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import elf32  # noqa: E402
import groups as module_groups  # noqa: E402

PUBLISH_RECORD = re.compile(r"^_ZN17PromKernelPublishC[12]EPFvP13PromInterfaceE$")
BOOT_ADMINISTRATOR = "_ZN7BootAdm14staticsCreatedE"
FORBIDDEN_SECTIONS = (".ctors", ".init")


def constructor_faults(name, obj):
    """Static constructors other than a publish record's or the boot administrator's."""
    faults = [f"{name}: has {s.name} (static constructors)" for s in obj.sections if s.name in FORBIDDEN_SECTIONS]
    # The code the .init_array entries point at, and what it calls or writes.
    arrays = {s.name for s in obj.sections if s.name == ".init_array" or s.name.startswith(".init_array.")}
    if not arrays:
        return faults
    code = {obj.sections[symbol.shndx].name for section, _, _, symbol in obj.relocations()
            if section in arrays and 0 < symbol.shndx < len(obj.sections)}
    constructs, calls_else = False, []
    for section, _, kind, symbol in obj.relocations():
        if section not in code:
            continue
        if PUBLISH_RECORD.match(symbol.name) or symbol.name == BOOT_ADMINISTRATOR:
            constructs = True
        elif kind in ("R_386_PC32", "R_386_PLT32") and symbol.shndx == elf32.SHN_UNDEF:
            calls_else.append(symbol.name)
    if not constructs or calls_else:
        faults.append(f"{name}: static constructors other than a publish record's or the boot administrator's"
                      + (f" (calls {' '.join(sorted(set(calls_else)))})" if calls_else else ""))
    return faults


def main():
    parser = module_groups.folder_parser()
    args = parser.parse_args()
    groups, entries, paths, objects = module_groups.open_folder(args)
    members = {}
    for m in entries:
        members.setdefault(m["group"], []).append(m["module"])
    faults = []

    for m in entries:
        name, group, obj = m["module"], m["group"], objects[m["module"]]
        if group not in groups:
            faults.append(f"{name}: unknown group {group}")
            continue
        reachable = [group] + groups[group]["builds_on"]
        allowed = set().union(*(objects[n].defined() for g in reachable for n in members.get(g, [])))
        allowed |= set(m["linker_script_names"])
        system = module_groups.system_names(groups, group)
        for symbol in sorted(obj.undefined() - allowed):
            if not system.match(symbol):
                faults.append(f"{name}: undefined {symbol}")
        faults += constructor_faults(name, obj)
        listed = {tuple(entry.split(" ", 1)) for entry in m["untaken_relocations"]}
        for section, kind in sorted(obj.untaken_relocations() - listed):
            faults.append(f"{name}: {section}: relocation {kind}, which the relocator does not take")

    return module_groups.finish(faults, f"{len(entries)} modules checked")


if __name__ == "__main__":
    sys.exit(main())
