"""Builds loadable-PROM stand-ins of a given size from the assembled head
(platform/koral/payload): a body of a fixed pattern, its length and digest
written into the head's fields."""

import struct

HEAD_SIZE = 0x100
LENGTH_AT, DIGEST_AT = 0x24, 0x28
# isa-debug-exit values the payload writes: arrived whole, or damaged.
WHOLE, DAMAGED = 0x21, 0x22


def digest(body):
    value = 0
    for byte in body:
        value = (value * 31 + byte) & 0xFFFFFFFF
    return value


def build(head_path, size):
    """The payload of `size` bytes (at least the head's 256)."""
    with open(head_path, "rb") as f:
        head = bytearray(f.read())
    assert len(head) == HEAD_SIZE and size >= HEAD_SIZE, (len(head), size)
    body = bytes((i * 7 + (i >> 9)) & 0xFF for i in range(size - HEAD_SIZE))
    struct.pack_into("<II", head, LENGTH_AT, size, digest(body))
    return bytes(head) + body
