"""Files the test image's boot-media mode reads through "TftpFileBoot"
(platform/koral/testimage/BootMediaClient.cpp): modules and the boot load
table that lists them (magic "BLT1" and count, then per module a 60-byte
name, its size and its SHA-256, all little-endian)."""

import hashlib
import os
import struct

TABLE = "bootLT"
MAGIC = 0x31544C42


def module(name, size):
    """A module of `size` bytes whose content depends on its name."""
    seed = hashlib.sha256(name.encode()).digest()
    return bytes(seed[i % len(seed)] ^ (i * 13 & 0xFF) for i in range(size))


def write(root, modules):
    """Writes each (name, bytes) of `modules` and the table listing them into `root`."""
    table = struct.pack("<II", MAGIC, len(modules))
    for name, data in modules:
        with open(os.path.join(root, name), "wb") as f:
            f.write(data)
        table += struct.pack("<60sI32s", name.encode(), len(data), hashlib.sha256(data).digest())
    with open(os.path.join(root, TABLE), "wb") as f:
        f.write(table)
