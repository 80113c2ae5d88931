"""Reading QEMU's filter-dump captures."""

import struct


def frames(pcap_path):
    """The frames of a classic pcap file."""
    with open(pcap_path, "rb") as f:
        data = f.read()
    magic = struct.unpack_from("<I", data)[0]
    order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    at, out = 24, []
    while at + 16 <= len(data):
        _, _, captured, _ = struct.unpack_from(order + "IIII", data, at)
        at += 16
        out.append(data[at:at + captured])
        at += captured
    return out
