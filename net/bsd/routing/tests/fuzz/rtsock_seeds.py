#!/usr/bin/python3
"""Writes the fuzzer's seeds into a directory: routing messages as the route
command and the compatibility driver write them, each input a list of
records (2-byte little-endian length, then the message)."""
import struct
import sys


def inet(a, b, c, d):
    return bytes([16, 2, 0, 0, a, b, c, d]) + bytes(8)


def message(kind, flags, addrs, addresses, inits=0, metrics=(0,) * 14):
    body = b""
    for a in addresses:
        body += a + bytes(-len(a) % 4)
    header = struct.pack("<HBBHhiiiiiiI14I", 92 + len(body), 5, kind, 0, 0, flags, addrs, 0, 7, 0, 0, inits,
                         *metrics)
    return header + body


def record(*messages):
    return b"".join(struct.pack("<H", len(m)) + m for m in messages)


ADD, DELETE, CHANGE, GET, LOCK = 1, 2, 3, 4, 8
zero_mask = bytes([2, 2])
default_add = message(ADD, 0x803, 7, [inet(0, 0, 0, 0), inet(10, 1, 2, 1), zero_mask])
default_del = message(DELETE, 0x803, 7, [inet(0, 0, 0, 0), inet(10, 1, 2, 1), zero_mask])
prefix_add = message(ADD, 0x3, 7, [inet(10, 2, 0, 0), inet(10, 1, 2, 1), bytes([6, 0, 0, 0, 255, 255])])
host_add = message(ADD, 0x807, 3, [inet(10, 1, 2, 9), inet(10, 1, 2, 1)])
get_ifp = message(GET, 0, 0x15, [inet(10, 1, 2, 0), inet(255, 255, 255, 0), bytes([8, 18, 1, 0, 6, 0, 0, 0])])
change = message(CHANGE, 0, 7, [inet(0, 0, 0, 0), inet(10, 1, 2, 254), zero_mask], inits=3,
                 metrics=(1, 1400, 3) + (0,) * 11)
lock = message(LOCK, 0, 5, [inet(0, 0, 0, 0), zero_mask], inits=1, metrics=(1,) + (0,) * 13)
cloning = message(ADD, 0x10003, 0xF, [inet(0, 0, 0, 0), inet(10, 1, 2, 1), zero_mask, inet(255, 255, 255, 255)])
seeds = {
    "default": record(default_add, default_del),
    "prefix": record(prefix_add, host_add, get_ifp),
    "change": record(default_add, change, lock, get_ifp, default_del),
    "cloning": record(cloning, host_add, default_del),
}
for name, data in seeds.items():
    with open(f"{sys.argv[1]}/{name}", "wb") as out:
        out.write(data)
