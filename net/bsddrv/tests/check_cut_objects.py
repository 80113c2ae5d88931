#!/usr/bin/python3
"""Link check of the stack's cut objects (pc build).

A cut object defines no global symbol: every name it shares with another
stack object (mb, the stubs, the copy of the driver-kernel API) stays its
own. It may leave undefined only its publish record's constructor, the
image's allocation, memory, string and formatting routines, libgcc's
arithmetic and the BOOTP start; and its publish record reaches the image through .init_array.

usage: check_cut_objects.py OBJECT...
"""
import re
import subprocess
import sys

PUBLISH_RECORD = re.compile(r"^_ZN17PromKernelPublishC[12]EPFvP13PromInterfaceE$")
ALLOCATION = {"malloc", "free", "_Znwj", "_Znaj", "_ZdlPv", "_ZdaPv", "_ZdlPvj", "_ZdaPvj"}
MEMORY_AND_STRINGS = {"memcpy", "memmove", "memset", "memcmp", "strlen", "strnlen", "strcmp", "strncmp", "strchr",
                      "strrchr", "strcpy"}
FORMATTING = re.compile(r"^_Z(12formatString|16formatStringArgs)Pcj\w+$")
LIBGCC = re.compile(r"^__(u)?(div|mod)di3$")
# The BOOTP start, which the socket layer's last bring-up level posts.
BOOTP_START = {"_Z8configIPPv"}


def nm(path):
    out = subprocess.run(["nm", path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            yield parts[-2], parts[-1]


def allowed_undefined(name):
    return (PUBLISH_RECORD.match(name) or name in ALLOCATION or name in MEMORY_AND_STRINGS
            or FORMATTING.match(name) or LIBGCC.match(name) or name in BOOTP_START)


def check(path):
    faults = []
    for kind, name in nm(path):
        if kind == "U":
            if not allowed_undefined(name):
                faults.append(f"{path}: undefined {name}")
        elif kind.isupper() or kind in "uvw":
            faults.append(f"{path}: defines global {name} ({kind})")
    sections = subprocess.run(["readelf", "-SW", path], check=True, capture_output=True, text=True).stdout
    if not re.search(r"\.init_array\.\d{5}", sections):
        faults.append(f"{path}: no prioritised .init_array entry (the publish record)")
    return faults


def main():
    faults = [fault for path in sys.argv[1:] for fault in check(path)]
    for fault in faults:
        print(fault)
    print(f"{len(sys.argv) - 1} cut objects checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
