"""Hand-made frames for scenarios: the internet checksum, MAC text, IPv4
headers and ICMP messages."""

import socket
import struct


def checksum(data):
    """The internet checksum (RFC 1071) of `data`, as a number."""
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def mac_bytes(text):
    """"02:00:00:00:00:01" as six bytes."""
    return bytes.fromhex(text.replace(":", ""))


def ip_header(src, dst, proto, payload_length, ident=1, frag=0, ttl=64):
    """A 20-byte IPv4 header with its checksum; `frag` is the flags and offset word."""
    header = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + payload_length, ident, frag, ttl, proto, 0,
                         socket.inet_aton(src), socket.inet_aton(dst))
    return header[:10] + struct.pack("!H", checksum(header)) + header[12:]


def icmp_message(kind, code, rest, body):
    """An ICMP message: type, code, checksum, the 4-byte word `rest`, then `body`."""
    message = struct.pack("!BBH", kind, code, 0) + rest + body
    return message[:2] + struct.pack("!H", checksum(message)) + message[4:]
