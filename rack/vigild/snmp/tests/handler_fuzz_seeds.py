#!/usr/bin/python3
"""Writes the handler fuzzer's seeds into a directory: a get of one object of
each column and scalar of the enterprise walk (at most 24 a group), through the handler of its
group, a set of each writable group's objects with the walk's value, the
system group's sets, a community check, a filter trap and an access trap.
Usage: handler_fuzz_seeds.py enterprise_walk.txt DIR"""
import os
import re
import struct
import sys

GETS = [1, 2, 3, 4, 5, 6, 8, 7, 9, 20, 21, 22]  # the fuzzer's get handlers, in order
SETS = [1, 2, 3, 4, 5, 6, 8, 7]                   # its group set handlers, in order
SYSTEM_SETS = ["contact", "name", "location"]
MOST_PER_GROUP = 24  # columns (or scalars) of one group


def encode(ids):
    out = bytearray()
    for i in ids:
        chunk = [i & 0x7F]
        i >>= 7
        while i:
            chunk.append(0x80 | (i & 0x7F))
            i >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


def value_bytes(kind, text):
    if kind in ("INTEGER", "Gauge32", "Counter32"):
        return struct.pack("<i", int(re.match(r"-?\d+", text).group()))
    if kind == "Timeticks":
        return struct.pack("<I", int(re.search(r"\((\d+)\)", text).group(1)))
    return text.strip('"').encode()


def seed(selector, tail, value=b""):
    return bytes([selector, len(tail)]) + tail + value


def main():
    walk, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    seen = set()
    per_group = {}
    seeds = {}
    for line in open(walk):
        m = re.match(r"\.1\.3\.6\.1\.4\.1\.E\.10\.([\d.]+) = (\w+): ?(.*)", line.strip())
        if not m:
            continue
        ids = [int(x) for x in m.group(1).split(".")]
        column = tuple(ids[:-1])
        if ids[0] not in GETS or column in seen or per_group.get(ids[0], 0) >= MOST_PER_GROUP:
            continue
        seen.add(column)
        per_group[ids[0]] = per_group.get(ids[0], 0) + 1
        tail = encode(ids)
        name = "-".join(str(i) for i in ids)
        seeds[f"get-{name}"] = seed(GETS.index(ids[0]), tail)
        if ids[0] in SETS:
            value = value_bytes(m.group(2), m.group(3))
            seeds[f"set-{name}"] = seed(len(GETS) + SETS.index(ids[0]), tail, value)
    for n, what in enumerate(SYSTEM_SETS):
        seeds[f"system-{what}"] = seed(len(GETS) + len(SETS) + n, b"", b"rack " + what.encode())
    base = len(GETS) + len(SETS) + len(SYSTEM_SETS)
    seeds["community"] = seed(base, b"\x01", b"public")
    seeds["filter-trap"] = seed(base + 1, b"", struct.pack("<i", 3) + b"filter 3")
    seeds["access-trap"] = seed(base + 2, b"")
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()
