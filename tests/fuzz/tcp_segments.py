#!/usr/bin/python3
"""Writes the TCP input fuzz targets' seeds (the form of TcpSegments.h) into a
directory, from a capture of real connections (http_exchange.pcap: two HTTP
requests to a Linux host, with MSS, SACK-permitted, timestamps and window
scale): each client's segments from its SYN on as a fresh peer of the
listening port, the same segments after the handshake into the established
connection, and single segments into the connection around the window.
Usage: tcp_segments.py DIR"""
import os
import struct
import sys

CAPTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "http_exchange.pcap")
MOST_REST = 255  # a record carries at most this much of a segment (options, payload)


def packets(path):
    data = open(path, "rb").read()
    magic, = struct.unpack("<I", data[:4])
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    link, = struct.unpack(endian + "I", data[20:24])
    at = 24
    while at + 16 <= len(data):
        _, _, captured, _ = struct.unpack(endian + "IIII", data[at:at + 16])
        frame = data[at + 16:at + 16 + captured]
        at += 16 + captured
        yield frame[14:] if link == 1 else frame


def segments(path):
    """(source port, destination port, seq, ack, TCP bytes from offset 12 on)."""
    for ip in packets(path):
        if len(ip) < 40 or ip[9] != 6:
            continue
        header = (ip[0] & 15) * 4
        total, = struct.unpack(">H", ip[2:4])
        tcp = ip[header:total]
        sport, dport, seq, ack = struct.unpack(">HHII", tcp[:12])
        offset = (tcp[12] >> 4) * 4
        yield sport, dport, seq, ack, tcp[12:offset] + tcp[offset:offset + MOST_REST - (offset - 12)]


def span(rest, payload_start):
    flags = rest[1]
    return len(rest) - payload_start + (1 if flags & 2 else 0) + (1 if flags & 1 else 0)


def record(to_listener, seq_offset, ack_offset, rest, tick=False):
    control = (1 if to_listener else 0) | (2 if tick else 0)
    return struct.pack("<BhhB", control, seq_offset, ack_offset, len(rest)) + bytes(rest)


def conversations(path):
    """Per client port: its segments in order, each with the ack offset
    against the server's next sequence number at that time."""
    server_next = {}
    talks = {}
    all_segments = list(segments(path))
    server_port = all_segments[0][1]
    for sport, dport, seq, ack, rest in all_segments:
        payload_start = (rest[0] >> 4) * 4 - 12
        if sport == server_port:
            server_next[dport] = (seq + span(rest, payload_start)) & 0xFFFFFFFF
            continue
        ack_offset = (ack - server_next.get(sport, ack)) if rest[1] & 0x10 else 0
        ack_offset = max(-32768, min(32767, ack_offset))
        talks.setdefault(sport, []).append((rest, ack_offset))
    return list(talks.values())


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {}
    for n, talk in enumerate(conversations(CAPTURE)):
        seeds[f"listen-{n}"] = b"".join(record(True, 0, a, r) for r, a in talk)
        after_handshake = talk[2:]  # the harness made the SYN and its ACK
        seeds[f"established-{n}"] = b"".join(record(False, 0, a, r) for r, a in after_handshake)
        for k, (rest, ack_offset) in enumerate(after_handshake):
            for name, seq_offset in (("in", 0), ("old", -1), ("ahead", 1), ("window-edge", 8192), ("past", 32767)):
                seeds[f"single-{n}-{k}-{name}"] = record(False, seq_offset, ack_offset, rest, tick=name == "in")
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


main()
