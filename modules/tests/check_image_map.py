#!/usr/bin/python3
"""A boot image's link map against the module folder: every module of a group
marked `"IMAGE": "every"` was made from an object that the image's map shows
it loading, and holds that object's loaded sections byte for byte; so does a
module of a group marked `"IMAGE": "where linked"` (the stack's cut drivers)
where the image links it.

usage: check_image_map.py --groups GROUPS.json --inputs INPUTS.json --folder MODULE-FOLDER --image IMAGE --map IMAGE.map
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import elf32  # noqa: E402
import groups as module_groups  # noqa: E402


def loaded_sections(path):
    obj = elf32.Elf32(path)
    return {s.name: obj.data[s.offset:s.offset + s.size] for s in obj.sections
            if s.flags & elf32.SHF_ALLOC and s.type != elf32.SHT_NOBITS}


def main():
    parser = module_groups.folder_parser()
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--map", required=True)
    args = parser.parse_args()
    groups = module_groups.load(args.groups)
    origins = {m["module"]: [os.path.normpath(o) for o in m["origin"]] for m in module_groups.load(args.inputs)}
    entries, paths = module_groups.read_manifest(args.folder)
    with open(args.map) as f:
        loaded = {os.path.normpath(line.split(None, 1)[1].strip()) for line in f if line.startswith("LOAD ")}
    faults, checked = [], 0

    for m in entries:
        name, rule = m["module"], groups[m["group"]].get(args.image)
        if not rule:
            continue
        origin = origins[name]
        linked = [o for o in origin if o in loaded]
        if rule == "where linked" and not linked:
            print(f"{name}: not linked by {args.image}")
            continue
        checked += 1
        if len(origin) != 1 or not linked:
            faults.append(f"{name}: {args.image} does not link {' '.join(origin)}")
            continue
        if loaded_sections(paths[name]) != loaded_sections(origin[0]):
            faults.append(f"{name}: its loaded sections differ from {origin[0]}")

    return module_groups.finish(faults, f"{checked} modules found in {args.image}'s map")


if __name__ == "__main__":
    sys.exit(main())
