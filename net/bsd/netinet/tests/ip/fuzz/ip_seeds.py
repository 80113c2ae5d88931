#!/usr/bin/python3
"""Writes the IP input fuzzer's seeds into a directory: one mark byte, then a
datagram from 10.9.0.1 to the stack at 10.9.0.2 (echo and timestamp requests,
an error quoting a UDP datagram, UDP to the bound port 7 and its subnet
broadcast, fragments, options)."""
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def ip(payload, proto=1, dst=(10, 9, 0, 2), options=b"", ident=1, off=0):
    hlen = 20 + len(options)
    header = struct.pack("!BBHHHBBH4B4B", 0x40 | hlen // 4, 0, hlen + len(payload), ident, off, 64, proto, 0,
                         10, 9, 0, 1, *dst) + options
    header = header[:10] + struct.pack("!H", checksum(header)) + header[12:]
    return header + payload


def icmp(kind, code, rest):
    body = struct.pack("!BBH", kind, code, 0) + rest
    return body[:2] + struct.pack("!H", checksum(body)) + body[4:]


udp = struct.pack("!HHHH", 5000, 7, 16, 0) + b"8 bytes!"
quoted = ip(udp, proto=17, dst=(10, 9, 0, 1))[:28]
seeds = {
    "echo": ip(icmp(8, 0, struct.pack("!HH", 1, 1) + bytes(range(56)))),
    "timestamp": ip(icmp(13, 0, struct.pack("!HHIII", 1, 1, 9, 0, 0))),
    "unreach": ip(icmp(3, 3, bytes(4) + quoted)),
    "needfrag": ip(icmp(3, 4, struct.pack("!HH", 0, 1400) + quoted)),
    "redirect": ip(icmp(5, 1, bytes([10, 9, 0, 3]) + quoted)),
    "udp": ip(udp, proto=17),
    "udp-broadcast": ip(udp, proto=17, dst=(10, 9, 0, 255)),
    "fragment": ip(bytes(16), proto=17, off=0x2000),
    "last-fragment": ip(bytes(5), proto=17, off=2),
    "record-route": ip(icmp(8, 0, bytes(8)), options=bytes([7, 7, 4, 0, 0, 0, 0, 0])),
    "timestamps": ip(icmp(8, 0, bytes(8)), options=bytes([68, 12, 5, 1]) + bytes(8)),
    "loose-route": ip(bytes(8), proto=17, options=bytes([1, 131, 7, 4, 10, 9, 0, 6])),
    "igmp": ip(bytes([0x11, 0, 0xEE, 0xFF, 0, 0, 0, 0]), proto=2, dst=(224, 0, 0, 1)),
}
for name, data in seeds.items():
    with open(f"{sys.argv[1]}/{name}", "wb") as out:
        out.write(bytes([{"igmp": 2, "udp-broadcast": 1}.get(name, 0)]) + data)
