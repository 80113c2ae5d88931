"""netboot against iPXE: both boot the same 524288-byte loadable-PROM
stand-in (platform/koral/payload) from QEMU's user-network TFTP server.
netboot runs on a tulip, Debian's ipxe-qemu ROM on an i82557b (-boot n,
the stand-in entered through its multiboot header). Each run is timed twice:
the wall time from QEMU's start to the stand-in's marker on COM1, and in the
board's capture the time from its first BOOTP/DHCP request to its last TFTP
acknowledgement. The medians of RUNS runs are printed with their ratio."""

import os
import statistics
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import payload  # noqa: E402
from harness.pcap import timed_frames  # noqa: E402
from harness.qemu import Qemu  # noqa: E402

NETBOOT = os.environ["NETBOOT_IMAGE"]
PAYLOAD_HEAD = os.environ["PAYLOAD_HEAD"]
LOGS = os.environ.get("TEST_LOG_DIR", ".")
IPXE_ROM = "/usr/lib/ipxe/qemu/pxe-eepro100.rom"
SIZE = 0x80000
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
FILE = "payload.bin"
SKIP = 77


def boot_window(pcap_path):
    """Seconds from the first BOOTP/DHCP request to the last TFTP ACK the board sent."""
    first = last = None
    for when, frame in timed_frames(pcap_path):
        if len(frame) < 42 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
            continue
        udp = frame[14 + (frame[14] & 0x0F) * 4:]
        sport, dport = struct.unpack_from("!HH", udp)
        if dport == 67 and first is None:
            first = when
        if udp[8:10] == b"\x00\x04" and dport != 67 and sport != 69:
            last = when
    return last - first


def run(kind, root, number):
    pcap = os.path.join(LOGS, f"bench-boot-{kind}-{number}.pcap")
    user = f"user,id=n0,restrict=on,tftp={root},bootfile={FILE}"
    dump = ["-object", f"filter-dump,id=d0,netdev=n0,file={pcap}"]
    if kind == "netboot":
        board = Qemu(NETBOOT, extra_args=["-netdev", user, "-device", "tulip,netdev=n0"] + dump,
                     log_path=os.path.join(LOGS, f"bench-boot-{kind}-{number}.log"), name=kind)
    else:
        board = Qemu(None, extra_args=["-netdev", user, "-device", "i82557b,netdev=n0", "-boot", "n"] + dump,
                     log_path=os.path.join(LOGS, f"bench-boot-{kind}-{number}.log"), name=kind)
    start = time.monotonic()
    with board:
        board.wait_for(r"PAYLOAD: whole\n")
        wall = time.monotonic() - start
        outcome = board.wait_exit()
    if (outcome.kind, outcome.value) != ("debug-exit", payload.WHOLE):
        raise AssertionError(f"{kind}: {outcome}")
    return wall, boot_window(pcap)


def main():
    if not os.path.exists(IPXE_ROM):
        print(f"bench: {IPXE_ROM} missing (Debian's ipxe-qemu)")
        return SKIP
    results = {}
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, FILE), "wb") as f:
            f.write(payload.build(PAYLOAD_HEAD, SIZE))
        for kind in ("netboot", "ipxe"):
            runs = [run(kind, root, n) for n in range(RUNS)]
            results[kind] = (statistics.median(w for w, _ in runs), statistics.median(p for _, p in runs))
    print(f"Booting a {SIZE}-byte image from QEMU's user-network TFTP, median of {RUNS} runs.")
    print("The NICs differ: netboot drives a tulip (21143), iPXE an i82557b; the capture times cover")
    print("the network part only (first BOOTP/DHCP request to last TFTP ACK), the wall time all of it.")
    print(f"{'':10}{'wall to marker (s)':>20}{'request to last ACK (s)':>26}")
    for kind, (wall, window) in results.items():
        print(f"{kind:10}{wall:20.3f}{window:26.3f}")
    net, ipxe = results["netboot"], results["ipxe"]
    print(f"{'ratio':10}{net[0] / ipxe[0]:20.2f}{net[1] / ipxe[1]:26.2f}   (netboot / iPXE)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
