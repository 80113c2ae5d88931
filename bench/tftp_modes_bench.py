"""TFTP turbo mode against octet: a bench netboot (bench/tftp) fetches one
8 MB file with TftpHandler, first in "turboOctet" (port 5150, 1456-byte
blocks) and then in "octet" (port 69, 512-byte blocks), from the TFTP test
peer, on a tulip on a tap in a network namespace where dnsmasq answers BOOTP
with option 152. Each transfer is timed on the PROM's microsecond clock and
in the board's capture (its read request to its last acknowledgement); the
times and the octet/turbo ratio are printed."""

import os
import re
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness.netboot_lan import NetbootLan  # noqa: E402
from harness.netns import Namespace, can_run, unique_name  # noqa: E402
from harness.pcap import timed_frames  # noqa: E402

BENCH_NETBOOT = os.environ["BENCH_NETBOOT"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
LINUX, BOARD = "10.7.2.1", "10.7.2.2"
MAC = "52:54:00:28:02:02"
FILE = "bench.bin"
SIZE = 8 << 20
TRANSFER_TIMEOUT = 600
SKIP = 77


def log(name):
    return os.path.join(LOGS, f"bench-tftp-modes-{name}")


def capture_windows(pcap_path):
    """Per read request of the board (in order): seconds from it to the last ACK before the next."""
    windows, start, last = [], None, None
    for when, frame in timed_frames(pcap_path):
        if len(frame) < 46 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
            continue
        if frame[26:30] != bytes(map(int, BOARD.split("."))):
            continue
        udp = frame[14 + (frame[14] & 0x0F) * 4:]
        if struct.unpack_from("!H", udp, 2)[0] == 67:
            continue
        opcode = udp[8:10]
        if opcode == b"\x00\x01":
            if start is not None and last is not None:
                windows.append((start, last))
            start, last = when, None
        elif opcode == b"\x00\x04":
            last = when
    if start is not None and last is not None:
        windows.append((start, last))
    return [end - begin for begin, end in windows]


def main():
    reason = can_run()
    if reason:
        print(f"bench: {reason}")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp, Namespace(unique_name("nbbench")) as ns:
        with open(os.path.join(tmp, FILE), "wb") as f:
            f.write(os.urandom(SIZE))
        lan = NetbootLan(ns, tmp, "10.7.2", MAC, "none", log("dnsmasq.log"), options=[f"152,{LINUX}"])
        lan.peer(tmp, log("peer.log"))
        pcap = log("board.pcap")
        board = lan.qemu(BENCH_NETBOOT, log("console.log"), pcap, name="netboot_tftpbench")
        with board:
            board.wait_for(r"TFTPBENCH: octet \d+ bytes", timeout=TRANSFER_TIMEOUT)
            outcome = board.wait_exit()
            console = board.text()
    if (outcome.kind, outcome.value) != ("debug-exit", 0x10):
        print(console[-3000:])
        return 1
    clock = {mode: (int(size), int(us) / 1e6)
             for mode, size, us in re.findall(r"TFTPBENCH: (\w+) (\d+) bytes in (\d+) us", console)}
    windows = capture_windows(pcap)
    print(f"One {SIZE}-byte file from the TFTP test peer to netboot's TftpHandler, tulip on a namespace tap.")
    print(f"{'mode':12}{'bytes':>10}{'PROM clock (s)':>16}{'capture (s)':>13}{'MB/s':>8}")
    for (mode, (size, seconds)), window in zip(clock.items(), windows):
        print(f"{mode:12}{size:10}{seconds:16.3f}{window:13.3f}{size / seconds / 1e6:8.2f}")
    turbo, octet = clock["turboOctet"][1], clock["octet"][1]
    print(f"ratio octet/turbo: PROM clock {octet / turbo:.2f}, capture {windows[1] / windows[0]:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
