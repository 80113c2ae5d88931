"""Reading QEMU's filter-dump captures."""

import struct


def timed_frames(pcap_path):
    """(seconds, frame) of each frame of a classic pcap file."""
    with open(pcap_path, "rb") as f:
        data = f.read()
    magic = struct.unpack_from("<I", data)[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    fraction = 1e-9 if magic in (0xA1B23C4D, 0x4D3CB2A1) else 1e-6
    at, out = 24, []
    while at + 16 <= len(data):
        seconds, part, captured, _ = struct.unpack_from(order + "IIII", data, at)
        at += 16
        out.append((seconds + part * fraction, data[at:at + captured]))
        at += captured
    return out


def frames(pcap_path):
    """The frames of a classic pcap file."""
    return [frame for _, frame in timed_frames(pcap_path)]
