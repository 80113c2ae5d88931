#!/usr/bin/python3
"""Fills the module folder: copies every KORAL-side module into it and writes
manifest.json beside them, one entry per module in name order (module, file,
group, sources, size, SHA-256, undefined names, the names of the PROM image's
linker script it leaves undefined, the relocations the operating system's
relocator cannot take that its group permits, and the names it defines that
other modules define too).

usage: manifest.py --inputs INPUTS.json --groups GROUPS.json --linker-script SCRIPT --folder DIR
"""
import argparse
import hashlib
import json
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elf32  # noqa: E402
import groups as module_groups  # noqa: E402


def script_names(path):
    """The names a linker script assigns (`name = ...;`)."""
    with open(path) as f:
        text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
    return set(re.findall(r"(?<![\w.])([A-Za-z_]\w*)\s*=(?!=)", text))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--groups", required=True)
    parser.add_argument("--linker-script", required=True)
    parser.add_argument("--folder", required=True)
    args = parser.parse_args()
    inputs = sorted(module_groups.load(args.inputs), key=lambda m: m["module"])
    groups = module_groups.load(args.groups)
    linker_names = script_names(args.linker_script)

    os.makedirs(args.folder, exist_ok=True)
    wanted = {m["module"] + ".o" for m in inputs}
    for stale in os.listdir(args.folder):
        if stale.endswith(".o") and stale not in wanted:
            os.remove(os.path.join(args.folder, stale))

    objects, faults = {}, []
    for module in inputs:
        objects[module["module"]] = elf32.Elf32(module["file"])
    definers = {}
    for name, obj in objects.items():
        for symbol in obj.defined():
            definers.setdefault(symbol, []).append(name)

    entries = []
    for module in inputs:
        name, obj = module["module"], objects[module["module"]]
        group = module.get("group") or module_groups.group_of(groups, name, module["sources"])
        if group not in groups:
            faults.append(f"{name}: no group takes it ({group or ' '.join(module['sources'][:1])})")
            continue
        permitted = groups[group].get("untaken_relocations", {}).get(name, [])
        untaken = sorted(f"{section} {kind}" for section, kind in obj.untaken_relocations() if kind in permitted)
        copy = os.path.join(args.folder, name + ".o")
        shutil.copyfile(module["file"], copy)
        with open(copy, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        undefined = obj.undefined()
        entries.append({
            "module": name,
            "file": name + ".o",
            "group": group,
            "sources": module["sources"],
            "size": os.path.getsize(copy),
            "sha256": digest,
            "undefined": sorted(undefined),
            "linker_script_names": sorted(undefined & linker_names),
            "untaken_relocations": untaken,
            "shared_names": sorted(s for s in obj.defined() if len(definers[s]) > 1),
        })
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    manifest = os.path.join(args.folder, "manifest.json")
    with open(manifest + ".tmp", "w") as f:
        json.dump({"modules": entries}, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(manifest + ".tmp", manifest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
