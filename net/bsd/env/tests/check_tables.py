#!/usr/bin/python3
"""Checks the environment's tables (hashinit, phashinit, tvtohz, the first
draws of KoralRandom, kernel-memory opens) against values worked out here
from their definitions, independently of the C++ code.

usage: check_tables.py TABLES_PROGRAM
"""
import subprocess
import sys

TICK, HZ, LONG_MAX = 50000, 20, 0x7FFFFFFF
PRIMES = [1, 13, 31, 61, 127, 251, 509, 761, 1021, 1531, 2039, 2557, 3067, 3583, 4093, 4603, 5119, 5623, 6143,
          6653, 7159, 7673, 8191, 12281, 16381, 24571, 32749]
# The published type-3 table of random(3): the type, then the initial state.
RANDTBL = [3, 0x991539b1, 0x16a5bce3, 0x6774a4cd, 0x3e01511e, 0x4e508aaa, 0x61048c05, 0xf5500617, 0x846b7115,
           0x6a19892c, 0x896a97af, 0xdb48f936, 0x14898454, 0x37ffd106, 0xb58bff9c, 0x59e17104, 0xcf918a49,
           0x09378c83, 0x52c7a471, 0x8d293ea9, 0x1f4fc301, 0xc3db71be, 0x39b44e1c, 0xf8a44ef9, 0x4c8b80b1,
           0x19edc328, 0x87bf4bdd, 0xc9b240e5, 0xe9ee4b1b, 0x4382aee7, 0x535b6b41, 0xf3bec5da]
M32 = 0xFFFFFFFF


def hashinit_mask(n):
    size = 1
    while size * 2 <= n:
        size *= 2
    return size - 1


def phashinit_size(n):
    return max(p for p in PRIMES if p <= n)


def tvtohz(sec, usec):
    if usec < 0:
        sec, usec = sec - 1, usec + 1000000
    if sec < 0:
        ticks = 1
    elif sec <= LONG_MAX // 1000000:
        ticks = ((sec * 1000000 + usec + TICK - 1) & M32) // TICK + 1
    elif sec <= LONG_MAX // HZ:
        ticks = sec * HZ + (usec + TICK - 1) // TICK + 1
    else:
        ticks = LONG_MAX
    return min(ticks, LONG_MAX)


def koral_random(seed, count):
    state = list(RANDTBL[1:])
    state[0] = seed
    for i in range(1, 31):
        state[i] = (state[i - 1] * 1103515145 + 12345) & M32
    front, rear = 3, 0
    out = []
    for draw in range(310 + count):
        state[front] = (state[front] + state[rear]) & M32
        value = state[front] >> 1
        front, rear = (front + 1) % 31, (rear + 1) % 31
        if draw >= 310:
            out.append(value)
    return out


def expected(fields):
    kind, args = fields[0], [int(x) for x in fields[1:]]
    if kind == "hashinit":
        return [args[0], hashinit_mask(args[0])]
    if kind == "phashinit":
        return [args[0], phashinit_size(args[0])]
    if kind == "tvtohz":
        return [args[0], args[1], tvtohz(args[0], args[1])]
    if kind == "random":
        return [args[0]] + koral_random(args[0], 5)
    raise ValueError(kind)


def main():
    out = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout
    faults, checked = [], 0
    for line in out.splitlines():
        fields = line.split()
        if fields[0] == "kvmopen":
            want = {"150": "-2", "100th": "99", "101st": "-2"}[fields[1]]
            got = fields[2]
        else:
            want = " ".join(str(x) for x in expected(fields))
            got = " ".join(fields[1:])
        checked += 1
        if got != want:
            faults.append(f"{fields[0]}: program {got}, definition {want}")
    for fault in faults:
        print(fault)
    print(f"{checked} values checked, {len(faults)} differ")
    return 1 if faults or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
